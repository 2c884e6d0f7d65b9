/*
 * Turns a held pinch into touch contacts whose positions come from the mouse driver's shared
 * points, not from the person passed in. touched_ links the steps: action() presses while it is
 * false and moves once it is true, and the release queued by deactivate() clears it.
 */
#include "data/poses/plugins/touch_pinch.h"

#include <cmath>

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"
#include "lib/view/elements/view_element.h"

namespace corvane::plugins::touch_pinch {

TouchPoints::value_type touch_point(const SharedPoint& point) {
  const auto [x, y] = point.get();
  return {truncate_pixel(x), truncate_pixel(y)};
}

TouchPinch::TouchPinch(Side hand)
    : HandPose(hand), mouse_(shared_driver<WindowsMouse>("mouse")), touch_(shared_driver<WindowsTouch>("touch")) {}

std::shared_ptr<TouchPinch> TouchPinch::from_kwargs(const Json& entry) {
  return std::make_shared<TouchPinch>(EntryReader(entry, "touch pinch").required_side("hand"));
}

bool TouchPinch::test(const PersonPtr& person) {
  const HandPtr hand = seen_hand(*person, hand_);
  return hand && hand->visible() && hand->index_pinched();
}

void TouchPinch::action(const PersonPtr& person, View*) {
  if (!touched_.load()) {
    // A press alone: contact 1 can go down in the next action at the earliest.
    touch_->press({touch_point(mouse_->dom_hand)});
    // Set only once press() has returned, so a press that throws is tried again by the next
    // action.
    touched_.store(true);
    return;
  }
  const HandPtr other = seen_hand(*person, opposite(hand_));
  if (other && other->visible() && other->index_pinched()) {
    touch_->move({touch_point(mouse_->dom_hand), touch_point(mouse_->off_hand)});
  } else {
    touch_->move({touch_point(mouse_->dom_hand)});
  }
}

void TouchPinch::deactivate() {
  active_.store(false);
  // The lock keeps the pose alive until the queued release has run, because the lambda uses a raw
  // this.
  run_after_actions([this, keep = weak_from_this().lock()] {
    // Tested inside the queued step, since a press still waiting ahead of it has not set the flag
    // yet. A second deactivate() finds it false and does not move the cursor again.
    if (!touched_.load()) return;
    try {
      touch_->release();
    } catch (const InjectionFailed&) {
      // The driver keeps the contacts; a later release (a swap, shutdown) tries again.
    }
    touched_.store(false);
    after_release();
  });
}

void TouchPinch::after_release() {
  const auto [x, y] = mouse_->dom_hand.get();
  mouse_->move_to_directinput(x, y, false);
}

}  // namespace corvane::plugins::touch_pinch
