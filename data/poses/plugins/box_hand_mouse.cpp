/*
 * Maps a palm to a cursor position in two steps: test sizes the box from the hand, then decide
 * turns the palm into a screen point and a bound mouse call.
 */
#include "data/poses/plugins/box_hand_mouse.h"

#include "lib/drivers/hub.h"
#include "lib/modules/person.h"

namespace corvane::plugins {

BoxHandMouse::BoxHandMouse(Side hand, AOIElement::Options box, ScreenRounding rounding, const char* move,
                           PoseArgs args)
    : CoalescedPose(hand, std::move(args)),
      box_(std::make_shared<AOIElement>(box)),
      rounding_(rounding),
      move_(find_driver("mouse")->bind(move)) {
  set_view_element(box_);
}

bool BoxHandMouse::test(const PersonPtr& person) {
  const HandPtr hand = seen_hand(*person, hand_);
  if (!hand) return false;
  before_bounds();
  // The box follows the hand even on a frame where visible() then makes the result false.
  box_->update_bounds(*hand);
  return hand->visible();
}

std::optional<BoundCall> BoxHandMouse::decide(const PersonPtr& person, View* view) {
  // Dereferences the hands unchecked, so it relies on test having found this hand in the same
  // person.
  const Hand& hand = *(*person->hands())[hand_];
  // Frame and screen mapping both use this one copy, so a resize in between cannot mix two boxes.
  const AOIElement::Box box = box_->box();
  const std::optional<cv::Size> frame = mapping_frame(box, view);
  if (!frame) return std::nullopt;
  const Point& palm = hand.palm_center();
  const cv::Point2d point = smooth(frame_pixels(palm[0], palm[1], *frame));
  const std::optional<cv::Point2d> screen =
      box_to_screen(box, point, {display().width(), display().height()}, rounding_);
  if (!screen) return std::nullopt;
  return move_call(*screen);
}

}  // namespace corvane::plugins
