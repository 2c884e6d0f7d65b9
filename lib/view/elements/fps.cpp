/*
 * Times the gaps between successive draws and shows their mean as a rate. FPSElement::update calls
 * get() once per frame; every call ends one interval and starts the next, so an extra call would
 * raise the rate shown.
 */
#include "lib/view/elements/fps.h"

#include <cmath>
#include <string>

#include "lib/common/errors.h"

namespace corvane {

FPSTracker::Clock FPSTracker::default_clock() {
  return {[] { return static_cast<int64_t>(cv::getTickCount()); }, cv::getTickFrequency()};
}

FPSTracker::FPSTracker(int buffer_len, Clock clock) : clock_(std::move(clock)) {
  if (buffer_len < 1) throw ValueError("the frame-rate window needs at least one interval");
  buffer_len_ = static_cast<size_t>(buffer_len);
  start_tick_ = clock_.ticks();
  freq_ = 1000.0 / clock_.frequency;
}

// The first interval runs from construction, so a slow start lowers the early rates. A mean of 40
// ms gives 25.
std::optional<int> FPSTracker::get() {
  int64_t now = clock_.ticks();
  double interval = static_cast<double>(now - start_tick_) * freq_;
  start_tick_ = now;
  time_diffs_.push_back(interval);
  if (time_diffs_.size() > buffer_len_) time_diffs_.pop_front();
  double sum = 0.0;
  for (double d : time_diffs_) sum += d;
  double mean = sum / static_cast<double>(time_diffs_.size());
  if (!(mean > 0.0)) return std::nullopt;
  double rate = std::nearbyint(1000.0 / mean);  // default rounding: half to even
  // Bounds the rate before the cast, so it fits an int.
  if (!(rate <= 1e9)) return std::nullopt;
  return static_cast<int>(rate);
}

FPSElement::FPSElement(cv::Point pos, FPSTracker::Clock clock)
    : TextElement("", pos, cv::Scalar(0, 0, 0), 0.8), fps_tracker_(30, std::move(clock)) {}

void FPSElement::update(cv::Mat& frame) {
  if (auto rate = fps_tracker_.get()) set_text(std::to_string(*rate));
  TextElement::update(frame);
}

}  // namespace corvane
