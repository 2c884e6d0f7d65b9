/*
 * Turns raw landmark paths into short, smoothed polylines on one common scale. process_landmarks
 * drives the work: select_landmarks normalises the paths and picks those that move, then each
 * picked path goes through gaussian_filter, a recentring, savgol_filter_points and
 * simplify_gesture. The filters work on one axis at a time, so points are split by column and
 * joined again afterwards. No function keeps state between calls.
 */
#include "lib/gestures/detectors/utils.h"

#include <algorithm>
#include <cmath>

#include "lib/common/errors.h"

namespace corvane {
namespace {

std::vector<double> column(const Trajectory& t, int axis) {
  std::vector<double> out;
  out.reserve(t.size());
  for (const auto& p : t) out.push_back(axis == 0 ? p.x : p.y);
  return out;
}

Trajectory from_columns(const std::vector<double>& xs, const std::vector<double>& ys) {
  Trajectory out;
  out.reserve(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) out.emplace_back(xs[i], ys[i]);
  return out;
}

// The empty test must come first, since minmax_element would return an end iterator that may not
// be dereferenced. Through axis_length_of, select_landmarks therefore throws for an empty
// trajectory.
double extent(const std::vector<double>& v) {
  if (v.empty()) throw ValueError("zero-size array to reduction operation which has no identity");
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return *hi - *lo;
}

double mean(const std::vector<double>& v) {
  double sum = 0.0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

double population_variance(const std::vector<double>& v) {
  const double m = mean(v);
  double sum = 0.0;
  for (double x : v) sum += (x - m) * (x - m);
  return sum / static_cast<double>(v.size());
}

cv::Point2d mean_point(const Trajectory& t) {
  double sx = 0.0, sy = 0.0;
  for (const auto& p : t) {
    sx += p.x;
    sy += p.y;
  }
  const double n = static_cast<double>(t.size());
  return {sx / n, sy / n};
}

// The larger axis extent, or 1 when the trajectory does not move.
double axis_length_of(const Trajectory& t) {
  const double length = std::max(extent(column(t, 0)), extent(column(t, 1)));
  return length == 0.0 ? 1.0 : length;
}

// Solves the small dense system m z = b (partial pivoting).
std::vector<double> solve(std::vector<std::vector<double>> m, std::vector<double> b) {
  const size_t n = b.size();
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    // Taking the largest remaining entry as pivot keeps the factors f at 1 or below in size, which
    // limits rounding error. The test for 0.0 then fires only when the whole rest of the column is
    // 0.
    for (size_t r = col + 1; r < n; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    std::swap(m[col], m[pivot]);
    std::swap(b[col], b[pivot]);
    if (m[col][col] == 0.0) throw ValueError("singular Savitzky-Golay system");
    for (size_t r = col + 1; r < n; ++r) {
      const double f = m[r][col] / m[col][col];
      for (size_t c = col; c < n; ++c) m[r][c] -= f * m[col][c];
      b[r] -= f * b[col];
    }
  }
  std::vector<double> z(n);
  for (size_t i = n; i-- > 0;) {
    double s = b[i];
    for (size_t c = i + 1; c < n; ++c) s -= m[i][c] * z[c];
    z[i] = s / m[i][i];
  }
  return z;
}

}  // namespace

std::vector<double> convolve_same(const std::vector<double>& a, const std::vector<double>& v) {
  if (a.empty()) throw ValueError("a cannot be empty");
  if (v.empty()) throw ValueError("v cannot be empty");
  const size_t n = a.size(), k = v.size();
  std::vector<double> full(n + k - 1, 0.0);
  for (size_t t = 0; t < full.size(); ++t) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
      // t < i is tested first because t - i is unsigned and would wrap round.
      if (t < i || t - i >= k) continue;
      sum += a[i] * v[t - i];
    }
    full[t] = sum;
  }
  // With 10 values and a kernel of 7, full has 16 entries and those at 3..12 are kept, so the
  // kernel sits centred on each value. With 4 values the kernel is the longer side: full has 10
  // entries, first is 1 and 7 values come back.
  const size_t first = (std::min(n, k) - 1) / 2;
  return std::vector<double>(full.begin() + static_cast<long>(first),
                             full.begin() + static_cast<long>(first + std::max(n, k)));
}

Trajectory normalize_gesture(const Trajectory& gesture, std::optional<double> axis_length) {
  const double length = (axis_length && *axis_length != 0.0) ? *axis_length : axis_length_of(gesture);
  const cv::Point2d centre = mean_point(gesture);
  Trajectory out;
  out.reserve(gesture.size());
  for (const auto& p : gesture) out.emplace_back((p.x - centre.x) / length, (p.y - centre.y) / length);
  return out;
}

