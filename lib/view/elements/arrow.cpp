/*
 * Draws an arrow from a normalised start, hides it after its trigger duration and answers hit
 * tests and moves in view pixels. update turns the normalised state into a pixel segment and
 * records the frame size; contains, x, y and their setters convert with that size, so they have no
 * effect or a fixed answer until a first frame is drawn. The line style is checked before it is
 * used, so that a bad value fails at its writer and not while drawing.
 */
#include "lib/view/elements/arrow.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lib/common/errors.h"
#include "lib/view/elements/element_sizes.h"

namespace corvane {

namespace {
// OpenCV's own upper limit of a line thickness.
constexpr int MAX_THICKNESS = 32767;
double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
}  // namespace

// Takes no lock and reads no fields, so the constructor and set_thickness can both call it. Shifts
// 0 and 16 are both accepted.
void ArrowElement::check_line_style(int thickness, int line_type, int shift) {
  if (thickness < 1 || thickness > MAX_THICKNESS) {
    throw ValueError("ArrowElement: thickness must be at least 1, not " + std::to_string(thickness));
  }
  if (std::ranges::find(LINE_TYPES, line_type) == std::ranges::end(LINE_TYPES)) {
    throw ValueError(std::string("ArrowElement: line_type must be ") + LINE_TYPES_TEXT + ", not " +
                     std::to_string(line_type));
  }
  if (shift < 0 || shift > 16) {
    throw ValueError("ArrowElement: shift must be between 0 and 16, not " + std::to_string(shift));
  }
}

ArrowElement::ArrowElement(cv::Point2d position, double size, double angle, cv::Scalar color, int thickness,
                           double tip_length, int line_type, int shift, long long trigger_duration, bool visible)
    : x_norm_(position.x),
      y_norm_(position.y),
      size_(size),
      angle_(angle),
      color_(color),
      thickness_(thickness),
      tip_length_(tip_length),
      line_type_(line_type),
      shift_(shift),
      trigger_duration_(trigger_duration) {
  check_line_style(thickness, line_type, shift);
  this->visible = visible;
}

void ArrowElement::update(cv::Mat& frame) {
  if (!visible.load()) return;
  std::unique_lock lock(mu_);
  // The test comes before drawing and counts earlier draws: with a duration of 3, four calls draw
  // and the fifth only hides. Resetting the count gives the arrow a full run when it is shown
  // again. A duration of 0 or less never hides it.
  if (trigger_duration_ > 0 && trigger_duration_ < frame_count_) {
    frame_count_ = 0;
    visible = false;
    return;
  }
  const auto [start, end] = segment_locked(frame.size());
  cv::arrowedLine(frame, start, end, color_, thickness_, line_type_, shift_, tip_length_);
  ++frame_count_;
  last_frame_ = frame.size();
}

// The caller must hold mu_. Dividing the pixel length by width and height separately keeps it the
// same on screen at any angle. Size 25 on a 640x480 frame is 120 pixels, so from (0.25, 0.5) at
// angle 0 the arrow runs from (160, 240) to (280, 240). Since y grows downward, 90 degrees points
// down.
std::pair<cv::Point, cv::Point> ArrowElement::segment_locked(cv::Size frame) const {
  const int frame_height = frame.height, frame_width = frame.width;
  const double reference_size = std::min(frame_height, frame_width);
  const double scaled_size = size_ / 100 * reference_size;
  const double rad_angle = radians(angle_);
  const double end_x = x_norm_ + (scaled_size / frame_width) * std::cos(rad_angle);
  const double end_y = y_norm_ + (scaled_size / frame_height) * std::sin(rad_angle);
  return {scale_point(cv::Point2d(x_norm_, y_norm_), frame_width, frame_height),
          scale_point(cv::Point2d(end_x, end_y), frame_width, frame_height)};
}

std::pair<cv::Point, cv::Point> ArrowElement::segment(cv::Size frame) const {
  std::lock_guard lock(mu_);
  return segment_locked(frame);
}

bool ArrowElement::hit_test(const cv::Point2d& p) const {
  std::lock_guard lock(mu_);
  const double scaled_size = size_ / 100 * 0.1;
  const double rad_angle = radians(angle_);
  const double end_x = x_norm_ + scaled_size * std::cos(rad_angle);
  const double end_y = y_norm_ + scaled_size * std::sin(rad_angle);
  const double vx = end_x - x_norm_, vy = end_y - y_norm_;
  const double wx = p.x - x_norm_, wy = p.y - y_norm_;
  const double tolerance = thickness_ / 100.0;
  // Projects the point onto the segment: c1 / c2 is how far along it the nearest spot lies. At or
  // before the start, or at or past the end, the distance to that end counts. A segment of no
  // length gives c1 = 0 and leaves here, so c2 is never a zero divisor below.
  const double c1 = wx * vx + wy * vy;
  if (c1 <= 0) return std::hypot(p.x - x_norm_, p.y - y_norm_) <= tolerance;
  const double c2 = vx * vx + vy * vy;
  if (c2 <= c1) return std::hypot(p.x - end_x, p.y - end_y) <= tolerance;
  // With v = (0.1, 0) and w = (0.05, 0.01), b is 0.5 and the distance 0.01, a hit at thickness 2,
  // whose tolerance is 0.02.
  const double b = c1 / c2;
  const double pb_x = x_norm_ + b * vx, pb_y = y_norm_ + b * vy;
  return std::hypot(p.x - pb_x, p.y - pb_y) <= tolerance;
}

bool ArrowElement::contains(cv::Point point) {
  std::optional<cv::Size> frame;
  {
    // The lock must end with this block, because hit_test takes the same non-recursive mutex.
    std::lock_guard lock(mu_);
    frame = last_frame_;
  }
  if (!frame || frame->width <= 0 || frame->height <= 0) return false;
  return hit_test({static_cast<double>(point.x) / frame->width, static_cast<double>(point.y) / frame->height});
}

int ArrowElement::x() const {
  std::lock_guard lock(mu_);
  return last_frame_ ? truncate_pixel(x_norm_ * last_frame_->width) : -1;
}

int ArrowElement::y() const {
  std::lock_guard lock(mu_);
  return last_frame_ ? truncate_pixel(y_norm_ * last_frame_->height) : -1;
}

// Stores a fraction, so the arrow keeps its relative place when the frame size changes: 160 on a
// 640 wide frame becomes 0.25. The width test also prevents a division by zero.
void ArrowElement::set_x(int value) {
  std::lock_guard lock(mu_);
  if (last_frame_ && last_frame_->width > 0) x_norm_ = static_cast<double>(value) / last_frame_->width;
}

void ArrowElement::set_y(int value) {
  std::lock_guard lock(mu_);
  if (last_frame_ && last_frame_->height > 0) y_norm_ = static_cast<double>(value) / last_frame_->height;
}

double ArrowElement::position_x() const {
  std::lock_guard lock(mu_);
  return x_norm_;
}
double ArrowElement::position_y() const {
  std::lock_guard lock(mu_);
  return y_norm_;
}
// Unlike set_x this needs no drawn frame, so it can place the arrow beforehand.
void ArrowElement::set_position_x(double value) {
  std::lock_guard lock(mu_);
  x_norm_ = value;
}
void ArrowElement::set_position_y(double value) {
  std::lock_guard lock(mu_);
  y_norm_ = value;
}

double ArrowElement::size() const {
  std::lock_guard lock(mu_);
  return size_;
}
void ArrowElement::set_size(double value) {
  std::lock_guard lock(mu_);
  size_ = value;
}
double ArrowElement::angle() const {
  std::lock_guard lock(mu_);
  return angle_;
}
void ArrowElement::set_angle(double value) {
  std::lock_guard lock(mu_);
  angle_ = value;
}
cv::Scalar ArrowElement::color() const {
  std::lock_guard lock(mu_);
  return color_;
}
void ArrowElement::set_color(cv::Scalar value) {
  std::lock_guard lock(mu_);
  color_ = value;
}
int ArrowElement::thickness() const {
  std::lock_guard lock(mu_);
  return thickness_;
}
void ArrowElement::set_thickness(int value) {
  // Checked before the write, so a refused value leaves the old thickness in place. line_type_ and
  // shift_ are const and can be read without the lock.
  check_line_style(value, line_type_, shift_);
  std::lock_guard lock(mu_);
  thickness_ = value;
}
double ArrowElement::tip_length() const {
  std::lock_guard lock(mu_);
  return tip_length_;
}
void ArrowElement::set_tip_length(double value) {
  std::lock_guard lock(mu_);
  tip_length_ = value;
}
long long ArrowElement::trigger_duration() const {
  std::lock_guard lock(mu_);
  return trigger_duration_;
}
void ArrowElement::set_trigger_duration(long long value) {
  std::lock_guard lock(mu_);
  trigger_duration_ = value;
  // Without the restart, earlier draws would count against the new duration: after 10 draws, a
  // duration of 5 would hide the arrow on the next update.
  frame_count_ = 0;
}
long long ArrowElement::frame_count() const {
  std::lock_guard lock(mu_);
  return frame_count_;
}

}  // namespace corvane
