/*
 * Keeps a rectangle, its centre and a freely set point. Moving the rectangle recomputes the centre
 * under the mutex but leaves the point where it was.
 */
#include "lib/view/elements/joystick_area.h"

#include <utility>

#include "lib/common/arith.h"

namespace corvane {

JoystickArea::JoystickArea(int x, int y, int width, int height) : ViewElement(x, y), width_(width), height_(height) {
  recentre();
  point_ = center_;
}

void JoystickArea::recentre() {
  std::lock_guard lock(mu_);
  // Odd sizes round down: x = 10 with width 101 gives a centre at 60.
  center_ = {x_.load() + floor_div(width_, 2), y_.load() + floor_div(height_, 2)};
}

void JoystickArea::set_x(int value) {
  // The base must store the position first, because recentre() reads x_.
  ViewElement::set_x(value);
  recentre();
}

void JoystickArea::set_y(int value) {
  ViewElement::set_y(value);
  recentre();
}

cv::Point JoystickArea::center() const {
  std::lock_guard lock(mu_);
  return center_;
}

cv::Point JoystickArea::point() const {
  std::lock_guard lock(mu_);
  return point_;
}

void JoystickArea::set_point(cv::Point point) {
  std::lock_guard lock(mu_);
  point_ = point;
}

void JoystickArea::update_bounds(const Point& landmark) {
  set_point({truncate_pixel(landmark[0]), truncate_pixel(landmark[1])});
}

bool JoystickArea::contains(double px, double py) const {
  const double left = x(), top = y();
  // All four edges count as inside: with x = 10 and width 100, both 10 and 110 are accepted.
  return left <= px && px <= left + width_ && top <= py && py <= top + height_;
}

bool JoystickArea::contains(cv::Point point) { return std::as_const(*this).contains(point.x, point.y); }

}  // namespace corvane
