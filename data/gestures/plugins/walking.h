#pragma once
// The walking gesture: every frame with a whole body (all 33 points seen) is
// classified against the sample poses of "idle" and "walking" and the
// smoothed scores are printed, one line per class, highest first. The check
// is true while "walking" scores highest and above 7 of 10, so an entry's
// action (holding "w", say) runs while the user walks in place.
//
// A frame without a whole body, or with a body of size zero, is no
// classification: nothing is printed and the smoothing window stays. What the
// bound operation holds is let go by the base when the check turns false, and
// by the lost-tracking rule once no body has been seen for
// "poses/release_after_lost" seconds.

#include <filesystem>
#include <memory>

#include "data/gestures/plugins/walking/classifier.h"
#include "lib/gestures/base/pose.h"

namespace corvane::plugins::walking {

class Walking : public Pose {
 public:
  // Reads and embeds the samples of <body_models>/no_equipment; ValueError
  // naming the folder, or the file and line, when they cannot be used.
  explicit Walking(PoseArgs args, const std::filesystem::path& body_models = default_body_models());

  // The score "walking" must exceed, on the scale of 0 to 10.
  static constexpr double WALKING_SCORE = 7.0;

  TrackedPart tracked_part() const override { return TrackedPart::body; }

  const PoseClassification& pose_classification() const { return pose_classification_; }
  const EMASmoothing& filtered_pose_classification() const { return filtered_pose_classification_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  const PoseClassification pose_classification_;
  EMASmoothing filtered_pose_classification_;
};

}  // namespace corvane::plugins::walking
