/*
 * Draws the outline from the element's current corner and both red marks from one copy of the
 * point, so dot and line end agree even if the owner moves it meanwhile.
 */
#include "lib/view/elements/joystick_box.h"

#include <opencv2/imgproc.hpp>

namespace corvane {

namespace {
const cv::Scalar RED(0, 0, 255);
}

JoystickBox::JoystickBox(int x, int y, Options o) : JoystickArea(x, y, o.width, o.height), color_(o.color) {}

void JoystickBox::update(cv::Mat& frame) {
  const cv::Point corner(x(), y()), point = this->point();
  cv::rectangle(frame, corner, corner + cv::Point(width(), height()), color_, 2, cv::LINE_8);
  cv::circle(frame, point, 5, RED, cv::FILLED, cv::LINE_8);
  cv::line(frame, center(), point, RED, 2, cv::LINE_8);
}

}  // namespace corvane
