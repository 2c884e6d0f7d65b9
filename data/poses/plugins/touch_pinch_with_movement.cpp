/*
 * Drives the inherited touch pinch from fingertip positions. test() publishes the mapped points
 * and moves the cursor before it reports the pinch, so the inherited action() finds points that
 * are already set.
 */
#include "data/poses/plugins/touch_pinch_with_movement.h"

#include <algorithm>
#include <cmath>

#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"
#include "lib/view/elements/view_element.h"

namespace corvane::plugins::touch_pinch_with_movement {

namespace {

// The fixed box in pixels of the nominal picture.
constexpr double PICTURE_WIDTH = 640, PICTURE_HEIGHT = 480;
constexpr double BOX_X = 80, BOX_Y = 60, BOX_WIDTH = 480, BOX_HEIGHT = 360;

}  // namespace

TouchPinchWithMovement::TouchPinchWithMovement(Side hand)
    : TouchPinch(hand), screen_width_(display().width()), screen_height_(display().height()) {}

std::shared_ptr<TouchPinchWithMovement> TouchPinchWithMovement::from_kwargs(const Json& entry) {
  return std::make_shared<TouchPinchWithMovement>(
      EntryReader(entry, "touch pinch with movement").required_side("hand"));
}

std::pair<int, int> TouchPinchWithMovement::_scale_to_screen(const cv::Vec3d& landmark) const {
  // On a screen 1920 wide the scale is 1920 / 480 = 4: x = 0.5 gives (320 - 80) * 4 = 960, while x
  // = 0.1 gives (64 - 80) * 4 = -64, which the clamp below turns into 0.
  const int sx = truncate_pixel((landmark[0] * PICTURE_WIDTH - BOX_X) * (screen_width_ / BOX_WIDTH));
  const int sy = truncate_pixel((landmark[1] * PICTURE_HEIGHT - BOX_Y) * (screen_height_ / BOX_HEIGHT));
  return {std::min(screen_width_, std::max(0, sx)), std::min(screen_height_, std::max(0, sy))};
}

bool TouchPinchWithMovement::test(const PersonPtr& person) {
  // The other hand comes first because the return for an unseen dominant hand would otherwise skip
  // its update.
  const HandPtr other = seen_hand(*person, opposite(hand_));
  if (other && other->visible()) {
    const auto [x, y] = _scale_to_screen(other->index_tip());
    mouse_->off_hand.set({x, y});
  }
  const HandPtr hand = seen_hand(*person, hand_);
  // Without the dominant hand, its touch point and the cursor keep their last values.
  if (!hand) return false;
  const auto [x, y] = _scale_to_screen(hand->index_tip());
  mouse_->dom_hand.set({x, y});
  mouse_->set_position(x, y);
  return hand->index_pinched();
}

}  // namespace corvane::plugins::touch_pinch_with_movement
