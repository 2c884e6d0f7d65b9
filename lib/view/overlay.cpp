/*
 * Turns the window that View's constructor built into a screen-high overlay, replacing the size,
 * opacity and place set there. Frames still run through View::update, which draws at the incoming
 * picture's size and calls back into display here, so stretching to the window comes last.
 */
#include "lib/view/overlay.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "lib/common/errors.h"
#include "lib/config.h"

namespace corvane {

namespace {

int camera_size(const char* path) {
  return integer_setting(config(), path, std::nullopt, Range::closed(1, MAX_FRAME_SIDE));
}


}  // namespace

Overlay::Overlay(std::shared_ptr<platform::WindowBackend> backend)
    : View(false, std::move(backend), true),
      camera_width_(camera_size("camera/width")),
      camera_height_(camera_size("camera/height")) {
  cv::Rect screen = window().backend().primary_screen();
  if (screen.area() <= 0) throw UnavailableError("The overlay needs a screen, and the window system reports none");
  // The factor is taken before height_ changes, because height() reads it. A 640 x 480 view on a
  // 1920 x 1080 screen gives 2.25, so the window becomes 1440 x 1080 with its left edge at 240.
  const double magnify_factor = static_cast<double>(screen.height) / static_cast<double>(height());
  height_.store(screen.height);
  width_.store(truncate_pixel(magnify_factor * width()));

  platform::Window& w = window();
  w.set_frameless(true);
  w.set_click_through(true);
  const double t = transparency_;
  if (t == 1.0 || t == 0.0) {
    // Pure black is see-through, everything else opaque.
    w.set_opacity(1.0);
    w.set_colour_key(cv::Scalar(0, 0, 0));
  } else {
    // Here the setting is the opacity itself, in 255 steps.
    w.set_colour_key(std::nullopt);
    // A setting of 0.5 gives 127 / 255, just under one half.
    w.set_opacity(std::clamp(std::trunc(t * 255.0), 0.0, 255.0) / 255.0);
  }
  w.resize(width(), height());
  // Centred on the primary screen, top edge at the screen's top, above all windows.
  move_window(screen.x + floor_half(screen.width - width()), screen.y);
  w.set_topmost(true);
}

std::optional<int> Overlay::update(const cv::Mat& frame, const People& people, bool markers) {
  if (drops_camera_picture()) {
    return View::update(cv::Mat::zeros(camera_height_, camera_width_, CV_8UC3), people, markers);
  }
  return View::update(frame, people, markers);
}

void Overlay::display(const cv::Mat& frame) {
  cv::Mat stretched;
  cv::resize(frame, stretched, cv::Size(width(), height()));
  View::display(stretched);
}

}  // namespace corvane
