#pragma once
// A skinned joystick on the view. It fills a square with one of two
// pictures of its skin: "<skin>_deadzone.png" while the tracked point lies in
// the square (edges included), else "<skin>_direction.png" (an arrow drawn
// pointing up) turned to point from the centre towards the point. The owning
// pose hands it the point and the angle; the view draws it and can drag it.
//
// The pictures are read and scaled once. Each frame the chosen picture is
// alpha-blended over the frame, clipped at its edges; a picture without an
// alpha channel is opaque.

#include <opencv2/core.hpp>

#include <atomic>
#include <string>

#include "lib/view/elements/joystick_area.h"

namespace corvane {

class JoystickCircle : public JoystickArea {
 public:
  struct Options {
    int width = 60;
    int height = 60;
  };

  // `skin`: a path below data/assets without suffix ("common/joystick").
  // FileNotFoundError naming a picture that is missing or unreadable,
  // ValueError for a path that leaves the asset folder or a side below one pixel.
  JoystickCircle(const std::string& skin, int x = 0, int y = 0) : JoystickCircle(skin, x, y, Options{}) {}
  JoystickCircle(const std::string& skin, int x, int y, Options options);

  // Degrees of the point seen from the centre, as the owner writes it: 0 right,
  // 90 below, -90 above, 180 left (rows grow downwards).
  double angle() const { return angle_.load(); }
  void set_angle(double degrees) { angle_.store(degrees); }

  void update(cv::Mat& frame) override;

  // The picture update draws now: the dead-zone picture while the point is
  // inside, else the direction picture turned by 270 - (angle mod 360) degrees
  // counter-clockwise about (w // 2, h // 2).
  cv::Mat picture() const;

  // Blends the 4-channel `picture` over the BGR `frame` with its corner at
  // (x, y): each channel a * picture + (1 - a) * frame with a = alpha / 255,
  // truncated. Only the part inside the frame is drawn.
  static void blend(cv::Mat& frame, const cv::Mat& picture, int x, int y);

 private:
  cv::Mat deadzone_image_;   // 4 channels, width x height
  cv::Mat direction_image_;  // 4 channels, width x height
  std::atomic<double> angle_{0.0};
};

}  // namespace corvane
