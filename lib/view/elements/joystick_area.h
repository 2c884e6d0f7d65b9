#pragma once
// What the two on-screen joystick elements share: a rectangle of the view
// whose whole area, edges included, is the dead zone, its centre, and the
// tracked point that its owner hands over each frame.
//
// The owner writes the point from the frame loop or a worker, the view's
// dragging writes the corner, and the view reads everything while drawing:
// the centre and the point are pairs, each replaced whole under a small lock,
// so a draw never sees half of an update.

#include <opencv2/core.hpp>

#include <mutex>

#include "lib/modules/landmarks.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

class JoystickArea : public ViewElement {
 public:
  JoystickArea(int x, int y, int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  // Moving the corner moves the centre with it, not the point.
  void set_x(int value) override;
  void set_y(int value) override;

  // (x + width // 2, y + height // 2), by floor division.
  cv::Point center() const;
  // The tracked point; the centre until the owner sets one.
  cv::Point point() const;
  void set_point(cv::Point point);
  // The point's x and y truncated toward zero (further coordinates ignored).
  void update_bounds(const Point& landmark);

  // x <= px <= x + width and y <= py <= y + height: every edge is inside.
  bool contains(cv::Point point) override;
  bool contains(double px, double py) const;

 private:
  void recentre();

  const int width_;
  const int height_;
  mutable std::mutex mu_;
  cv::Point center_;
  cv::Point point_;
};

}  // namespace corvane
