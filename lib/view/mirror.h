#pragma once
// The view's picture mirrored left to right, as the user sees themself.

#include <opencv2/core.hpp>

namespace corvane {

// `picture` mirrored left to right into `out` (which is reallocated unless it
// already has the picture's size and type). Any type and any layout of rows;
// 8-bit 3-channel pictures, the camera's, are mirrored five pixels at a time
// where the processor can shuffle bytes (SSSE3), about four times faster than
// cv::flip does them. `out` must not share pixels with `picture`.
void mirror_left_right(const cv::Mat& picture, cv::Mat& out);

}  // namespace corvane
