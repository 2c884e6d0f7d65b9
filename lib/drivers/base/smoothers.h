#pragma once
// Cursor smoothing filters. Every Smoother takes one raw point at a time and
// returns the smoothed point, x first. Smoothers are plain objects without a
// reset (a fresh start is a new object), updated by one caller at a time.
// They never divide by zero: a window below 1 passes its input through and
// degenerate parameters fall back to the limit of the formula.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "lib/common/clock.h"

namespace corvane {

using SmoothedPoint = std::pair<double, double>;

class Smoother {
 public:
  virtual ~Smoother() = default;
  virtual SmoothedPoint update(double x, double y) = 0;
};

// The smoothing factor of a first-order low-pass filter for the time step
// `t_e` (s) and the cutoff `cutoff` (Hz): r / (r + 1), r = 2 pi cutoff t_e.
double smoothing_factor(double t_e, double cutoff);
// a x + (1 - a) x_prev.
double exponential_smoothing(double a, double x, double x_prev);

// The time-stamped One Euro filter of one scalar signal. The caller gives the
// starting time, value and speed; a step of zero or less counts as 1/30 s.
class OneEuroFilter {
 public:
  explicit OneEuroFilter(double t0, double x0, double dx0 = 0.0, double min_cutoff = 1.0, double beta = 0.0,
                         double d_cutoff = 1.0);

  // Filters `x` observed at time `t` (seconds) and returns the filtered value.
  double operator()(double t, double x);

  double min_cutoff, beta, d_cutoff;
  double x_prev, dx_prev, t_prev;
};

// Two One Euro filters, one per axis, both started at the construction time
// on `clock` (the monotonic clock when empty) at the value x0.
class OneEuroPair : public Smoother {
 public:
  SmoothedPoint update(double x, double y) override;

  OneEuroFilter x_filter, y_filter;

 protected:
  OneEuroPair(Clock clock, double x0, double min_cutoff, double beta, double d_cutoff);

 private:
  Clock clock_;
};

// Two One Euro filters on the monotonic clock, starting at 0.0.
class OneEuroSmoother : public OneEuroPair {
 public:
  explicit OneEuroSmoother(double min_cutoff = 1.0, double beta = 0.0, double d_cutoff = 1.0, Clock clock = {});
};

// The One Euro filter in its rate form: returns the first sample unchanged and
// re-estimates the rate from every real time step.
class OneEuroFilter1D {
 public:
  OneEuroFilter1D(double freq, double mincutoff, double beta, double dcutoff);

  double alpha(double cutoff) const;
  // The value comes first, then its time in seconds.
  double update(double x, double t);
  void update_params(double mincutoff, double beta);

  double freq, mincutoff, beta, dcutoff;
  std::optional<double> x_prev;
  double dx_prev = 0.0;
  std::optional<double> t_prev;
};

// Passes the first `calibration_samples` points through while collecting
// them, derives its parameters from their noise and speed, then smooths with
// two rate-form filters behind a jitter dead zone.
class OneEuroSmootherAutoCalibrate : public Smoother {
 public:
  explicit OneEuroSmootherAutoCalibrate(double freq = 30.0, double mincutoff = 1.0, double beta = 0.0,
                                        double dcutoff = 1.0, long long calibration_samples = 100,
                                        Clock clock = {});
  SmoothedPoint update(double x, double y) override;

  // The population standard deviation of the consecutive differences, per
  // axis, averaged over the two axes (0 with fewer than two points).
  static double estimate_noise(const std::vector<SmoothedPoint>& data);
  // The largest Euclidean length of a consecutive difference (0 with fewer than two points).
  static double estimate_max_speed(const std::vector<SmoothedPoint>& data);
  static double calculate_mincutoff(double noise_level);
  static double calculate_beta(double max_speed);

  OneEuroFilter1D x_filter, y_filter;
  long long calibration_samples;
  std::vector<SmoothedPoint> calibration_data;
  bool calibrated = false;
  double mincutoff, beta;
  double jitter_threshold = 100.0;

 private:
  void calibrate();
  Clock clock_;
};

// Two One Euro filters whose parameters follow from one smoothing level,
// 0 (least) to 1 (most); levels outside are clamped. They start at 0.5.
class OneEuroSmootherAdaptive : public OneEuroPair {
 public:
  explicit OneEuroSmootherAdaptive(double smoothing_level = 0.5, Clock clock = {});

  static double map_value(double normalized_level, double min_val, double max_val);
};

// Moves a fixed fraction toward each sample, and holds while the variance of
// the last window_size raw samples stays below `threshold` on both axes.
class ExponentialSmoother : public Smoother {
 public:
  explicit ExponentialSmoother(double alpha = 0.7, long long window_size = 7, double threshold = 30);
  SmoothedPoint update(double x, double y) override;

  static SmoothedPoint lerp(const SmoothedPoint& start, const SmoothedPoint& end, double alpha);

  double alpha;
  double threshold;
  SmoothedPoint current_position{0.0, 0.0};
  std::vector<SmoothedPoint> history;  // oldest first
};

// A ring of the last smoothing_frames samples of one signal. The first N calls
// return their input; afterwards smooth() returns the mean of the window after
// one neighbour-averaging pass.
class ContracturesFilter {
 public:
  explicit ContracturesFilter(long long smoothing_frames);

  double simple_smooth(double val);
  double smooth(double val);
  static std::vector<double> laplacian_smoothing(const std::vector<double>& data);
  // Replaces the stored samples by a 7-tap Gaussian-smoothed version of themselves.
  void gaussian_filter(double sigma = 1.0);

  // The stored samples, oldest first.
  std::vector<double> window() const;

  long long smoothing_frames;
  std::vector<double> buffer;
  long long count = 0;
  long long index = 0;
  double running_sum = 0.0;

 private:
  // Stores `val`; true while the ring was still filling (the input comes back).
  bool store(double val);
};

class ContracturesSmoother : public Smoother {
 public:
  explicit ContracturesSmoother(long long smoothing_frames);
  SmoothedPoint update(double x, double y) override;

  ContracturesFilter x_filter, y_filter;
};

// A scalar Kalman filter for a constant signal plus measurement noise.
class KalmanFilter1D {
 public:
  explicit KalmanFilter1D(double process_variance = 1e-05, double measurement_variance = 0.01);
  double filter(double measurement);

  double process_variance, measurement_variance;
  double posteri_estimate = 0.0;
  double posteri_error_estimate = 1.0;
};

}  // namespace corvane
