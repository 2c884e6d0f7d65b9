#pragma once
// Feedback for a pose that has to be held: a horizontal progress bar, below it
// a strip of segments showing which parts of the pose are right, and above it
// a one-line prompt. It only draws; its owner feeds it through set_progress.

#include <opencv2/core.hpp>

#include <mutex>
#include <vector>

#include "lib/view/elements/view_element.h"

namespace corvane {

class PoseProgressElement : public ViewElement {
 public:
  struct Options {
    int width = 300;  // of the bar, in pixels; the strip is divided from it
    int height = 10;  // of the bar and of the strip
    int max_pose_parts = 5;  // strip segments
  };

  // `pos`: the bar's top-left corner. ValueError for a width or height below 1
  // or fewer than one part (the strip divides the width by the part count).
  PoseProgressElement(cv::Point pos, Options options);
  explicit PoseProgressElement(cv::Point pos) : PoseProgressElement(pos, Options()) {}

  // `progress` is kept within 0.0 .. 1.0; `pose_accuracy` replaces the parts'
  // marks only when it has one entry per part, else the old marks stay.
  void set_progress(double progress, const std::vector<bool>& pose_accuracy);

  double progress() const;
  std::vector<bool> pose_accuracy() const;
  const Options& options() const { return options_; }

  void update(cv::Mat& frame) override;

 private:
  const Options options_;
  mutable std::mutex mu_;  // progress_ and accuracy_ change together
  double progress_ = 0.0;
  std::vector<bool> accuracy_;
};

}  // namespace corvane
