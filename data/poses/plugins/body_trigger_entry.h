#pragma once
// Entry keys shared by the body-trigger poses, read and checked when the mode
// loads; messages name the pose and the key.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "lib/gestures/base/entry_reader.h"

namespace corvane::plugins {

// Two finite numbers [x, y] (frame pixels).
cv::Point2d read_pixel_pair(const EntryReader& entry, const char* key);
// A body point name, or a non-empty list of them.
std::vector<std::string> read_point_names(const EntryReader& entry, const char* key);
// Three integers 0..255 in blue-green-red order.
cv::Scalar read_colour(const EntryReader& entry, const char* key);

}  // namespace corvane::plugins
