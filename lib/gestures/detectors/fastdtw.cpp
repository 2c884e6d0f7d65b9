#include "lib/gestures/detectors/fastdtw.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "lib/common/errors.h"

namespace corvane {
namespace {

using Cell = std::pair<long long, long long>;

double euclidean(const cv::Point2d& a, const cv::Point2d& b) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// DTW restricted to `window` (every cell when null). Cells are visited in
// the window's order; of equal predecessors the first of (i-1, j),
// (i, j-1), (i-1, j-1) is taken, as the published algorithm does.
DtwResult warp(const Trajectory& x, const Trajectory& y, const std::vector<Cell>* window) {
  const size_t n = x.size(), m = y.size();
  if (n == 0 || m == 0) throw ValueError("dynamic time warping needs two non-empty series");
  struct Entry {
    double cost = std::numeric_limits<double>::infinity();
    size_t pi = 0, pj = 0;
  };
  const size_t cols = m + 1;
  std::vector<Entry> d((n + 1) * cols);
  d[0].cost = 0.0;
  auto visit = [&](size_t i, size_t j) {  // 1-based
    const double cost = euclidean(x[i - 1], y[j - 1]);
    const Entry& up = d[(i - 1) * cols + j];
    const Entry& left = d[i * cols + (j - 1)];
    const Entry& diag = d[(i - 1) * cols + (j - 1)];
    Entry best{up.cost + cost, i - 1, j};
    if (left.cost + cost < best.cost) best = Entry{left.cost + cost, i, j - 1};
    if (diag.cost + cost < best.cost) best = Entry{diag.cost + cost, i - 1, j - 1};
    d[i * cols + j] = best;
  };
  if (window == nullptr) {
    for (size_t i = 1; i <= n; ++i)
      for (size_t j = 1; j <= m; ++j) visit(i, j);
  } else {
    for (const auto& [i, j] : *window) visit(static_cast<size_t>(i) + 1, static_cast<size_t>(j) + 1);
  }
  DtwResult result;
  result.distance = d[n * cols + m].cost;
  if (!std::isfinite(result.distance)) throw ValueError("the warping window does not reach the end of the series");
  size_t i = n, j = m;
  while (!(i == 0 && j == 0)) {
    result.path.emplace_back(i - 1, j - 1);
    const Entry& e = d[i * cols + j];
    i = e.pi;
    j = e.pj;
  }
  std::reverse(result.path.begin(), result.path.end());
  return result;
}

Trajectory reduce_by_half(const Trajectory& x) {
  Trajectory out;
  for (size_t i = 0; i + 1 < x.size(); i += 2) out.push_back((x[i] + x[i + 1]) / 2.0);
  return out;
}

// The cells of the full-resolution series that the coarse path, widened by
// `radius`, covers; row by row, each row one run of columns.
std::vector<Cell> expand_window(const WarpPath& path, size_t len_x, size_t len_y, int radius) {
  std::set<Cell> widened;
  for (const auto& [pi, pj] : path) {
    const auto i = static_cast<long long>(pi), j = static_cast<long long>(pj);
    for (long long a = -radius; a <= radius; ++a)
      for (long long b = -radius; b <= radius; ++b) widened.emplace(i + a, j + b);
  }
  std::set<Cell> cells;
  for (const auto& [i, j] : widened) {
    cells.emplace(i * 2, j * 2);
    cells.emplace(i * 2, j * 2 + 1);
    cells.emplace(i * 2 + 1, j * 2);
    cells.emplace(i * 2 + 1, j * 2 + 1);
  }
  std::vector<Cell> window;
  long long start_j = 0;
  for (long long i = 0; i < static_cast<long long>(len_x); ++i) {
    long long new_start_j = -1;
    for (long long j = start_j; j < static_cast<long long>(len_y); ++j) {
      if (cells.count({i, j})) {
        window.emplace_back(i, j);
        if (new_start_j < 0) new_start_j = j;
      } else if (new_start_j >= 0) {
        break;
      }
    }
    if (new_start_j >= 0) start_j = new_start_j;
  }
  return window;
}

}  // namespace

DtwResult dtw(const Trajectory& x, const Trajectory& y) { return warp(x, y, nullptr); }

DtwResult fastdtw(const Trajectory& x, const Trajectory& y, int radius) {
  const size_t min_time_size = static_cast<size_t>(radius) + 2;
  if (x.size() < min_time_size || y.size() < min_time_size) return dtw(x, y);
  const DtwResult coarse = fastdtw(reduce_by_half(x), reduce_by_half(y), radius);
  const std::vector<Cell> window = expand_window(coarse.path, x.size(), y.size(), radius);
  return warp(x, y, &window);
}

}  // namespace corvane
