#pragma once
// A rectangular joystick area on the view: its outline, a red dot at the
// tracked point and a red line from the area's centre to it. A mode attaches
// it to a pose through the entry's "view_element" object; the pose's owner
// hands it the point (update_bounds), and it can be dragged like any element.

#include <opencv2/core.hpp>

#include "lib/view/elements/joystick_area.h"

namespace corvane {

class JoystickBox : public JoystickArea {
 public:
  struct Options {
    int width = 100;
    int height = 100;
    cv::Scalar color{255, 0, 0};  // the outline (blue)
  };

  explicit JoystickBox(int x = 0, int y = 0) : JoystickBox(x, y, Options{}) {}
  JoystickBox(int x, int y, Options options);

  cv::Scalar color() const { return color_; }

  // The outline (thickness 2), then the dot (radius 5, filled) and the line
  // (thickness 2) in red, all 8-connected and clipped at the frame's edges.
  void update(cv::Mat& frame) override;

 private:
  const cv::Scalar color_;
};

}  // namespace corvane
