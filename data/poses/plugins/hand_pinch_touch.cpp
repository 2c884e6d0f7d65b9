/*
 * Taps through the shared touch driver while the watched hand's index is pinched. The entry's
 * operation is handed to the base pose as its bound operation, while action itself calls the touch
 * driver.
 */
#include "data/poses/plugins/hand_pinch_touch.h"

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::hand_pinch_touch {

// Without a hand in the settings, both the base pose and dom_hand_ fall back to the right one, so
// they agree.
HandPinchTouch::HandPinchTouch(Settings s)
    : HandPose(s.hand.value_or(Side::RIGHT), Pose::args_of(std::nullopt, s.method, std::move(s.args), nullptr)),
      dom_hand_(s.hand == Side::LEFT ? Side::LEFT : Side::RIGHT),
      touch_(shared_driver<WindowsTouch>("touch")) {}

std::shared_ptr<HandPinchTouch> HandPinchTouch::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "hand pinch touch");
  Settings s;
  s.hand = read.side("hand");
  // Lookup failures for the driver or operation are rethrown as ValueError, so a bad entry is
  // reported as a bad value with the pose named.
  try {
    std::tie(s.method, s.args) = read.action("action");
  } catch (const KeyError& e) {
    throw ValueError("The hand pinch touch \"action\" names no driver or operation: " + std::string(e.what()));
  } catch (const MissingMemberError& e) {
    throw ValueError("The hand pinch touch \"action\" names no driver or operation: " + std::string(e.what()));
  }
  return std::make_shared<HandPinchTouch>(std::move(s));
}

bool HandPinchTouch::test(const PersonPtr& person) {
  const HandPtr hand = seen_hand(*person, dom_hand_);
  return hand && hand->index_pinched();
}

void HandPinchTouch::action(const PersonPtr&, View*) { touch_->singletap("right"); }

}  // namespace corvane::plugins::hand_pinch_touch
