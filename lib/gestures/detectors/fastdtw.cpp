#include "lib/gestures/detectors/fastdtw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/common/errors.h"

namespace corvane {
namespace {

double euclidean(const cv::Point2d& a, const cv::Point2d& b) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// The cells of each row that the warping may visit: columns lo..hi
// (inclusive); an empty row has lo > hi.
struct Span {
  long lo = 0, hi = -1;
};

// DTW restricted to `rows` (one span per element of x). Cells are visited row
// by row, columns ascending; of equal predecessors the first of (i-1, j),
// (i, j-1), (i-1, j-1) is taken, as the published algorithm does.
DtwResult warp(const Trajectory& x, const Trajectory& y, const std::vector<Span>& rows) {
  const size_t n = x.size(), m = y.size();
  if (n == 0 || m == 0) throw ValueError("dynamic time warping needs two non-empty series");
  constexpr double INF = std::numeric_limits<double>::infinity();
  // A cell that no path reaches keeps from = UNREACHED. Costs may be
  // infinite (points far beyond every real coordinate): such a cell is still
  // reached, so the path always runs through cells of the window.
  constexpr signed char UNREACHED = -1, START = 3;
  struct Entry {
    double cost = INF;
    signed char from = UNREACHED;  // 0: (i-1, j), 1: (i, j-1), 2: (i-1, j-1)
  };
  // Row r of the table is x index r - 1 (row 0 is the start); each row keeps
  // only its span, shifted by one column for the start column.
  std::vector<Span> span(n + 1);
  std::vector<size_t> offset(n + 2, 0);
  span[0] = Span{0, 0};
  for (size_t i = 1; i <= n; ++i) span[i] = Span{rows[i - 1].lo + 1, rows[i - 1].hi + 1};
  for (size_t i = 0; i <= n; ++i)
    offset[i + 1] = offset[i] + static_cast<size_t>(std::max(0L, span[i].hi - span[i].lo + 1));
  std::vector<Entry> d(offset[n + 1]);
  auto at = [&](size_t i, long j) -> const Entry* {
    if (j < span[i].lo || j > span[i].hi) return nullptr;
    return &d[offset[i] + static_cast<size_t>(j - span[i].lo)];
  };
  d[0] = Entry{0.0, START};
  for (size_t i = 1; i <= n; ++i) {
    for (long j = span[i].lo; j <= span[i].hi; ++j) {
      const double cost = euclidean(x[i - 1], y[static_cast<size_t>(j - 1)]);
      const Entry* before[3] = {at(i - 1, j), at(i, j - 1), at(i - 1, j - 1)};
      Entry best;
      for (signed char k = 0; k < 3; ++k) {
        const Entry* p = before[k];
        if (p == nullptr || p->from == UNREACHED) continue;
        if (best.from == UNREACHED || p->cost + cost < best.cost) best = Entry{p->cost + cost, k};
      }
      d[offset[i] + static_cast<size_t>(j - span[i].lo)] = best;
    }
  }
  const Entry* end = at(n, static_cast<long>(m));
  if (end == nullptr || end->from == UNREACHED) throw ValueError("the warping window does not reach the end of the series");
  DtwResult result;
  result.distance = end->cost;
  size_t i = n;
  long j = static_cast<long>(m);
  while (!(i == 0 && j == 0)) {
    result.path.emplace_back(i - 1, static_cast<size_t>(j - 1));
    const unsigned char from = at(i, j)->from;
    if (from != 1) --i;
    if (from != 0) --j;
  }
  std::reverse(result.path.begin(), result.path.end());
  return result;
}

Trajectory reduce_by_half(const Trajectory& x) {
  Trajectory out;
  out.reserve(x.size() / 2);
  for (size_t i = 0; i + 1 < x.size(); i += 2) out.push_back((x[i] + x[i + 1]) / 2.0);
  return out;
}

// The rows of the full-resolution window: the coarse path widened by `radius`
// cells each way, each coarse cell standing for its 2 x 2 fine cells. Each
// row is scanned from the first column of the row before and keeps the first
// run of window cells it meets, as the published algorithm builds it.
std::vector<Span> expand_window(const WarpPath& path, size_t len_x, size_t len_y, int radius) {
  const long rows = static_cast<long>((len_x + 1) / 2);
  const long cols = static_cast<long>((len_y + 1) / 2);
  std::vector<char> widened(static_cast<size_t>(rows * cols), 0);
  for (const auto& [pi, pj] : path) {
    for (long a = -radius; a <= radius; ++a) {
      const long ci = static_cast<long>(pi) + a;
      if (ci < 0 || ci >= rows) continue;
      for (long b = -radius; b <= radius; ++b) {
        const long cj = static_cast<long>(pj) + b;
        if (cj >= 0 && cj < cols) widened[static_cast<size_t>(ci * cols + cj)] = 1;
      }
    }
  }
  auto in_window = [&](long i, long j) { return widened[static_cast<size_t>((i / 2) * cols + j / 2)] != 0; };
  std::vector<Span> out(len_x);
  long start_j = 0;
  for (long i = 0; i < static_cast<long>(len_x); ++i) {
    Span s;
    bool found = false;
    for (long j = start_j; j < static_cast<long>(len_y); ++j) {
      if (in_window(i, j)) {
        if (!found) s.lo = j;
        found = true;
        s.hi = j;
      } else if (found) {
        break;
      }
    }
    if (found) {
      start_j = s.lo;
    } else {
      s = Span{};
    }
    out[static_cast<size_t>(i)] = s;
  }
  return out;
}

}  // namespace

DtwResult dtw(const Trajectory& x, const Trajectory& y) {
  return warp(x, y, std::vector<Span>(x.size(), Span{0, static_cast<long>(y.size()) - 1}));
}

DtwResult fastdtw(const Trajectory& x, const Trajectory& y, int radius) {
  const size_t min_time_size = static_cast<size_t>(radius) + 2;
  if (x.size() < min_time_size || y.size() < min_time_size) return dtw(x, y);
  const DtwResult coarse = fastdtw(reduce_by_half(x), reduce_by_half(y), radius);
  return warp(x, y, expand_window(coarse.path, x.size(), y.size(), radius));
}

}  // namespace corvane
