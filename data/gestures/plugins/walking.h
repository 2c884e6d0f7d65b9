#pragma once
// The walking gesture: every frame with a whole body (all 33 points seen) is
// classified against the sample poses of "idle" and "walking" and the
// smoothed scores are printed, one line per class, highest first. The check
// is true while "walking" scores highest and above 7 of 10, so an entry's
// action (holding "w", say) runs while the user walks in place.
//
// A frame without a whole body, or with a body of size zero, is no
// classification: nothing is printed and the smoothing window stays, and the
// check keeps the answer of the last whole body for as long as the frames
// since it (by their capture times) stay within "poses/release_after_lost"
// seconds; after that it is false. A person without a frame time has no such
// grace. What the bound operation holds is let go by the base when the check
// turns false, and by the lost-tracking rule once no body has been seen for
// the grace.

#include <filesystem>
#include <memory>
#include <optional>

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
  // Letting go also forgets the last whole body's answer.
  void release_held() override;

  const PoseClassification& pose_classification() const { return pose_classification_; }
  const EMASmoothing& filtered_pose_classification() const { return filtered_pose_classification_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  // The 33 points in detector order, or none unless all are there.
  static std::optional<BodyArray> whole_body(const BodyPtr& body);
  // Classifies, prints the scores and answers whether the user walks.
  bool classify(const BodyArray& landmarks);
  bool partial_body(const std::optional<double>& frame_time);
  void forget();

  const PoseClassification pose_classification_;
  EMASmoothing filtered_pose_classification_;
  // The last whole body's answer and frame time (frame loop only).
  bool last_result_ = false;
  std::optional<double> last_whole_body_;
};

}  // namespace corvane::plugins::walking
