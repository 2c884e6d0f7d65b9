#pragma once
// Trajectory processing for the gesture detector: which landmarks moved, one
// shared scale for all of them, Gaussian and Savitzky-Golay smoothing, and
// Ramer-Douglas-Peucker simplification. Plain functions of their arguments.

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "lib/gestures/base/recorded_gesture.h"

namespace corvane {

// Landmark id to its trajectory.
using LandmarkHistory = std::map<int, Trajectory>;

// The full pipeline: select the moving landmarks, add `include_landmarks`,
// remove `exclude_landmarks`, then per landmark a Gaussian filter (sigma 2),
// centring, a Savitzky-Golay filter (8, 3) and simplification (0.01).
// KeyError for an included id that the history lacks.
std::map<int, Trajectory> process_landmarks(const LandmarkHistory& landmark_history,
                                            const std::optional<std::set<int>>& include_landmarks = std::nullopt,
                                            const std::optional<std::set<int>>& exclude_landmarks = std::nullopt);

// The ids whose normalised, Laplacian-smoothed trajectory varies by more than
// 0.02 on either axis, and the normalised trajectories of all ids, on the
// scale of the largest single-axis extent of any landmark.
std::pair<std::set<int>, std::map<int, Trajectory>> select_landmarks(const LandmarkHistory& landmark_history);

// The trajectory minus its mean point, divided by `axis_length` (when given
// and not 0) or by its larger axis extent (1 when that is 0).
Trajectory normalize_gesture(const Trajectory& gesture, std::optional<double> axis_length = std::nullopt);

// Each inner point the mean of itself and its neighbours; the ends the mean of
// themselves and their one neighbour. IndexError for fewer than 2 points.
Trajectory laplacian_smoothing(const Trajectory& tracking_points);

// Same-length convolution of each axis with a 7-value Gaussian kernel (m = -3..3);
// values beyond the ends count as 0. A trajectory of fewer than 7 points comes
// back with 7.
Trajectory gaussian_filter(const Trajectory& points, double sigma = 1.0);

// Savitzky-Golay smoothing of each axis: the value at the window's centre of
// the least-squares polynomial of degree `polyorder` through the window
// i - (w-1)/2 .. i + w/2; the ends repeat the first and last values.
// ValueError unless polyorder < window_length.
Trajectory savgol_filter_points(const Trajectory& points, int window_length, int polyorder);

// The Savitzky-Golay weights of a window (on offsets -(w-1)/2 .. w/2).
std::vector<double> savgol_coefficients(int window_length, int polyorder);

// Ramer-Douglas-Peucker over the points start..end (inclusive).
Trajectory simplify_gesture(const Trajectory& points, double tolerance, std::optional<size_t> start = std::nullopt,
                            std::optional<size_t> end = std::nullopt);

// Moving average of width `window_size` of each axis (same-length
// convolution); the smoothed x values and the smoothed y values.
std::pair<std::vector<double>, std::vector<double>> smooth_gesture(const Trajectory& tracking_points,
                                                                   int window_size = 2);

// Same-length convolution: of the full convolution of `a` and `v`, the
// max(n, k) values that begin at index (min(n, k) - 1) / 2.
std::vector<double> convolve_same(const std::vector<double>& a, const std::vector<double>& v);

}  // namespace corvane
