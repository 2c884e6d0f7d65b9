#pragma once
// Landmark smoothing for video mode: a relative-velocity filter (the faster a
// point moves relative to the object's size, the less it is smoothed) and a
// one-euro filter for metric points.

#include <cstdint>
#include <deque>
#include <optional>

namespace corvane::vision {

class LowPassFilter {
 public:
  float apply(float value, float alpha) {
    stored_ = stored_ ? alpha * value + (1 - alpha) * *stored_ : value;
    return *stored_;
  }
  std::optional<float> last() const { return stored_; }

 private:
  std::optional<float> stored_;
};

class RelativeVelocityFilter {
 public:
  RelativeVelocityFilter(int window_size, float velocity_scale) : window_size_(window_size), velocity_scale_(velocity_scale) {}
  // `value_scale` is 1 / the object's size; timestamps in nanoseconds, increasing.
  float apply(int64_t timestamp_ns, float value_scale, float value);

 private:
  struct Step {
    float distance;
    int64_t duration;
  };
  int window_size_;
  float velocity_scale_;
  std::deque<Step> window_;
  LowPassFilter filter_;
  float last_value_ = 0.f, last_scale_ = 1.f;
  int64_t last_time_ = -1;
};

class OneEuroFilter {
 public:
  OneEuroFilter(float min_cutoff, float beta, float derivate_cutoff)
      : min_cutoff_(min_cutoff), beta_(beta), derivate_cutoff_(derivate_cutoff) {}
  float apply(int64_t timestamp_ns, float value);

 private:
  float min_cutoff_, beta_, derivate_cutoff_;
  LowPassFilter x_, dx_;
  int64_t last_time_ = -1;
};

}  // namespace corvane::vision
