// The smoothing filters against their worked numbers (IEEE double arithmetic
// in evaluation order), and the guards that keep degenerate parameters from
// dividing by zero.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "lib/drivers/base/smoothers.h"

namespace corvane {
namespace {

// A clock the test moves by hand.
struct FakeClock {
  double now = 0.0;
  Clock clock() {
    // The lambda reads now through the this pointer, so moving the clock shows at the smoother's
    // next reading. The FakeClock must therefore outlive the smoother and stay where it is in
    // memory.
    return [this] { return now; };
  }
};

TEST(SmoothingFormulas, FactorAndExponentialSmoothing) {
  // With r = 2 * pi * cutoff * t_e the factor is r / (r + 1). Here r = 0.20944, and 0.20944 /
  // 1.20944 = 0.17317.
  EXPECT_NEAR(smoothing_factor(1.0 / 30, 1.0), 0.17317, 5e-6);
  EXPECT_NEAR(smoothing_factor(1.0, 1.0), 0.86270, 5e-6);
  EXPECT_EQ(exponential_smoothing(1.0, 7.0, 3.0), 7.0);
  EXPECT_EQ(exponential_smoothing(0.0, 7.0, 3.0), 3.0);
  // A negative cutoff that would make the denominator 0 gives the factor 0.
  double t_e = 0.5;
  EXPECT_EQ(smoothing_factor(t_e, -1.0 / (2 * std::numbers::pi * t_e)), 0.0);
}

TEST(OneEuroFilter, WorkedExamples) {
  struct Case {
    const char* name;
    OneEuroFilter filter;
    std::vector<std::pair<double, double>> calls;  // (t, x)
    std::vector<double> outputs;
    // NaN in dx_prev marks a row whose speed is not checked; the loop has to test for it because
    // NaN equals nothing, itself included.
    double t_prev, dx_prev;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the first row the second call uses the 1/30 s factor: 86.2697 + 0.17317 * 13.7303 =
  // 88.6474. In the beta 1 row the raw speed 10 / 0.1 = 100 is smoothed by 0.38587 to 38.587,
  // which lifts the cutoff to 39.587 and the factor to 0.96135, hence 9.6135 where beta 0 gives
  // 3.8587.
  Case cases[] = {
      {"defaults, then an equal time steps 1/30 s", OneEuroFilter(0.0, 0.0), {{1.0, 100.0}, {1.0, 100.0}},
       {86.2697438301587, 88.64742217068434}, 1.0, nan},
      {"an earlier time counts as an equal one", OneEuroFilter(0.0, 0.0), {{1.0, 100.0}, {0.5, 100.0}},
       {86.2697438301587, 88.64742217068434}, 0.5, nan},
      {"beta 1 adapts to speed", OneEuroFilter(0.0, 0.0, 0.0, 1.0, 1.0), {{0.1, 10.0}}, {9.61349993840922}, 0.1,
       38.586954509503755},
      {"beta 0", OneEuroFilter(0.0, 0.0), {{0.1, 10.0}}, {3.8586954509503757}, 0.1, nan},
      {"min_cutoff 0 and beta 0 hold the start value", OneEuroFilter(0.0, 5.0, 0.0, 0.0, 0.0), {{1.0, 100.0}},
       {5.0}, 1.0, nan},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.calls.size(); ++i) EXPECT_EQ(c.filter(c.calls[i].first, c.calls[i].second), c.outputs[i]);
    EXPECT_EQ(c.filter.t_prev, c.t_prev);
    if (!std::isnan(c.dx_prev)) {
      EXPECT_EQ(c.filter.dx_prev, c.dx_prev);
    }
  }
  // The rounded figures as given.
  OneEuroFilter f(0.0, 0.0);
  EXPECT_NEAR(f(1.0, 100.0), 86.26974, 5e-6);
  EXPECT_NEAR(f(1.0, 100.0), 88.64742, 5e-6);
}

TEST(OneEuroSmoother, StartsAtZeroOnItsConstructionTime) {
  FakeClock clock;
  clock.now = 40.0;
  // The start time is read during construction, so the clock must be set to 40 first. The update
  // at 41 then sees a step of 1 s; a start time of 0 would make the step 41 s and x about 99.6.
  OneEuroSmoother s(1.0, 0.0, 1.0, clock.clock());
  clock.now = 41.0;
  auto [x, y] = s.update(100, 200);
  EXPECT_NEAR(x, 86.27, 5e-3);
  EXPECT_NEAR(y, 172.54, 5e-3);
  EXPECT_EQ(x, 86.2697438301587);

  OneEuroSmoother head(1.5, 0.0);
  EXPECT_EQ(head.x_filter.min_cutoff, 1.5);
  EXPECT_EQ(head.y_filter.min_cutoff, 1.5);
  EXPECT_EQ(head.y_filter.beta, 0.0);
}

TEST(OneEuroFilter1D, RateFormWorkedExample) {
  OneEuroFilter1D f(30.0, 1.0, 0.0, 1.0);
  EXPECT_EQ(f.update(5.0, 10.0), 5.0);
  EXPECT_EQ(f.freq, 30.0);
  EXPECT_EQ(f.dx_prev, 0.0);
  // The rate becomes 1 / (10.1 - 10.0), which is not exactly 10 in doubles. A step of about 0.1 s
  // gives the factor 0.38587, so the output is 5 + 0.38587 * (6 - 5).
  EXPECT_EQ(f.update(6.0, 10.1), 5.385869545095037);
  EXPECT_EQ(f.freq, 10.000000000000036);
  EXPECT_EQ(f.dx_prev, 3.858695450950381);
  EXPECT_EQ(f.update(7.0, 10.1), 6.0087133294532595);  // same time: the step is the last estimate
  EXPECT_EQ(f.freq, 10.000000000000036);
  // The filter keeps its smoothed output, not the raw sample 7, as the base for the next call.
  EXPECT_NEAR(f.x_prev.value(), 6.00871, 5e-6);
}

TEST(OneEuroSmootherAutoCalibrate, CalibrationTable) {
  struct Case {
    const char* name;
    std::vector<SmoothedPoint> points;
    double mincutoff, beta;
  };
  // Beta is 0.1 / (mean step length + 1e-05), capped at 1: steps of 5 give 0.02, while a resting
  // hand would give 10000. The cutoff grows with the spread of the steps and stays within 0.5 to
  // 5. The jittery x steps 2, -2, 2 have a standard deviation of 1.8856, and the cutoff comes out
  // at half of it.
  const Case cases[] = {
      {"jittery", {{0, 0}, {2, 0}, {0, 0}, {2, 0}}, 0.9428090415820634, 0.049999750001249996},
      {"identical steps", {{0, 0}, {3, 4}, {6, 8}}, 0.5, 0.019999960000080003},
      {"resting hand", {{1, 1}, {1, 1}, {1, 1}}, 0.5, 1.0},
      {"slow drift", {{0, 0}, {0.05, 0}, {0.1, 0}}, 0.5, 1.0},
      {"very noisy", {{0, 0}, {20, 0}, {0, 0}}, 5.0, 0.1 / (20.0 + 1e-05)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The calibration length equals the number of points, so the last update in the loop completes
    // the calibration.
    OneEuroSmootherAutoCalibrate s(30.0, 1.0, 0.0, 1.0, static_cast<long long>(c.points.size()));
    for (const auto& [x, y] : c.points) EXPECT_EQ(s.update(x, y), (SmoothedPoint{x, y}));  // passed through
    EXPECT_TRUE(s.calibrated);
    EXPECT_EQ(s.mincutoff, c.mincutoff);
    EXPECT_EQ(s.beta, c.beta);
    EXPECT_EQ(s.x_filter.mincutoff, c.mincutoff);
    EXPECT_EQ(s.y_filter.beta, c.beta);
  }
}

TEST(OneEuroSmootherAutoCalibrate, JitterDeadZone) {
  FakeClock clock;
  OneEuroSmootherAutoCalibrate s(30.0, 1.0, 0.0, 1.0, 2, clock.clock());
  s.update(0, 0);
  // This second sample ends the calibration, so the updates below go through the filters and the
  // dead zone.
  s.update(1, 1);
  clock.now = 1.0;
  EXPECT_EQ(s.update(10, 10), (SmoothedPoint{10, 10}));  // first filtered sample comes back raw
  clock.now = 1.1;
  EXPECT_EQ(s.update(13, 14), (SmoothedPoint{10, 10}));  // 5 units away: inside the dead zone
  clock.now = 1.2;
  // The distance is taken from the last output (10, 10), giving 6 and 8 on the axes. Measured from
  // the held sample (13, 14) it would be 5, and the point would be held again.
  auto [x, y] = s.update(16, 18);  // exactly 10 units away: filtered
  EXPECT_GT(x, 10.0);
  EXPECT_LT(x, 16.0);
  EXPECT_GT(y, 10.0);
  EXPECT_LT(y, 18.0);
}

TEST(OneEuroSmootherAdaptive, LevelMapsOntoParameters) {
  struct Case {
    double level, min_cutoff, beta;
  };
  // The cutoff is 3 - 2.5 * level and beta is 0.007 * (1 - level), so level 0.4 gives 2.0 and
  // 0.0042. NaN ends up at level 0.
  const Case cases[] = {
      {0.0, 3.0, 0.007}, {0.4, 2.0, 0.0042}, {0.5, 1.75, 0.0035}, {1.0, 0.5, 0.0},
      // Outside 0..1 the level is clamped: no negative cutoff.
      {2.0, 0.5, 0.0},   {-1.0, 3.0, 0.007}, {std::numeric_limits<double>::quiet_NaN(), 3.0, 0.007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    FakeClock clock;
    clock.now = 7.0;
    OneEuroSmootherAdaptive s(c.level, clock.clock());
    EXPECT_EQ(s.x_filter.min_cutoff, c.min_cutoff);
    EXPECT_EQ(s.x_filter.beta, c.beta);
    EXPECT_EQ(s.y_filter.d_cutoff, 1.0);
    EXPECT_EQ(s.x_filter.x_prev, 0.5);
    EXPECT_EQ(s.y_filter.t_prev, 7.0);
  }
  FakeClock clock;
  OneEuroSmootherAdaptive s(0.5, clock.clock());
  clock.now = 1.0;
  auto [x, y] = s.update(0.5, 0.9);
  // Both axes start at 0.5, so an x sample of 0.5 has nothing to move toward, while y goes part of
  // the way to 0.9.
  EXPECT_EQ(x, 0.5);
  EXPECT_GT(y, 0.5);
  EXPECT_LT(y, 0.9);
}

TEST(ExponentialSmoother, WorkedExamples) {
  struct Case {
    const char* name;
    ExponentialSmoother smoother;
    std::vector<SmoothedPoint> inputs;
    std::vector<SmoothedPoint> outputs;
  };
  // Enough equal samples to push the starting zeros out of the default window, so that the next
  // sample is judged against a resting cursor.
  std::vector<SmoothedPoint> seven(7, {100, 200});
  std::vector<SmoothedPoint> seven_out(7, {100, 200});
  // Takes the vector by value, so the shared seven and seven_out stay unchanged for the other
  // rows.
  auto with = [](std::vector<SmoothedPoint> v, SmoothedPoint p) {
    v.push_back(p);
    return v;
  };
  // The variance window starts as zeros. In the last row x holds 0 and 10, with mean 5 and
  // variance 25, which equals the threshold, so the first sample jumps to (10, 0). With window 1
  // the variance is 0 for any sample, so the output holds at its starting zero.
  Case cases[] = {
      {"first sample jumps, then 0.7 of the way", ExponentialSmoother(), {{100, 200}, {110, 200}},
       {{100, 200}, {107, 200}}},
      {"a first sample near zero holds at zero", ExponentialSmoother(), {{10, 10}, {-10, 5}}, {{0, 0}, {0, 0}}},
      {"a resting cursor holds", ExponentialSmoother(), with(seven, {103, 200}), with(seven_out, {100, 200})},
      {"window 1 never leaves zero", ExponentialSmoother(0.7, 1), {{100, 200}, {300, 400}}, {{0, 0}, {0, 0}}},
      {"threshold 0 never holds", ExponentialSmoother(0.7, 1, 0), {{10, 10}, {20, 20}}, {{10, 10}, {17, 17}}},
      {"alpha 1 follows the sample", ExponentialSmoother(1.0), {{100, 200}, {150, 100}}, {{100, 200}, {150, 100}}},
      {"alpha 0 stays where the jump put it", ExponentialSmoother(0.0), {{100, 200}, {150, 100}},
       {{100, 200}, {100, 200}}},
      {"window 0 passes input through", ExponentialSmoother(0.7, 0), {{3, 4}, {5, 6}}, {{3, 4}, {5, 6}}},
      // One axis leaving the dead zone moves both coordinates; the other axis alone would hold.
      {"x leaves the dead zone: both move", ExponentialSmoother(0.5), with(seven, {120, 204}), with(seven_out, {110, 202})},
      {"y leaves the dead zone: both move", ExponentialSmoother(0.5), with(seven, {104, 240}), with(seven_out, {102, 220})},
      // A variance equal to the threshold is outside the dead zone (x first, then y).
      {"variance at the threshold moves", ExponentialSmoother(0.5, 2, 25), {{10, 0}, {10, 10}}, {{10, 0}, {10, 5}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      EXPECT_EQ(c.smoother.update(c.inputs[i].first, c.inputs[i].second), c.outputs[i]) << "update " << i;
    }
  }
  EXPECT_EQ(ExponentialSmoother::lerp({0, 0}, {10, 20}, 0.5), (SmoothedPoint{5, 10}));
}

TEST(ContracturesFilter, WorkedExamples) {
  struct Case {
    const char* name;
    long long window;
    std::vector<double> inputs;
    std::vector<double> outputs;
  };
  // Smoothing begins on the call after the ring has filled: with window 2 the second output is
  // still the raw 3, and the third is (3 + 5) / 2 = 4.
  const Case cases[] = {
      {"window 4", 4, {0, 0, 0, 0, 24}, {0, 0, 0, 0, 5.0}},
      {"window 1", 1, {3, 8, -2}, {3, 8, -2}},
      {"window 2 averages the last two", 2, {1, 3, 5, 9}, {1, 3, 4, 7}},
      {"constant input", 5, {2, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2, 2}},
      {"window 0 passes through", 0, {3, 8}, {3, 8}},
      {"negative window passes through", -2, {3, 8}, {3, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContracturesFilter f(c.window);
    for (size_t i = 0; i < c.inputs.size(); ++i) EXPECT_EQ(f.smooth(c.inputs[i]), c.outputs[i]) << "call " << i;
  }
  ContracturesFilter simple(4);
  // These calls fill the ring; without them 24 would come back raw instead of as the mean 24 / 4 =
  // 6.
  for (double v : {0, 0, 0, 0}) simple.simple_smooth(v);
  EXPECT_EQ(simple.simple_smooth(24), 6.0);
  EXPECT_EQ(simple.smooth(0), 7.0);  // the two share one ring: window 0, 0, 24, 0
}

TEST(ContracturesFilter, FullRingWeights) {
  // The output is the mean of local averages, over three samples inside the ring and two at its
  // ends. For window 4 the oldest sample counts 1/2 + 1/3 = 5/6, and a quarter of that is 5/24.
  const std::vector<std::vector<double>> weights = {
      {5.0 / 18, 8.0 / 18, 5.0 / 18},
      {5.0 / 24, 7.0 / 24, 7.0 / 24, 5.0 / 24},
      {5.0 / 30, 7.0 / 30, 6.0 / 30, 7.0 / 30, 5.0 / 30},
      {5.0 / 36, 7.0 / 36, 6.0 / 36, 6.0 / 36, 7.0 / 36, 5.0 / 36},
  };
  for (const auto& w : weights) {
    const size_t n = w.size();
    for (size_t k = 0; k < n; ++k) {
      SCOPED_TRACE("window " + std::to_string(n) + ", sample " + std::to_string(k));
      ContracturesFilter f(static_cast<long long>(n));
      double out = 0;
      // The first n zeros fill the ring. After 2 * n calls it holds samples n to 2 * n - 1, so the
      // impulse sits k places from the oldest and the last output is its weight.
      for (size_t i = 0; i < 2 * n; ++i) out = f.smooth(i == n + k ? 1.0 : 0.0);
      EXPECT_NEAR(out, w[k], 1e-15);
    }
  }
}

TEST(ContracturesFilter, LaplacianAndGaussian) {
  using V = std::vector<double>;
  EXPECT_EQ(ContracturesFilter::laplacian_smoothing({2, 4}), (V{3, 3}));
  // Each end is averaged with its one neighbour, (3 + 6) / 2 = 4.5, and the middle with both.
  EXPECT_EQ(ContracturesFilter::laplacian_smoothing({3, 6, 9}), (V{4.5, 6, 7.5}));
  EXPECT_EQ(ContracturesFilter::laplacian_smoothing({7}), (V{7}));
  EXPECT_EQ(ContracturesFilter::laplacian_smoothing({}), V{});

  // An impulse in a full ring of 7 spreads into the kernel; the ring starts mid-buffer.
  ContracturesFilter f(7);
  // Ten samples in seven slots overwrite the three nines and leave the next write at slot 3, which
  // also holds the oldest sample. Read from there, the impulse is in the middle.
  for (double v : {9, 9, 9, 0, 0, 0, 1, 0, 0, 0}) f.smooth(v);
  f.gaussian_filter();
  const V taps = {0.004433, 0.054006, 0.242036, 0.399050, 0.242036, 0.054006, 0.004433};
  V window = f.window();
  ASSERT_EQ(window.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(window[i], taps[i], 5e-7) << i;
  EXPECT_EQ(f.count, 7);
  // Filtering rewrites the values but must not move the write position, or the next sample would
  // replace the wrong one.
  EXPECT_EQ(f.index, 3);

  ContracturesFilter few(5);
  for (double v : {1, 1, 1}) few.smooth(v);
  few.gaussian_filter(0.0);  // a zero sigma changes nothing
  EXPECT_EQ(few.window(), (V{1, 1, 1}));
  few.gaussian_filter();  // fewer samples than taps: ends pulled toward zero, nothing read out of range
  V w = few.window();
  // Neighbours that do not exist count as zero and the taps are not rescaled, so the middle of
  // three ones drops to 0.883 and the first to about 0.695.
  EXPECT_NEAR(w[1], 0.399050 + 2 * 0.242036, 5e-6);
  EXPECT_LT(w[0], w[1]);
}

TEST(ContracturesSmoother, AxesFillAndSmoothApart) {
  ContracturesSmoother s(4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.update(i, 10 * i), (SmoothedPoint{i, 10 * i}));
  ContracturesFilter x(4), y(4);
  for (int i = 0; i < 4; ++i) {
    x.smooth(i);
    y.smooth(10 * i);
  }
  EXPECT_EQ(s.update(24, 0), (SmoothedPoint{x.smooth(24), y.smooth(0)}));
  // The x ring now holds 2, 3, 24, 0 because the check above already fed 24 into this filter. The
  // terms follow the filter's order of evaluation, as the comparison is exact.
  EXPECT_EQ(x.smooth(0), 1.0 / 4 * ((2 + 3) / 2.0 + (2 + 3 + 24) / 3.0 + (3 + 24 + 0) / 3.0 + (24 + 0) / 2.0));
}

TEST(KalmanFilter1D, WorkedExamples) {
  KalmanFilter1D k;
  // From an estimate of 0 the first gain is about 0.9901, which gives 9.901. Later gains shrink as
  // the error estimate falls.
  EXPECT_EQ(k.filter(10), 9.900991079296244);
  EXPECT_EQ(k.filter(10), 9.950274237827012);
  EXPECT_EQ(k.filter(10), 9.966822171700978);
  for (int i = 0; i < 10000; ++i) k.filter(10);
  // Process variance is added at each step, so the error estimate settles above zero and the gain
  // levels off near 0.031 instead of dying out.
  EXPECT_NEAR(k.posteri_error_estimate, 0.000311, 5e-7);
  double p = k.posteri_error_estimate + k.process_variance;
  EXPECT_NEAR(p / (p + k.measurement_variance), 0.031127, 5e-7);
  EXPECT_NEAR(k.posteri_estimate, 10.0, 1e-9);

  KalmanFilter1D exact(0.0, 0.0);  // the second step would divide 0 by 0
  // With no measurement variance the gain is 1 and the error estimate drops to 0, which sets up
  // the 0 / 0 of the next step. There the filter takes the sample itself.
  EXPECT_EQ(exact.filter(5), 5.0);
  EXPECT_EQ(exact.filter(7), 7.0);
}

TEST(Smoothers, DegenerateRatesStayFinite) {
  OneEuroFilter1D zero_rate(0.0, 1.0, 0.0, 1.0);
  EXPECT_EQ(zero_rate.update(5.0, 1.0), 5.0);
  // Equal times give no new rate, so the rate of 0 stays in use and its period would be 1 / 0.
  EXPECT_TRUE(std::isfinite(zero_rate.update(6.0, 1.0)));
  EXPECT_EQ(OneEuroFilter1D(30.0, 0.0, 0.0, 1.0).alpha(0.0), 0.0);

  OneEuroSmootherAutoCalibrate one_sample(30.0, 1.0, 0.0, 1.0, 1);
  one_sample.update(4, 4);
  // One sample has no steps to measure, so the result is the same as for a resting hand.
  EXPECT_EQ(one_sample.mincutoff, 0.5);
  EXPECT_EQ(one_sample.beta, 1.0);
}

}  // namespace
}  // namespace corvane
