/*
 * Checks the gesture-trajectory helpers and the warping distance against values worked by hand,
 * exact reference runs and a stored fixture. The processing tests take the steps one at a time,
 * scaling, smoothing, filtering and simplifying, before running landmark histories through
 * selection and the whole pipeline. The warping tests then hold the windowed search against the
 * full one, on short series, longer ones and huge coordinates. Random series come from generators
 * with fixed seeds, so a run repeats on the same build.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "lib/common/errors.h"
#include "lib/common/json.h"
#include "lib/gestures/detectors/fastdtw.h"
#include "lib/gestures/detectors/utils.h"

namespace corvane {
namespace {

// A size mismatch ends only this helper, before an index can go out of range; the calling test
// carries on with its next check.
void expect_points(const Trajectory& got, const Trajectory& want, double tol = 1e-12) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tol) << "point " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tol) << "point " << i;
  }
}

Trajectory line_x(const std::vector<double>& xs) {
  Trajectory t;
  for (double x : xs) t.emplace_back(x, 0.0);
  return t;
}

TEST(TrajectoryProcessing, NormaliseAndLaplacian) {
  // Points are centred on their mean and divided by the larger extent: mean (4, 2/3), extent 8, so
  // y = 2 becomes (2 - 2/3) / 8 = 1/6. Centring on the middle of the y range would give 1/8
  // instead.
  expect_points(normalize_gesture({{0, 0}, {4, 0}, {8, 2}}), {{-0.5, -1.0 / 12}, {0, -1.0 / 12}, {0.5, 1.0 / 6}});
  // A scale of 0 acts like no scale at all: the gesture's own extent is used rather than dividing
  // by zero.
  expect_points(normalize_gesture({{0, 0}, {4, 0}, {8, 2}}, 0.0), {{-0.5, -1.0 / 12}, {0, -1.0 / 12}, {0.5, 1.0 / 6}});
  expect_points(normalize_gesture({{0, 0}, {4, 0}}, 2.0), {{-1, 0}, {1, 0}});
  expect_points(normalize_gesture({{3, 3}, {3, 3}}), {{0, 0}, {0, 0}});  // a still point: length 1
  // An end point averages with its one neighbour, (0 + 3) / 2 = 1.5, an inner point with both,
  // giving y = (0 + 3 + 0) / 3 = 1.
  expect_points(laplacian_smoothing({{0, 0}, {3, 3}, {6, 0}}), {{1.5, 1.5}, {3, 1}, {4.5, 1.5}});
  expect_points(laplacian_smoothing({{0, 0}, {2, 4}}), {{1, 2}, {1, 2}});
  EXPECT_THROW(laplacian_smoothing({{1, 1}}), IndexError);
}

TEST(TrajectoryProcessing, GaussianKernelOfFixedWidth) {
  const double c = 2.0;
  Trajectory constant(10, cv::Point2d(c, -c));
  Trajectory out = gaussian_filter(constant, 2.0);
  ASSERT_EQ(out.size(), 10u);
  // Samples beyond the ends count as zero and the weights are not rescaled, so a constant sags
  // there: the first output keeps four of the seven weights, 0.216106 + 0.190713 + 0.131075 +
  // 0.070159 = 0.608053.
  const double edge[] = {0.608053, 0.798766, 0.929841};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(out[static_cast<size_t>(i)].x, edge[i] * c, 1e-6);
    EXPECT_NEAR(out[static_cast<size_t>(9 - i)].x, edge[i] * c, 1e-6);
    EXPECT_NEAR(out[static_cast<size_t>(i)].y, -edge[i] * c, 1e-6);
  }
  for (size_t i = 3; i < 7; ++i) EXPECT_NEAR(out[i].x, c, 1e-12);

  // The kernel itself: an impulse comes back as the seven weights.
  Trajectory impulse = line_x({0, 0, 0, 1, 0, 0, 0});
  Trajectory k = gaussian_filter(impulse, 2.0);
  const double weights[] = {0.070159, 0.131075, 0.190713, 0.216106, 0.190713, 0.131075, 0.070159};
  for (size_t i = 0; i < 7; ++i) EXPECT_NEAR(k[i].x, weights[i], 1e-6);

  // The result is as long as the larger of input and kernel, so a caller can't assume that
  // filtering keeps the point count.
  EXPECT_EQ(gaussian_filter(line_x({1, 2, 3}), 2.0).size(), 7u);  // shorter than the kernel
}

TEST(TrajectoryProcessing, SavitzkyGolayOnAnEvenWindow) {
  const std::vector<double> w = savgol_coefficients(8, 3);
  const double expected[] = {-3, 3, 7, 9, 9, 7, 3, -3};
  ASSERT_EQ(w.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(w[i], expected[i] / 32, 1e-12);

  const size_t n = 14;
  Trajectory ramp, square;
  for (size_t i = 0; i < n; ++i) {
    ramp.emplace_back(static_cast<double>(i), 1.0);
    square.emplace_back(static_cast<double>(i * i), static_cast<double>(i));
  }
  Trajectory r = savgol_filter_points(ramp, 8, 3);
  Trajectory s = savgol_filter_points(square, 8, 3);
  ASSERT_EQ(r.size(), n);
  // Only here does the window, i - 3 to i + 4, lie wholly inside the data: 0 to 7 for i = 3, 6 to
  // 13 for i = 9. The even window has its centre half a step late, so the square at i = 3 gives
  // 3.5 squared, 12.25.
  for (size_t i = 3; i <= n - 5; ++i) {
    EXPECT_NEAR(r[i].x, i + 0.5, 1e-9) << i;
    EXPECT_NEAR(s[i].x, (i + 0.5) * (i + 0.5), 1e-9) << i;
  }
  for (const auto& p : r) EXPECT_NEAR(p.y, 1.0, 1e-12);  // a constant, ends included
  EXPECT_EQ(savgol_filter_points(line_x({1, 2, 3}), 8, 3).size(), 3u);
  EXPECT_THROW(savgol_filter_points(ramp, 3, 3), ValueError);
}

TEST(TrajectoryProcessing, Simplification) {
  expect_points(simplify_gesture({{0, 0}, {1, 1}, {2, 0}}, 0.01), {{0, 0}, {1, 1}, {2, 0}});
  expect_points(simplify_gesture({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0.01), {{0, 0}, {3, 3}});
  // With both ends on the same spot, the turning point is dropped although it lies 1 away, far
  // over the tolerance.
  expect_points(simplify_gesture({{0, 0}, {1, 0}, {0, 0}}, 0.01), {{0, 0}, {0, 0}});
  expect_points(simplify_gesture({{0, 0}, {1, 0.01}, {2, 0}}, 0.01), {{0, 0}, {2, 0}});  // equal does not split
  expect_points(simplify_gesture({{0, 0}, {5, 5}}, 0.01), {{0, 0}, {5, 5}});
  EXPECT_TRUE(simplify_gesture({}, 0.01).empty());
  // The earliest of equally distant points splits.
  expect_points(simplify_gesture({{0, 0}, {1, 1}, {2, 1}, {3, 0}}, 0.01), {{0, 0}, {1, 1}, {2, 1}, {3, 0}});
}

TEST(TrajectoryProcessing, MovingAverage) {
  auto [x, y] = smooth_gesture(line_x({2, 4, 6}), 2);
  EXPECT_EQ(x, (std::vector<double>{1, 3, 5}));
  EXPECT_EQ(y, (std::vector<double>{0, 0, 0}));
  // An input shorter than the window yields as many values as the window has: 4 / 4 = 1, then (4 +
  // 8) / 4 = 3 three times.
  auto [x4, y4] = smooth_gesture(line_x({4, 8}), 4);
  EXPECT_EQ(x4, (std::vector<double>{1, 3, 3, 3}));
}

LandmarkHistory still_history() {
  LandmarkHistory h;
  for (int id : {11, 15, 16}) h[id] = Trajectory(25, cv::Point2d(100.0 + id, 200.0));
  h[13] = Trajectory(25, cv::Point2d(0, 0));  // never found
  return h;
}

TEST(TrajectoryProcessing, SelectionAndPipeline) {
  auto [selected, normalised] = select_landmarks(still_history());
  EXPECT_TRUE(selected.empty());
  EXPECT_EQ(normalised.size(), 4u);
  // An explicit set of ids is processed even though nothing moves; each still landmark shrinks to
  // two points at the origin.
  auto processed = process_landmarks(still_history(), std::set<int>{11, 13, 15, 16});
  ASSERT_EQ(processed.size(), 4u);
  for (const auto& [id, t] : processed) expect_points(t, {{0, 0}, {0, 0}});
  EXPECT_EQ(process_landmarks(still_history(), std::set<int>{11, 15}, std::set<int>{15}).size(), 1u);
  EXPECT_TRUE(process_landmarks(LandmarkHistory{}).empty());
  EXPECT_THROW(process_landmarks(still_history(), std::set<int>{27}), KeyError);

  // One wrist waves; everything is on the wrist's scale.
  LandmarkHistory h = still_history();
  // y runs from 200 to 440, and its extent of 240 outdoes the 80 that x can span at most; the mean
  // is 320, so the ends land at 120 / 240 = 0.5 either side of zero.
  for (size_t i = 0; i < 25; ++i) h[16][i] = cv::Point2d(300 + 40 * std::sin(i * 0.5), 200 + 10.0 * i);
  h[13] = Trajectory(25, cv::Point2d(50, 50));
  auto [moving, scaled] = select_landmarks(h);
  EXPECT_EQ(moving, std::set<int>{16});
  double span = 0;
  for (const auto& p : scaled[16]) span = std::max(span, std::fabs(p.y));
  EXPECT_NEAR(span, 0.5, 1e-12);  // 240 of extent on the 240 scale, centred
  auto waved = process_landmarks(h);
  ASSERT_EQ(waved.size(), 1u);
  EXPECT_GT(waved[16].size(), 2u);
  EXPECT_LE(waved[16].size(), 25u);
}

// ---- dynamic time warping ----

Trajectory random_series(std::mt19937& rng, size_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Trajectory t;
  for (size_t i = 0; i < n; ++i) t.emplace_back(u(rng), u(rng));
  return t;
}

TEST(FastDtw, AgreesWithFullDtwWhereTheWindowCoversEverything) {
  // Up to 5 points the coarse series have at most 2 points, are warped
  // exactly, and their path widened by the radius covers every cell: both
  // must give the very same distance and path.
  std::mt19937 rng(7);
  for (size_t n = 1; n <= 5; ++n) {
    for (size_t m = 1; m <= 5; ++m) {
      Trajectory x = random_series(rng, n), y = random_series(rng, m);
      DtwResult full = dtw(x, y), fast = fastdtw(x, y, 1);
      EXPECT_EQ(fast.distance, full.distance) << n << "x" << m;
      EXPECT_EQ(fast.path, full.path) << n << "x" << m;
    }
  }
  // A hand-worked case: (0,0) (1,0) (2,0) against (0,0) (2,0) costs 0 + 1 + 0.
  DtwResult r = fastdtw(line_x({0, 1, 2}), line_x({0, 2}), 1);
  EXPECT_EQ(r.distance, 1.0);
  EXPECT_EQ(r.path, (WarpPath{{0, 0}, {1, 1}, {2, 1}}));  // of equal costs the earlier candidate wins
}

TEST(FastDtw, NeverBelowTheExactDistanceOnLongerSeries) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    Trajectory x = random_series(rng, 8 + round % 20), y = random_series(rng, 5 + round % 17);
    const double exact = dtw(x, y).distance, fast = fastdtw(x, y, 1).distance;
    // The windowed path is one the full search also weighs, so it can't cost less; the margin only
    // absorbs rounding.
    EXPECT_GE(fast, exact - 1e-12);
    const DtwResult path = fastdtw(x, y, 1);
    EXPECT_EQ(path.path.front(), (std::pair<size_t, size_t>{0, 0}));
    EXPECT_EQ(path.path.back(), (std::pair<size_t, size_t>{x.size() - 1, y.size() - 1}));
  }
  Trajectory same = random_series(rng, 25);
  EXPECT_EQ(fastdtw(same, same, 1).distance, 0.0);
}

TEST(FastDtw, PointsFarBeyondEveryCoordinateGiveAnInfiniteDistanceNotAFailure) {
  // A recording may hold any finite number: distances beyond the doubles are
  // infinite, which matches nothing, and the path still runs through the window.
  std::mt19937 rng(13);
  for (size_t n : {size_t{2}, size_t{12}, size_t{25}}) {
    Trajectory far = random_series(rng, n);
    far[n / 2] = {1e308, -10};
    // For n = 2 both assignments hit index 1 and this one stands. A warping path must pair the two
    // last points, so the huge end point can't be avoided.
    far.back() = {-1e308, 1e308};
    const Trajectory live = random_series(rng, 25);
    for (const DtwResult& r : {dtw(live, far), fastdtw(live, far, 1), fastdtw(far, live, 1)}) {
      EXPECT_EQ(r.distance, std::numeric_limits<double>::infinity()) << n;
      ASSERT_FALSE(r.path.empty());
      EXPECT_EQ(r.path.front(), (std::pair<size_t, size_t>{0, 0}));
    }
  }
}

// Histories and results computed by another program (NumPy and SciPy, the
// script beside the fixture), so a recording made elsewhere still matches the
// trajectories this detector makes: the whole pipeline in sequence, shared
// scale, sigma 2, the even window of 8, simplification included.
TEST(TrajectoryProcessing, ThePipelineAgreesWithAnIndependentComputation) {
  const Json cases = read_json_file(std::string(CORVANE_TEST_DATA) + "/gesture_pipeline/pipeline.json");
  ASSERT_EQ(cases.size(), 3u);
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    LandmarkHistory history;
    std::set<int> all;
    for (const auto& [id, points] : c["history"].items()) {
      Trajectory t;
      for (const Json& p : points) t.emplace_back(p[0].get<double>(), p[1].get<double>());
      history.emplace(std::stoi(id), std::move(t));
      // Every id is requested, so landmarks that selection would pass over are compared as well.
      all.insert(std::stoi(id));
    }
    EXPECT_EQ(select_landmarks(history).first, c["selected"].get<std::set<int>>());
    const auto processed = process_landmarks(history, all);
    ASSERT_EQ(processed.size(), c["processed"].size());
    for (const auto& [id, points] : c["processed"].items()) {
      SCOPED_TRACE(id);
      // With equal counts, finding each expected id here means the two id sets match; at() throws
      // on one that is absent.
      const Trajectory& got = processed.at(std::stoi(id));
      ASSERT_EQ(got.size(), points.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, points[i][0].get<double>(), 1e-9) << i;
        EXPECT_NEAR(got[i].y, points[i][1].get<double>(), 1e-9) << i;
      }
    }
  }
}

}  // namespace
}  // namespace corvane
