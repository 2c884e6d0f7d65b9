#pragma once
// How many frames per second the view draws: a tracker over the tick counter
// and a text element that shows its rate as a bare number.

#include <opencv2/core.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "lib/view/elements/text.h"

namespace corvane {

class FPSTracker {
 public:
  // A tick source and its ticks per second; the default is OpenCV's counter.
  struct Clock {
    std::function<int64_t()> ticks;
    double frequency;
  };
  static Clock default_clock();

  // Keeps the last `buffer_len` intervals (ValueError below 1); building it
  // starts the first interval.
  explicit FPSTracker(int buffer_len = 30, Clock clock = default_clock());

  // Closes one interval and returns the rate over the stored intervals,
  // rounded half to even. Call once per drawn frame. nullopt when the stored
  // intervals span no time (a counter that did not advance).
  std::optional<int> get();

 private:
  Clock clock_;
  size_t buffer_len_;
  int64_t start_tick_;
  double freq_;  // milliseconds per tick
  std::deque<double> time_diffs_;
};

class FPSElement : public TextElement {
 public:
  explicit FPSElement(cv::Point pos = {600, 460}, FPSTracker::Clock clock = FPSTracker::default_clock());

  // Shows the rate of its tracker ("30"); when the clock stood still it keeps
  // the last number shown.
  void update(cv::Mat& frame) override;

 private:
  FPSTracker fps_tracker_;
};

}  // namespace corvane
