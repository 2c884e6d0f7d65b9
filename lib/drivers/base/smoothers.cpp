/*
 * Smooths noisy samples, either single values or x/y points, with several independent filters: One
 * Euro filters whose cutoff follows the speed, an exponential follower with a dead zone, moving
 * windows and a one-dimensional Kalman filter. The filters carry their previous output or a window
 * of samples from call to call, so an object serves one stream, fed in order. The two-axis One
 * Euro smoothers read the clock once per point, which gives both axes the same time step. Nothing
 * here locks, so threads that share an object must serialise their calls.
 */
#include "lib/drivers/base/smoothers.h"

#include <cmath>
#include <numbers>

namespace corvane {

namespace {

constexpr double kPi = std::numbers::pi;
// Seconds assumed between two samples when the times give no usable step.
constexpr double kFallbackStep = 1.0 / 30.0;

// An empty clock is replaced here, so the smoothers can call clock_ without testing it.
Clock or_monotonic(Clock clock) { return clock ? std::move(clock) : Clock(monotonic_seconds); }

// min and max where the first argument wins ties and NaN, so that a NaN
// input stays NaN instead of being clamped away.
double min_first_wins(double a, double b) { return b < a ? b : a; }
double max_first_wins(double a, double b) { return b > a ? b : a; }

// The vector must not be empty, or the division gives NaN; smooth only calls this with a full
// window.
double mean(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

// Population variance of `coordinate` over the items: the mean of the
// squared deviations from the mean.
template <class Item, class Coordinate>
double variance(const std::vector<Item>& items, Coordinate coordinate) {
  // Two passes, since the deviations need the finished mean: {1, 3} has mean 2, squares 1 + 1 and
  // variance 1. Empty input would give NaN, so callers rule it out first.
  double sum = 0.0;
  for (const Item& item : items) sum += coordinate(item);
  const double m = sum / static_cast<double>(items.size());
  double squares = 0.0;
  for (const Item& item : items) {
    double d = coordinate(item) - m;
    squares += d * d;
  }
  return squares / static_cast<double>(items.size());
}

double variance(const std::vector<double>& v) {
  return variance(v, [](double x) { return x; });
}

}  // namespace

// The weight of the new sample, between 0 and 1 for a positive step and cutoff. A step of 1/30 s
// at cutoff 1 gives r = 0.209 and a factor of 0.173; a longer step or a higher cutoff follows the
// input more closely.
double smoothing_factor(double t_e, double cutoff) {
  double r = 2 * kPi * cutoff * t_e;
  double denominator = r + 1;
  // Only a negative cutoff gets here; the factor 0 keeps the previous value.
  if (denominator == 0.0) return 0.0;
  return r / denominator;
}

double exponential_smoothing(double a, double x, double x_prev) { return a * x + (1 - a) * x_prev; }

// ------------------------------------------------------------ OneEuroFilter

OneEuroFilter::OneEuroFilter(double t0, double x0, double dx0, double min_cutoff, double beta, double d_cutoff)
    : min_cutoff(min_cutoff), beta(beta), d_cutoff(d_cutoff), x_prev(x0), dx_prev(dx0), t_prev(t0) {}

// Smooths the speed first, because the smoothed speed sets the cutoff used for the value itself.
double OneEuroFilter::operator()(double t, double x) {
  double t_e = t - t_prev;
  // Written as a negation so that a NaN step is replaced too, along with zero and negative ones;
  // the speed below divides by it.
  if (!(t_e > 0.0)) t_e = kFallbackStep;
  double a_d = smoothing_factor(t_e, d_cutoff);
  double dx = (x - x_prev) / t_e;
  double dx_hat = exponential_smoothing(a_d, dx, dx_prev);
  // Fast movement raises the cutoff and so cuts the lag: with min_cutoff 1 and beta 0.007, a speed
  // of 100 gives 1.7. The absolute value makes both directions count alike.
  double cutoff = min_cutoff + beta * std::fabs(dx_hat);
  double a = smoothing_factor(t_e, cutoff);
  double x_hat = exponential_smoothing(a, x, x_prev);
  // The output is stored, not the raw sample, so the next speed is measured from the smoothed
  // position.
  x_prev = x_hat;
  dx_prev = dx_hat;
  // Stored even when the fallback step was used, so after a clock that went back the next step
  // counts from the new time.
  t_prev = t;
  return x_hat;
}

OneEuroPair::OneEuroPair(Clock clock, double x0, double min_cutoff, double beta, double d_cutoff)
    : x_filter(0.0, 0.0), y_filter(0.0, 0.0), clock_(or_monotonic(std::move(clock))) {
  // The filters made in the initialiser list are placeholders, replaced once clock_ can be read.
  // Both axes start at the same time and at the same value x0.
  double t0 = clock_();
  x_filter = OneEuroFilter(t0, x0, 0.0, min_cutoff, beta, d_cutoff);
  y_filter = OneEuroFilter(t0, x0, 0.0, min_cutoff, beta, d_cutoff);
}

SmoothedPoint OneEuroPair::update(double x, double y) {
  double t = clock_();
  double x_hat = x_filter(t, x);
  double y_hat = y_filter(t, y);
  return {x_hat, y_hat};
}

// Both axes start from 0.0, so the first output is a blend of 0 and the first sample rather than
// the sample itself.
OneEuroSmoother::OneEuroSmoother(double min_cutoff, double beta, double d_cutoff, Clock clock)
    : OneEuroPair(std::move(clock), 0.0, min_cutoff, beta, d_cutoff) {}

// ---------------------------------------------------------- OneEuroFilter1D

OneEuroFilter1D::OneEuroFilter1D(double freq, double mincutoff, double beta, double dcutoff)
    : freq(freq), mincutoff(mincutoff), beta(beta), dcutoff(dcutoff) {}

// Gives the same weight as smoothing_factor(1 / freq, cutoff), reached through the time constant
// tau. It reads freq, so update must set that first.
double OneEuroFilter1D::alpha(double cutoff) const {
  // A zero cutoff is the limit of an infinite time constant: no movement.
  if (cutoff == 0.0) return 0.0;
  double tau = 1.0 / (2 * kPi * cutoff);
  double te = 1.0 / freq;
  double denominator = 1.0 + tau / te;
  // Reached when tau / te is -1, which at a positive rate takes a negative cutoff; the factor 0
  // keeps the previous value.
  if (denominator == 0.0) return 0.0;
  return 1.0 / denominator;
}

double OneEuroFilter1D::update(double x, double t) {
  // A rate that is not positive would make the fallback step infinite.
  double fallback = freq > 0.0 && std::isfinite(freq) ? 1.0 / freq : kFallbackStep;
  double dt = fallback;
  if (t_prev) {
    dt = t - *t_prev;
    // freq still holds the rate of the previous update here, so a repeated or backward time reuses
    // the last step: after a step of 0.02 s, freq is 50 and the fallback is 0.02 again.
    if (!(dt > 0.0)) dt = fallback;
  }
  // Must come before the calls of alpha, which would otherwise weigh this sample by the previous
  // step.
  freq = 1.0 / dt;
  double x_hat;
  double dx_hat;
  // The first sample passes through with speed 0, so there is no glide from an arbitrary starting
  // point.
  if (!x_prev) {
    x_hat = x;
    dx_hat = 0.0;
  } else {
    double dx = (x - *x_prev) / dt;
    double alpha_d = alpha(dcutoff);
    dx_hat = dx_prev + alpha_d * (dx - dx_prev);
    double cutoff = mincutoff + beta * std::fabs(dx_hat);
    double a = alpha(cutoff);
    x_hat = *x_prev + a * (x - *x_prev);
  }
  x_prev = x_hat;
  dx_prev = dx_hat;
  t_prev = t;
  return x_hat;
}

// Leaves the previous value, speed and time alone, so new settings take effect at the next sample
// without a restart.
void OneEuroFilter1D::update_params(double new_mincutoff, double new_beta) {
  mincutoff = new_mincutoff;
  beta = new_beta;
}

// --------------------------------------------- OneEuroSmootherAutoCalibrate

OneEuroSmootherAutoCalibrate::OneEuroSmootherAutoCalibrate(double freq, double mincutoff, double beta,
                                                           double dcutoff, long long calibration_samples,
                                                           Clock clock)
    : x_filter(freq, mincutoff, beta, dcutoff),
      y_filter(freq, mincutoff, beta, dcutoff),
      calibration_samples(calibration_samples),
      mincutoff(mincutoff),
      beta(beta),
      clock_(or_monotonic(std::move(clock))) {}

// Returns points raw while it collects them, and smooths once calibrated. With calibration_samples
// 3, the third point sets the parameters and is still returned raw; the filters have seen nothing
// by then, so the fourth only seeds them and the fifth is the first to be smoothed.
SmoothedPoint OneEuroSmootherAutoCalibrate::update(double x, double y) {
  if (!calibrated) {
    calibration_data.emplace_back(x, y);
    // Tested after the point is stored, so a count of 0 or less calibrates on the first point.
    if (static_cast<long long>(calibration_data.size()) >= calibration_samples) {
      calibrate();
      calibrated = true;
    }
    return {x, y};
  }
  if (x_filter.x_prev && y_filter.x_prev) {
    double ddx = x - *x_filter.x_prev;
    double ddy = y - *y_filter.x_prev;
    // The squared distance from the last output, which puts jitter_threshold in squared units as
    // well.
    double movement = ddx * ddx + ddy * ddy;
    if (movement < jitter_threshold) {
      // A tiny move is replaced by the last output instead of returning early. The filters still
      // run, so their time stays current and their speed estimate decays towards 0.
      x = *x_filter.x_prev;
      y = *y_filter.x_prev;
    }
  }
  double now = clock_();
  double x_hat = x_filter.update(x, now);
  double y_hat = y_filter.update(y, now);
  return {x_hat, y_hat};
}

// Measures how uneven the steps between points are, not how long they are: x values 0, 1, 2 have
// steps 1 and 1, hence variance 0 and no noise. Fewer than two points have no steps, and their
// variance would be NaN.
double OneEuroSmootherAutoCalibrate::estimate_noise(const std::vector<SmoothedPoint>& data) {
  if (data.size() < 2) return 0.0;
  std::vector<double> dx, dy;
  for (size_t i = 1; i < data.size(); ++i) {
    dx.push_back(data[i].first - data[i - 1].first);
    dy.push_back(data[i].second - data[i - 1].second);
  }
  return (std::sqrt(variance(dx)) + std::sqrt(variance(dy))) / 2;
}

// The longest distance between neighbouring points, per sample and not per second. Fewer than two
// points give 0.
double OneEuroSmootherAutoCalibrate::estimate_max_speed(const std::vector<SmoothedPoint>& data) {
  double best = 0.0;
  for (size_t i = 1; i < data.size(); ++i) {
    double dx = data[i].first - data[i - 1].first;
    double dy = data[i].second - data[i - 1].second;
    double speed = std::sqrt(dx * dx + dy * dy);
    // The first step is taken unconditionally, so a NaN there stays the result; later comparisons
    // with it are false.
    if (i == 1 || speed > best) best = speed;
  }
  return best;
}

double OneEuroSmootherAutoCalibrate::calculate_mincutoff(double noise_level) {
  // Limits the cutoff to 0.5..5: a noise level of 0.02 gives 0.5, 2 stays 2 and 7 gives 5.
  return max_first_wins(0.5, min_first_wins(5.0, noise_level * 1.0));
}

double OneEuroSmootherAutoCalibrate::calculate_beta(double max_speed) {
  // The faster the calibration movement, the smaller beta: a speed of 2 gives about 0.05. The
  // small addend prevents a division by zero; at speed 0 the quotient is 10000 and is capped to 1.
  return max_first_wins(0.0, min_first_wins(1.0, 0.1 / (max_speed + 1e-05)));
}

void OneEuroSmootherAutoCalibrate::calibrate() {
  mincutoff = calculate_mincutoff(estimate_noise(calibration_data));
  beta = calculate_beta(estimate_max_speed(calibration_data));
  x_filter.update_params(mincutoff, beta);
  y_filter.update_params(mincutoff, beta);
}

// -------------------------------------------------- OneEuroSmootherAdaptive

double OneEuroSmootherAdaptive::map_value(double normalized_level, double min_val, double max_val) {
  // Level 0 gives min_val and level 1 gives max_val. min_val may be the larger of the two, which
  // makes the result fall as the level rises.
  return min_val + normalized_level * (max_val - min_val);
}

namespace {

// Levels beyond 1.2 would give negative cutoffs; the documented range is 0..1.
double clamp_level(double level) {
  if (!(level >= 0.0)) return 0.0;  // NaN too
  return level > 1.0 ? 1.0 : level;
}

}  // namespace

// A higher level smooths more, as cutoff and beta both fall: level 0 gives 3.0 and 0.007, level
// 0.5 gives 1.75 and 0.0035, level 1 gives 0.5 and 0. Both axes start at 0.5.
OneEuroSmootherAdaptive::OneEuroSmootherAdaptive(double smoothing_level, Clock clock)
    : OneEuroPair(std::move(clock), 0.5, map_value(clamp_level(smoothing_level), 3.0, 0.5),
                  map_value(clamp_level(smoothing_level), 0.007, 0.0), 1.0) {}

// ------------------------------------------------------ ExponentialSmoother

ExponentialSmoother::ExponentialSmoother(double alpha, long long window_size, double threshold)
    : alpha(alpha), threshold(threshold), history(window_size > 0 ? static_cast<size_t>(window_size) : 0) {}

SmoothedPoint ExponentialSmoother::lerp(const SmoothedPoint& start, const SmoothedPoint& end, double alpha) {
  return {start.first + alpha * (end.first - start.first), start.second + alpha * (end.second - start.second)};
}

SmoothedPoint ExponentialSmoother::update(double x, double y) {
  // No row to hold the sample: nothing to measure the dead zone on.
  if (history.empty()) return {x, y};
  // The oldest row leaves as the new one enters, so the length stays fixed. The rows start as (0,
  // 0), which counts in the early variances: with 5 rows, a first x of 1 gives 0.16.
  history.erase(history.begin());
  history.emplace_back(x, y);
  // Measured in place: this runs for every cursor target.
  if (variance(history, [](const SmoothedPoint& p) { return p.first; }) < threshold &&
      variance(history, [](const SmoothedPoint& p) { return p.second; }) < threshold) {
    // Both axes must be quiet to get here; movement on one is enough to go on.
    return current_position;
  }
  // An exact (0, 0) counts as no position yet, so the output jumps to the sample instead of
  // gliding in from the origin.
  if (current_position.first == 0.0 && current_position.second == 0.0) {
    current_position = {x, y};
  } else {
    current_position = lerp(current_position, {x, y}, alpha);
  }
  return current_position;
}

// ------------------------------------------------------- ContracturesFilter

ContracturesFilter::ContracturesFilter(long long smoothing_frames)
    : smoothing_frames(smoothing_frames),
      buffer(smoothing_frames > 0 ? static_cast<size_t>(smoothing_frames) : 0, 0.0) {}

// Adds a sample to the ring buffer and returns true while the window was still filling.
// smoothing_frames must be at least 1, which both callers check, since the index is taken modulo
// it.
bool ContracturesFilter::store(double val) {
  const long long n = smoothing_frames;
  if (count < n) {
    buffer[index] = val;
    running_sum += val;
    count += 1;
    index = (index + 1) % n;
    return true;
  }
  // index is now the oldest slot, and its value must leave the sum before it is overwritten. For a
  // window of 1, 2, 3 a new 7 makes the sum 6 - 1 + 7 = 12.
  running_sum = running_sum - buffer[index] + val;
  buffer[index] = val;
  index = (index + 1) % n;
  return false;
}

double ContracturesFilter::simple_smooth(double val) {
  if (smoothing_frames < 1) return val;  // no window: pass through
  // The first smoothing_frames samples come back raw, including the one that fills the window.
  if (store(val)) return val;
  return running_sum / static_cast<double>(smoothing_frames);
}

std::vector<double> ContracturesFilter::window() const {
  std::vector<double> out;
  if (smoothing_frames < 1) return out;
  if (count < smoothing_frames) return std::vector<double>(buffer.begin(), buffer.begin() + count);
  // Restores time order, oldest first, by reading from index to the end and then from the start:
  // {9, 6, 7, 8} with index 1 becomes 6, 7, 8, 9.
  out.insert(out.end(), buffer.begin() + index, buffer.end());
  out.insert(out.end(), buffer.begin(), buffer.begin() + index);
  return out;
}

double ContracturesFilter::smooth(double val) {
  if (smoothing_frames < 1) return val;  // no window: pass through
  if (store(val)) return val;
  // Works on a copy, so the buffer keeps the raw samples. The ends weigh differently than in a
  // plain mean: 0, 0, 6 becomes 0, 2, 3 with mean 1.67 instead of 2.
  return mean(laplacian_smoothing(window()));
}

std::vector<double> ContracturesFilter::laplacian_smoothing(const std::vector<double>& data) {
  const size_t n = data.size();
  if (n < 2) return data;
  std::vector<double> r(n);
  r[0] = (data[0] + data[1]) / 2;
  r[n - 1] = (data[n - 1] + data[n - 2]) / 2;
  for (size_t i = 1; i + 1 < n; ++i) r[i] = (data[i - 1] + data[i] + data[i + 1]) / 3;
  return r;
}

void ContracturesFilter::gaussian_filter(double sigma) {
  // A zero sigma is the limit of a single tap: the samples stay as they are.
  if (sigma == 0.0 || smoothing_frames < 1) return;
  double kernel[7];
  double total = 0.0;
  for (int k = -3; k <= 3; ++k) {
    kernel[k + 3] = std::exp(-static_cast<double>(k * k) / (2 * (sigma * sigma)));
    total += kernel[k + 3];
  }
  // Makes the seven weights sum to 1, so a level stretch keeps its value. Within three samples of
  // an end some weights find no sample and the result shrinks: at sigma 1, a window holding only
  // 10 becomes about 3.99.
  for (double& w : kernel) w /= total;
  std::vector<double> samples = window();
  const long long n = static_cast<long long>(samples.size());
  std::vector<double> smoothed(samples.size());
  for (long long i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int k = -3; k <= 3; ++k) {
      long long j = i - k;
      if (j >= 0 && j < n) sum += kernel[k + 3] * samples[j];  // outside the sequence counts as 0
    }
    smoothed[i] = sum;
  }
  // Back into the slots the samples came from; count, index and sum stay.
  const long long first = count < smoothing_frames ? 0 : index;
  for (long long i = 0; i < n; ++i) buffer[(first + i) % smoothing_frames] = smoothed[i];
}

ContracturesSmoother::ContracturesSmoother(long long smoothing_frames)
    : x_filter(smoothing_frames), y_filter(smoothing_frames) {}

SmoothedPoint ContracturesSmoother::update(double x, double y) {
  double x_hat = x_filter.smooth(x);
  double y_hat = y_filter.smooth(y);
  return {x_hat, y_hat};
}

// ----------------------------------------------------------- KalmanFilter1D

KalmanFilter1D::KalmanFilter1D(double process_variance, double measurement_variance)
    : process_variance(process_variance), measurement_variance(measurement_variance) {}

// The prediction keeps the last estimate and only widens its error by process_variance; the
// measurement then pulls it by the gain. With error 1, process variance 0 and measurement variance
// 1 the gain is 0.5, then 1/3, then 1/4. A positive process variance keeps the gain from fading to
// 0.
double KalmanFilter1D::filter(double measurement) {
  double priori_estimate = posteri_estimate;
  double priori_error_estimate = posteri_error_estimate + process_variance;
  double denominator = priori_error_estimate + measurement_variance;
  // Both variances 0: a certain measurement is taken whole.
  double kalman_gain = denominator != 0.0 ? priori_error_estimate / denominator : 1.0;
  posteri_estimate = priori_estimate + kalman_gain * (measurement - priori_estimate);
  posteri_error_estimate = (1 - kalman_gain) * priori_error_estimate;
  return posteri_estimate;
}

}  // namespace corvane
