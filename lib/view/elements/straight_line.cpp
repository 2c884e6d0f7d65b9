#include "lib/view/elements/straight_line.h"

#include <opencv2/imgproc.hpp>

#include <string>

#include "lib/common/errors.h"

namespace corvane {

StraightLineElement::StraightLineElement(cv::Point start, cv::Point end, int thickness, cv::Scalar color)
    : ViewElement(0, 0), start(start), end(end), thickness(thickness), color(color) {
  if (thickness < 1) throw ValueError("A straight line's thickness must be 1 or more, not " + std::to_string(thickness));
}

void StraightLineElement::update(cv::Mat& frame) { cv::line(frame, start, end, color, thickness); }

}  // namespace corvane
