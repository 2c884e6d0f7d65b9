/*
 * Keeps a rectangle that stands for the display, resizes it with the palm measure and maps points
 * through it. update_bounds derives size and corner from the size at factor 1 and the anchor, so a
 * moved corner survives a resize only because its setter moves the anchor too. update draws the
 * box and records the frame size, which box() then hands to mapping_frame and box_to_screen
 * together with the corner and size.
 */
#include "lib/view/elements/aoi.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "lib/common/arith.h"
#include "lib/modules/hands/hands.h"
#include "lib/view/view.h"

namespace corvane {

AOIElement::AOIElement() : AOIElement(Options{}) {}

AOIElement::AOIElement(Options o)
    : ViewElement(o.x, o.y),
      color(o.color),
      width_(o.width),
      height_(o.height),
      original_width_(o.width),
      original_height_(o.height),
      original_center_(o.x + floor_div(o.width, 2), o.y + floor_div(o.height, 2)) {}

// The lock keeps a reader from seeing the corner while update_bounds is halfway through size and
// corner. Code already holding mu_ reads x_ directly, because one thread must not lock a
// std::mutex twice.
int AOIElement::x() const {
  std::lock_guard lock(mu_);
  return x_.load();
}

// Without the anchor write the next update_bounds would pull the box back. At width 60, a value of
// 100 puts the anchor at 130, so growing to width 100 moves the corner to 80.
void AOIElement::set_x(int value) {
  std::lock_guard lock(mu_);
  x_.store(value);
  original_center_.x = value + floor_div(width_, 2);
}

int AOIElement::y() const {
  std::lock_guard lock(mu_);
  return y_.load();
}

void AOIElement::set_y(int value) {
  std::lock_guard lock(mu_);
  y_.store(value);
  original_center_.y = value + floor_div(height_, 2);
}

int AOIElement::width() const {
  std::lock_guard lock(mu_);
  return width_;
}

int AOIElement::height() const {
  std::lock_guard lock(mu_);
  return height_;
}

void AOIElement::set_width(int value) {
  std::lock_guard lock(mu_);
  width_ = value;
}

void AOIElement::set_height(int value) {
  std::lock_guard lock(mu_);
  height_ = value;
}

int AOIElement::original_width() const {
  std::lock_guard lock(mu_);
  return original_width_;
}

int AOIElement::original_height() const {
  std::lock_guard lock(mu_);
  return original_height_;
}

void AOIElement::set_original_size(int width, int height) {
  std::lock_guard lock(mu_);
  original_width_ = width;
  original_height_ = height;
}

cv::Point AOIElement::original_center() const {
  std::lock_guard lock(mu_);
  return original_center_;
}

void AOIElement::set_original_center(cv::Point centre) {
  std::lock_guard lock(mu_);
  original_center_ = centre;
}

double AOIElement::scalar() const {
  std::lock_guard lock(mu_);
  return scalar_;
}

cv::Point AOIElement::point() const {
  std::lock_guard lock(mu_);
  return point_;
}

void AOIElement::set_point(cv::Point point) {
  std::lock_guard lock(mu_);
  point_ = point;
}

void AOIElement::reset_point() { set_point({0, 0}); }

void AOIElement::update_bounds(const Hand& hand) { update_bounds(hand.palm_scalar()); }

void AOIElement::update_bounds(double measure) {
  // The negated test turns away NaN as well.
  if (!(measure > 0.0)) return;
  std::lock_guard lock(mu_);
  if (measure > MEDIUM) {
    scalar_ = 1.0;
  } else if (measure <= FAR) {
    scalar_ = 0.6;
  }
  // Runs even when the factor is kept, so a new anchor or original size takes effect. A 100x100
  // box at (0, 0) has its anchor at (50, 50); factor 0.6 makes it 60x60 with its corner at (20,
  // 20).
  width_ = truncate_pixel(original_width_ * scalar_);
  height_ = truncate_pixel(original_height_ * scalar_);
  x_.store(original_center_.x - floor_div(width_, 2));
  y_.store(original_center_.y - floor_div(height_, 2));
}

AOIElement::Box AOIElement::box() const {
  std::lock_guard lock(mu_);
  return Box{x_.load(), y_.load(), width_, height_, frame_};
}

void AOIElement::update(cv::Mat& frame) {
  cv::Point point;
  Box b;
  {
    // Copies under the lock and draws after it, so drawing does not hold up the pose's reads and
    // writes.
    std::lock_guard lock(mu_);
    frame_ = frame.size();
    point = point_;
    b = Box{x_.load(), y_.load(), width_, height_, frame_};
  }
  cv::rectangle(frame, cv::Point(b.x, b.y), cv::Point(b.x + b.width, b.y + b.height), color, 2);
  if (point.x > 0 && point.y > 0) cv::circle(frame, point, 5, cv::Scalar(0, 0, 255), -1);
}

bool AOIElement::contains(cv::Point p) {
  const Box b = box();
  return b.x <= p.x && p.x <= b.x + b.width && b.y <= p.y && p.y <= b.y + b.height;
}

std::optional<cv::Point2d> box_to_screen(const AOIElement::Box& box, cv::Point2d p, cv::Size display,
                                         ScreenRounding rounding) {
  if (box.width == 0 || box.height == 0) return std::nullopt;
  if (rounding == ScreenRounding::truncate_inside &&
      !(box.x <= p.x && p.x <= box.x + box.width && box.y <= p.y && p.y <= box.y + box.height)) {
    return std::nullopt;
  }
  // A 60x60 box at (20, 20) on a 1920x1080 display gives scales 32 and 18, so point (50, 35) lands
  // on (960, 270).
  const double scale_x = static_cast<double>(display.width) / box.width;
  const double scale_y = static_cast<double>(display.height) / box.height;
  auto place = [rounding](double v, int high) {
    v = std::min<double>(high, std::max(0.0, v));
    return rounding == ScreenRounding::none ? v : std::trunc(v);
  };
  return cv::Point2d(place((p.x - box.x) * scale_x, display.width), place((p.y - box.y) * scale_y, display.height));
}

std::optional<cv::Size> mapping_frame(const AOIElement::Box& box, const View* view) {
  if (box.frame) return box.frame;
  if (view != nullptr && view->width() > 0 && view->height() > 0) return cv::Size(view->width(), view->height());
  return std::nullopt;
}

}  // namespace corvane