Trajectory laplacian_smoothing(const Trajectory& p) {
  const size_t n = p.size();
  if (n < 2) throw IndexError("index 1 is out of bounds for axis 0 with size " + std::to_string(n));
  Trajectory out(n);
  // Reads go to p and writes to out, so a smoothed point does not feed into its neighbour. With 2
  // points the loop is skipped and both ends get the same mean.
  for (size_t i = 1; i + 1 < n; ++i) out[i] = (p[i - 1] + p[i] + p[i + 1]) / 3.0;
  out[0] = (p[0] + p[1]) / 2.0;
  out[n - 1] = (p[n - 1] + p[n - 2]) / 2.0;
  return out;
}

Trajectory gaussian_filter(const Trajectory& points, double sigma) {
  std::vector<double> kernel;
  double total = 0.0;
  for (int m = -3; m <= 3; ++m) {
    kernel.push_back(std::exp(-static_cast<double>(m * m) / (2.0 * sigma * sigma)));
    total += kernel.back();
  }
  // Weights that sum to 1 keep inner values at their level. Near the ends part of the kernel falls
  // on zeros: with sigma 2 the first value of a constant path shrinks to about 0.61 of its size,
  // so a path should be centred on 0 first, as normalize_gesture does.
  for (double& g : kernel) g /= total;
  return from_columns(convolve_same(column(points, 0), kernel), convolve_same(column(points, 1), kernel));
}

std::vector<double> savgol_coefficients(int window_length, int polyorder) {
  if (polyorder >= window_length) throw ValueError("polyorder must be less than window_length.");
  if (polyorder < 0) throw ValueError("polyorder must be 0 or more.");
  const int first = -((window_length - 1) / 2);
  // An even window has no middle sample. For length 8 the offsets run -3..4 and the centre is 0.5,
  // so u takes -3.5..3.5 and the fitted value lies halfway between two samples.
  const double centre = (first + (first + window_length - 1)) / 2.0;
  const size_t terms = static_cast<size_t>(polyorder) + 1;
  // Normal equations of the fit around the window's centre; the weights give
  // the fitted value there.
  std::vector<std::vector<double>> a(static_cast<size_t>(window_length), std::vector<double>(terms));
  for (int j = 0; j < window_length; ++j) {
    const double u = (first + j) - centre;
    double power = 1.0;
    for (size_t k = 0; k < terms; ++k, power *= u) a[static_cast<size_t>(j)][k] = power;
  }
  std::vector<std::vector<double>> ata(terms, std::vector<double>(terms, 0.0));
  for (size_t r = 0; r < terms; ++r)
    for (size_t c = 0; c < terms; ++c)
      for (const auto& row : a) ata[r][c] += row[r] * row[c];
  // At u = 0 the fitted polynomial equals its constant term, so only the first row of the inverse
  // of ata is needed. As ata is symmetric, solving against (1, 0, ...) yields that row.
  std::vector<double> e0(terms, 0.0);
  e0[0] = 1.0;
  const std::vector<double> z = solve(ata, e0);
  std::vector<double> weights;
  for (const auto& row : a) {
    double w = 0.0;
    for (size_t k = 0; k < terms; ++k) w += row[k] * z[k];
    weights.push_back(w);
  }
  return weights;
}

Trajectory savgol_filter_points(const Trajectory& points, int window_length, int polyorder) {
  const std::vector<double> weights = savgol_coefficients(window_length, polyorder);
  const long first = -((window_length - 1) / 2);
  const long n = static_cast<long>(points.size());
  auto filter = [&](const std::vector<double>& v) {
    std::vector<double> out(v.size());
    for (long i = 0; i < n; ++i) {
      double sum = 0.0;
      for (long j = 0; j < window_length; ++j) {
        // For window 8 and i = 0 the positions -3..4 become 0, 0, 0, 0, 1, 2, 3, 4.
        const long at = std::clamp(i + first + j, 0L, n - 1);  // the ends repeat
        sum += weights[static_cast<size_t>(j)] * v[static_cast<size_t>(at)];
      }
      out[static_cast<size_t>(i)] = sum;
    }
    return out;
  };
  return from_columns(filter(column(points, 0)), filter(column(points, 1)));
}

