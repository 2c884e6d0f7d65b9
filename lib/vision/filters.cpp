/*
 * Turns each new sample into a blending weight between 0 and 1 and hands both to a low-pass
 * filter, where 1 takes the sample as it is. One filter derives the weight from recent scaled
 * movement, the other from a smoothed derivative. Both keep state between calls, so each tracked
 * value needs its own instance.
 */
#include "lib/vision/filters.h"

#include <cmath>

namespace corvane::vision {

namespace {
constexpr double NS_PER_S = 1e9;
// The window covers about this many frames at 30 frames per second.
constexpr double ASSUMED_FPS = 30.0;

// At a cutoff of 1 and a step of 1/30 s, tau is about 0.159 and the weight about 0.17.
float alpha_for(float cutoff, double dt_s) {
  const double tau = 1.0 / (2 * M_PI * cutoff);
  return static_cast<float>(1.0 / (1.0 + tau / dt_s));
}
}  // namespace

float RelativeVelocityFilter::apply(int64_t timestamp_ns, float value_scale, float value) {
  float alpha = 1.f;
  if (last_time_ >= 0) {
    const int64_t duration = std::max<int64_t>(timestamp_ns - last_time_, 1);
    const float distance = value * value_scale - last_value_ * last_scale_;
    float cumulative_distance = distance;
    int64_t cumulative_duration = duration;
    const int64_t max_duration = static_cast<int64_t>((1 + window_.size()) * NS_PER_S / ASSUMED_FPS);
    for (const Step& s : window_) {
      // Steps run from newest to oldest, so the sum stops at the first one that exceeds the time
      // limit.
      if (cumulative_duration + s.duration > max_duration) break;
      cumulative_distance += s.distance;
      cumulative_duration += s.duration;
    }
    const double velocity = cumulative_distance / (cumulative_duration / NS_PER_S);
    // A value at rest gets weight 0 and holds the stored output.
    alpha = static_cast<float>(1.0 - 1.0 / (1.0 + velocity_scale_ * std::abs(velocity)));
    window_.push_front({distance, duration});
    if (static_cast<int>(window_.size()) > window_size_) window_.pop_back();
  }
  last_value_ = value;
  last_scale_ = value_scale;
  last_time_ = timestamp_ns;
  return filter_.apply(value, alpha);
}

float OneEuroFilter::apply(int64_t timestamp_ns, float value) {
  if (last_time_ < 0) {
    last_time_ = timestamp_ns;
    dx_.apply(0.f, 1.f);
    return x_.apply(value, 1.f);
  }
  const double dt = std::max<int64_t>(timestamp_ns - last_time_, 1) / NS_PER_S;
  last_time_ = timestamp_ns;
  // The previous filtered value, not the raw sample; the first call has set it.
  const float prev = *x_.last();
  const float dx = static_cast<float>((value - prev) / dt);
  const float edx = dx_.apply(dx, alpha_for(derivate_cutoff_, dt));
  const float cutoff = min_cutoff_ + beta_ * std::abs(edx);
  return x_.apply(value, alpha_for(cutoff, dt));
}

}  // namespace corvane::vision
