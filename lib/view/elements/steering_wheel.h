#pragma once
// A steering wheel over the camera picture: a blue circle and one green
// spoke from its centre to its rim, turned to `angle` degrees (0 right, 90
// down, 270 straight up; rows grow downwards, so angles turn clockwise on
// screen). The hand-steering pose sets the angle; the view draws it.

#include <opencv2/core.hpp>

#include <atomic>

#include "lib/view/elements/view_element.h"

namespace corvane {

class SteeringWheelElement : public ViewElement {
 public:
  static constexpr int RADIUS = 40;

  // (x, y) is the wheel's centre in view pixels.
  explicit SteeringWheelElement(int x = 600, int y = 400) : ViewElement(x, y) {}

  int radius() const { return radius_.load(); }
  void set_radius(int value) { radius_.store(value); }
  // Any number of degrees; written by actions, read by the view.
  double angle() const { return angle_.load(); }
  void set_angle(double degrees) { angle_.store(degrees); }

  // The spoke's end: centre + radius (cos, sin) of the angle, each coordinate
  // truncated toward zero.
  static cv::Point spoke_end(cv::Point centre, int radius, double degrees);

  void update(cv::Mat& frame) override;

 private:
  std::atomic<int> radius_{RADIUS};
  std::atomic<double> angle_{0.0};
};

}  // namespace corvane
