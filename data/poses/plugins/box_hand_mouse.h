#pragma once
// What the palm mice share: one hand's palm steers the cursor through an
// area-of-interest box drawn on the view, which stands for the whole screen.
//
// check (frame loop) sizes the box from the palm and is true while the hand's
// wrist is seen. The frame then decides the move: the palm centre in pixels of
// the frame the box is drawn on, the kind's own smoothing, the box read as one
// snapshot, the mapping onto the display; the move runs on the pose's
// coalescing strand. A box without area moves nothing.

#include <memory>
#include <optional>

#include "lib/gestures/base/coalesced_pose.h"
#include "lib/gestures/base/hand_pose.h"
#include "lib/view/elements/aoi.h"

namespace corvane::plugins {

class BoxHandMouse : public CoalescedPose<HandPose, BoundCall> {
 public:
  // `move` names the mouse operation that places the cursor ("move_to" or
  // "move_to_directinput"); its target goes in as given, with the driver's
  // default smoothing.
  BoxHandMouse(Side hand, AOIElement::Options box, ScreenRounding rounding, const char* move, PoseArgs args = {});

  const AOIElementPtr& box() const { return box_; }

 protected:
  bool test(const PersonPtr& person) override;
  std::optional<BoundCall> decide(const PersonPtr& person, View* view) override;
  void act(const BoundCall& move) override { move(); }

  // Runs on every frame with the hand, before the box is sized from it.
  virtual void before_bounds() {}
  // The palm point in frame pixels as the kind smooths it (as it is, by default).
  virtual cv::Point2d smooth(cv::Point2d palm) { return palm; }
  // The driver call that puts the cursor at `screen`.
  virtual BoundCall move_call(cv::Point2d screen) const { return {move_, Json::array({screen.x, screen.y})}; }

  const AOIElementPtr box_;
  const ScreenRounding rounding_;
  const BoundOperation move_;
};

}  // namespace corvane::plugins
