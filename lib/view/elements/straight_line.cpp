#include "lib/view/elements/straight_line.h"

#include <opencv2/imgproc.hpp>

#include <string>

#include "lib/common/errors.h"

namespace corvane {

StraightLineElement::StraightLineElement(cv::Point start, cv::Point end, int thickness, cv::Scalar color)
    : ViewElement(0, 0), start(start), end(end), thickness(thickness), color(color) {
  // The drawing takes 1 to 32767 pixels; beyond that it would fail on every frame.
  if (thickness < 1 || thickness > MAX_THICKNESS) {
    throw ValueError("A straight line's thickness must be from 1 to " + std::to_string(MAX_THICKNESS) + ", not " +
                     std::to_string(thickness));
  }
}

void StraightLineElement::update(cv::Mat& frame) { cv::line(frame, start, end, color, thickness); }

}  // namespace corvane
