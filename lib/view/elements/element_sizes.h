#pragma once
// The bounds of the sizes a mode file gives a view element, checked when the
// mode loads. A skin is resized to its element's size (again whenever the size
// changes), so a side is kept to 2048 pixels: more than a 1080p view's width
// and height, and still a few milliseconds of resizing, where a radius of tens
// of thousands would resize a picture of billions of pixels.

#include <opencv2/imgproc.hpp>

#include "lib/common/range.h"

namespace corvane {

// A position in view pixels: far outside any view, and near enough to zero
// that a position plus any size or radius above still fits an int.
inline constexpr Range ELEMENT_POSITION = Range::closed(-1000000, 1000000);
inline constexpr Range ELEMENT_SIDE = Range::closed(1, 2048);
// A circle's radius: half a side.
inline constexpr Range ELEMENT_RADIUS = Range::closed(1, 1024);
// A line's thickness in pixels, within what OpenCV draws.
inline constexpr Range LINE_THICKNESS = Range::closed(1, 32767);
// A text's scale over the font's own size (about 22 pixels at 1).
inline constexpr Range TEXT_SCALE = Range::above_up_to(0, 100);

// The values of OpenCV's drawing enums: anything else fails only when drawn.
// A Hershey font, 16 added for italic; OpenCV refuses the rest as unknown.
inline constexpr int FONTS[] = {0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23};
inline constexpr const char* FONTS_TEXT = "from 0 to 7, or 16 to 23 (italic)";
inline constexpr int LINE_TYPES[] = {cv::LINE_4, cv::LINE_8, cv::LINE_AA};
inline constexpr const char* LINE_TYPES_TEXT = "4, 8 or 16 (anti-aliased)";

}  // namespace corvane