Trajectory simplify_gesture(const Trajectory& points, double tolerance, std::optional<size_t> start_at,
                            std::optional<size_t> end_at) {
  if (points.empty()) return {};
  const size_t start = start_at.value_or(0);
  const size_t end = end_at.value_or(points.size() - 1);
  if (end >= points.size() || start > end + 1) throw IndexError("simplification range outside the points");
  if (end <= start + 1) return Trajectory(points.begin() + static_cast<long>(start), points.begin() + static_cast<long>(end) + 1);
  const cv::Point2d chord = points[end] - points[start];
  const double length = std::sqrt(chord.x * chord.x + chord.y * chord.y);
  double d_max = 0.0;
  size_t split = start;
  for (size_t i = start + 1; i < end; ++i) {
    const cv::Point2d r = points[i] - points[start];
    // The cross product of chord and r over the chord's length is the distance from the chord's
    // line. For (0,0), (1,1), (2,0) it is |2*1 - 0*1| / 2 = 1, so with tolerance 0.01 the middle
    // point becomes the split.
    const double d = length == 0.0 ? 0.0 : std::fabs(chord.x * r.y - chord.y * r.x) / length;
    if (d > d_max) {
      d_max = d;
      split = i;
    }
  }
  if (d_max > tolerance) {
    Trajectory out = simplify_gesture(points, tolerance, start, split);
    // The split point ends the left part and begins the right one, so one copy is dropped. It lies
    // strictly between start and end, so both recursive ranges are shorter and the recursion ends.
    out.pop_back();
    Trajectory right = simplify_gesture(points, tolerance, split, end);
    out.insert(out.end(), right.begin(), right.end());
    return out;
  }
  return {points[start], points[end]};
}

std::pair<std::vector<double>, std::vector<double>> smooth_gesture(const Trajectory& tracking_points,
                                                                   int window_size) {
  // With width 2 the average looks backwards: 4, 6, 8 give 2, 5, 7, the first being halved because
  // the absent neighbour counts as 0.
  const std::vector<double> kernel(static_cast<size_t>(window_size), 1.0 / window_size);
  return {convolve_same(column(tracking_points, 0), kernel), convolve_same(column(tracking_points, 1), kernel)};
}

std::pair<std::set<int>, std::map<int, Trajectory>> select_landmarks(const LandmarkHistory& landmark_history) {
  // The shared scale must be known before a path is normalised, hence two passes. It is not 0 once
  // the history has an entry, so normalize_gesture uses it instead of the path's own extent.
  double max_axis_length = 0.0;
  for (const auto& [id, trajectory] : landmark_history) {
    const double length = axis_length_of(trajectory);
    if (length > max_axis_length) max_axis_length = length;
  }
  std::set<int> good;
  std::map<int, Trajectory> normalised;
  for (const auto& [id, trajectory] : landmark_history) {
    Trajectory n = normalize_gesture(trajectory, max_axis_length);
    const Trajectory smoothed = laplacian_smoothing(n);
    // The smoothed copy only decides; the unsmoothed path is returned. Values spread evenly over a
    // range e have a variance near e*e/12, so a range of 0.5 gives about 0.0208 and passes, while
    // 0.4 gives about 0.0133 and does not.
    if (population_variance(column(smoothed, 0)) > 0.02 || population_variance(column(smoothed, 1)) > 0.02)
      good.insert(id);
    normalised.emplace(id, std::move(n));
  }
  return {good, normalised};
}

std::map<int, Trajectory> process_landmarks(const LandmarkHistory& landmark_history,
                                            const std::optional<std::set<int>>& include_landmarks,
                                            const std::optional<std::set<int>>& exclude_landmarks) {
  auto [selected, normalised] = select_landmarks(landmark_history);
  if (include_landmarks) selected.insert(include_landmarks->begin(), include_landmarks->end());
  // Exclusion comes after inclusion, so an id in both sets is removed.
  if (exclude_landmarks)
    for (int id : *exclude_landmarks) selected.erase(id);
  std::map<int, Trajectory> simplified;
  for (int id : selected) {
    auto it = normalised.find(id);
    if (it == normalised.end()) throw KeyError(std::to_string(id));
    Trajectory filtered = gaussian_filter(it->second, 2.0);
    const cv::Point2d centre = mean_point(filtered);
    // The zeros that the Gaussian step assumes beyond the ends can shift the mean, so the path is
    // centred again.
    for (auto& p : filtered) p -= centre;
    simplified.emplace(id, simplify_gesture(savgol_filter_points(filtered, 8, 3), 0.01));
  }
  return simplified;
}

}  // namespace corvane
