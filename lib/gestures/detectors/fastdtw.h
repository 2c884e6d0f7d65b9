#pragma once
// Dynamic time warping between two trajectories with Euclidean point
// distance: the exact distance over the full cost matrix, and FastDTW, its
// linear-time approximation (coarsen by halves, warp, project the path back
// with a `radius` margin, refine inside that window).

#include <utility>
#include <vector>

#include "lib/gestures/base/recorded_gesture.h"

namespace corvane {

using WarpPath = std::vector<std::pair<size_t, size_t>>;

struct DtwResult {
  double distance = 0.0;  // total cost of the warping path
  WarpPath path;
};

// DTW over every cell.
DtwResult dtw(const Trajectory& x, const Trajectory& y);

// FastDTW; series shorter than radius + 2 are measured exactly.
DtwResult fastdtw(const Trajectory& x, const Trajectory& y, int radius = 1);

}  // namespace corvane
