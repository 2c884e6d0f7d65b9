#pragma once
// The overlay form of the view: a borderless, top-most, click-through window
// as tall as the primary screen, centred at its top edge. At "view/transparency"
// 0 the picture is opaque except its pure black pixels; at 1 the camera picture
// is dropped and only elements and landmarks float over the desktop; any other
// value draws the whole window with that opacity.

#include "lib/view/view.h"

namespace corvane {

class Overlay : public View {
 public:
  explicit Overlay(std::shared_ptr<platform::WindowBackend> backend = platform::window_backend());

  // At transparency 1 the camera frame is replaced by a black one of the
  // camera size, then the view's pipeline runs.
  std::optional<int> update(const cv::Mat& frame, const People& people, bool markers = true) override;
  // Stretches the finished frame to the overlay size and shows it.
  void display(const cv::Mat& frame) override;

  int camera_width() const { return camera_width_; }
  int camera_height() const { return camera_height_; }

 private:
  bool drops_camera_picture() const { return transparency_ == 1.0; }

  int camera_width_;
  int camera_height_;
};

}  // namespace corvane
