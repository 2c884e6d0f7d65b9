#pragma once
// Body-point mouse: one body point (the right wrist unless the entry names
// another) steers the cursor through a fixed box on the view that stands for
// the whole screen. While the point lies in the box, borders included, the
// cursor goes to the matching screen pixel with the desktop mouse's absolute
// move and its smoothing; outside the box the cursor stays. The red dot
// follows the point inside and outside the box.
//
// Body points are pixels of the camera frame, the frame the box is drawn on,
// so they map as they are. The frame decides the target from one snapshot of
// the box; the move runs on the pose's coalescing strand.

#include <memory>
#include <string>

#include "lib/gestures/base/coalesced_pose.h"
#include "lib/view/elements/aoi.h"

namespace corvane::plugins::body_mouse {

class BodyMouse : public CoalescedPose<Pose, BoundCall> {
 public:
  static constexpr const char* DEFAULT_LANDMARK = "right_wrist";

  // An empty name steers with the right wrist.
  explicit BodyMouse(std::string landmark = DEFAULT_LANDMARK);

  // Reads "landmark" (a text; absent, null or "" give the right wrist);
  // every other key is ignored.
  static std::shared_ptr<BodyMouse> from_kwargs(const Json& entry);

  const std::string& landmark() const { return landmark_; }
  const AOIElementPtr& box() const { return box_; }
  TrackedPart tracked_part() const override { return TrackedPart::body; }

 protected:
  bool test(const PersonPtr& person) override;
  std::optional<BoundCall> decide(const PersonPtr& person, View* view) override;
  void act(const BoundCall& move) override { move(); }

 private:
  const std::string landmark_;
  const AOIElementPtr box_;
  const BoundOperation move_to_;
};

}  // namespace corvane::plugins::body_mouse
