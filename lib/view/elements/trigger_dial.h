#pragma once
// A dial of hit targets laid on a ring about a tracked body point (the
// anchor), its radius following the distance to a second point (the pointer).
// The user picks a target by holding the pointer inside it for its dwell.
//
// The owning pose feeds both points on the frame loop (update_values) and
// decides visibility; the view draws on the frame loop; the targets' actions
// run on action workers (see HitTriggerElement for what they share).

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/common/clock.h"
#include "lib/common/json.h"
#include "lib/view/elements/hit_trigger.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

// One number smoothed with a dead band: a sample within `threshold` of the
// average leaves it; a farther one moves it by `alpha` of the difference.
class HeavyWeightedMovingAverage {
 public:
  explicit HeavyWeightedMovingAverage(double alpha = 0.05, double threshold = 1.5)
      : alpha_(alpha), threshold_(threshold) {}
  double apply(double new_value);
  std::optional<double> average() const { return average_; }

 private:
  double alpha_;
  double threshold_;
  std::optional<double> average_;
};

// A point smoothed per coordinate; the result rounded up to whole pixels.
class Filter {
 public:
  cv::Point apply(const cv::Point2d& landmark);

 private:
  HeavyWeightedMovingAverage x_strategy_;
  HeavyWeightedMovingAverage y_strategy_;
};

class TriggerDialElement : public ViewElement {
 public:
  struct Options {
    double dwell = 1.0;  // seconds, for targets without their own
    std::optional<std::string> text;
    double base_offset = 0;       // degrees of the first target
    double element_offset = 0.5;  // the angle step is radius * element_offset / 300 degrees
    double factor = 1;            // -1 puts the ring on the far side of the centre
    Clock clock = monotonic_seconds;  // the targets' dwell timers
  };

  // `elements`: target name -> {"skin" (required), "action", "dwell"}, in
  // ring order. TypeError when it is not an object or a target is not one;
  // ValueError naming the target without a "skin"; the action resolver's and
  // the target's errors (a missing picture, a path leaving the assets) pass on.
  TriggerDialElement(const Json& elements, Options options);
  explicit TriggerDialElement(const Json& elements) : TriggerDialElement(elements, Options{}) {}

  // Smooths both points (frame pixels), sizes the ring and the targets and
  // times the unsmoothed pointer in every target, in order.
  void update_values(const cv::Point2d& anchor, const cv::Point2d& landmark);
  void update(cv::Mat& frame) override;

  // The targets in ring order, with their names.
  const std::vector<std::pair<std::string, HitTriggerElementPtr>>& hit_trigger_elements() const { return targets_; }
  std::vector<HitTriggerElementPtr>::size_type size() const { return targets_.size(); }

  int radius() const { return radius_.load(); }
  cv::Point landmark_target() const;
  bool draws_arrow() const { return draw_arrow_; }
  double dwell() const { return dwell_; }

 private:
  const double dwell_;
  const std::optional<std::string> text_;
  const double base_offset_;
  const double element_offset_;
  const double factor_;
  const bool draw_arrow_;
  std::vector<std::pair<std::string, HitTriggerElementPtr>> targets_;

  std::atomic<int> radius_{0};
  mutable std::mutex mu_;  // the target point and the smoothers
  cv::Point landmark_target_{0, 0};
  Filter landmark_filter_;
  Filter anchor_filter_;
  HeavyWeightedMovingAverage radius_filter_;
};

using TriggerDialElementPtr = std::shared_ptr<TriggerDialElement>;

}  // namespace corvane
