/*
 * Holds a progress value and one mark per pose part, written together by the owner and copied
 * together for each draw. The constructor rejects unusable sizes, so the drawing can divide by the
 * part count and index the marks without further checks.
 */
#include "lib/view/elements/pose_progress.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "lib/common/errors.h"

namespace corvane {

namespace {

const cv::Scalar BAR_GROUND(60, 60, 60);
const cv::Scalar BAR_FILL(100, 100, 100);
const cv::Scalar RIGHT(0, 200, 100);
const cv::Scalar WRONG(50, 0, 200);
const cv::Scalar WHITE(255, 255, 255);

// Runs in the initialiser list, before accuracy_ is sized from the part count: a negative count
// would otherwise turn into a huge vector size.
PoseProgressElement::Options checked(PoseProgressElement::Options o) {
  auto at_least_one = [](int value, const char* what) {
    if (value < 1) {
      throw ValueError(std::string("The pose progress ") + what + " must be at least 1, not " + std::to_string(value));
    }
  };
  at_least_one(o.width, "width");
  at_least_one(o.height, "height");
  at_least_one(o.max_pose_parts, "max_pose_parts");
  return o;
}

}  // namespace

PoseProgressElement::PoseProgressElement(cv::Point pos, Options options)
    : ViewElement(pos.x, pos.y), options_(checked(options)), accuracy_(options_.max_pose_parts, false) {}

void PoseProgressElement::set_progress(double progress, const std::vector<bool>& pose_accuracy) {
  std::lock_guard lock(mu_);
  // NaN needs its own test because it fails every comparison and would pass through min and max
  // unchanged, later reaching the cast to int in update.
  progress_ = std::isnan(progress) ? 0.0 : std::min(std::max(progress, 0.0), 1.0);
  if (pose_accuracy.size() == accuracy_.size()) accuracy_ = pose_accuracy;
}

double PoseProgressElement::progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

std::vector<bool> PoseProgressElement::pose_accuracy() const {
  std::lock_guard lock(mu_);
  return accuracy_;
}

void PoseProgressElement::update(cv::Mat& frame) {
  double progress;
  std::vector<bool> accuracy;
  {
    // The lock covers just the copies, so set_progress does not wait for the drawing.
    std::lock_guard lock(mu_);
    progress = progress_;
    accuracy = accuracy_;
  }
  const int x = this->x(), y = this->y(), w = options_.width, h = options_.height;

  // The cast drops the fraction: with a width of 300, progress 0.5 fills 150 pixels and 0.003
  // fills none.
  const int fill = static_cast<int>(w * progress);
  cv::rectangle(frame, {x, y}, {x + w, y + h}, BAR_GROUND, cv::FILLED);
  // A fill of no width draws nothing: a rectangle's corners are inclusive.
  if (fill > 0) cv::rectangle(frame, {x, y}, {x + fill, y + h}, progress >= 1.0 ? RIGHT : BAR_FILL, cv::FILLED);

  // Integer division gives equal segments and leaves any remainder uncovered at the right: 300
  // over 5 parts is 60 each, but 100 over 3 is 33 each, one pixel short of the bar.
  const int segment = w / options_.max_pose_parts, top = y + 30;
  for (int i = 0; i < options_.max_pose_parts; ++i) {
    const cv::Point a(x + i * segment, top), b(x + (i + 1) * segment, top + h);
    // The index stays in range because set_progress refuses a vector of another length.
    cv::rectangle(frame, a, b, accuracy[i] ? RIGHT : WRONG, cv::FILLED);
    cv::rectangle(frame, a, b, WHITE, 1);
  }

  const char* prompt = progress >= 1.0  ? "Pose complete! Starting transcription..."
                       : progress > 0.0 ? "Hold steady to complete the pose..."
                                        : "Align to start.";
  cv::putText(frame, prompt, {x, y - 20}, cv::FONT_HERSHEY_SIMPLEX, 0.5,
              progress >= 1.0 ? cv::Scalar(0, 255, 0) : WHITE, 1, cv::LINE_AA);
}

}  // namespace corvane
