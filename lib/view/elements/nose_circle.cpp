#include "lib/view/elements/nose_circle.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "lib/common/arith.h"

namespace corvane {

namespace {
// How far beyond its radius a two-pixel smoothed circle may colour pixels (up
// to three), with a spare pixel.
constexpr int LINE_REACH = 4;
}  // namespace

NoseCircleElement::NoseCircleElement(cv::Scalar box_colour, cv::Scalar inner_box_colour, cv::Scalar nose_dot_colour,
                                     cv::Scalar nose_dot_triggered_colour)
    : NoseBoxElement(box_colour, nose_dot_colour, nose_dot_triggered_colour),
      inner_box_colour(inner_box_colour) {}

void NoseCircleElement::update_nose_box(std::pair<double, double> nose_box_size,
                                        std::optional<cv::Point2d> nose_box_centre) {
  set_centre(nose_box_centre,
             std::make_pair(nose_box_size.first * SIZE_MULTIPLIER, nose_box_size.second * SIZE_MULTIPLIER));
}

int NoseCircleElement::outer_radius_of(const Box& b) {
  if (!b.centre || !b.drawn() || !b.size_x || !b.size_y) return -1;
  return truncate_pixel(std::min(*b.view_width * *b.size_x, *b.view_height * *b.size_y) / 2);
}

int NoseCircleElement::inner_radius_of(const Box& b) {
  // Floor division: an unset radius (-1) stays -1.
  return floor_div(outer_radius_of(b), 2);
}

cv::Point NoseCircleElement::centre_of(const Box& b) {
  if (!b.centre || !b.drawn()) return {-1, -1};
  return {truncate_pixel(b.centre->x * *b.view_width), truncate_pixel(b.centre->y * *b.view_height)};
}

bool NoseCircleElement::box_contains(const Box& b, cv::Point p) const {
  if (!b.set()) return false;
  const cv::Point c = centre_of(b);
  const long long r = outer_radius_of(b);
  const long long dx = p.x - c.x, dy = p.y - c.y;
  return dx * dx + dy * dy <= r * r;
}

bool NoseCircleElement::in_deadzone(const cv::Point2d& item) const {
  const Box b = box();
  if (!b.set() || !b.drawn()) return false;
  const cv::Point c = centre_of(b);
  const double dx = item.x * *b.view_width - c.x;
  const double dy = item.y * *b.view_height - c.y;
  const double r = inner_radius_of(b);
  return dx * dx + dy * dy <= r * r;
}

void NoseCircleElement::update(cv::Mat& frame) {
  const Box b = take_view_size(frame);
  if (!b.set()) return;
  const cv::Point c = centre_of(b);
  const int outer = outer_radius_of(b);
  // OpenCV refuses negative radii; a circle too small to draw is left out (the
  // inner radius is negative exactly when the outer one is).
  if (outer >= 0) {
    // Only the square about the outer circle (with room for the line width and
    // its smoothed edge) is kept and blended back: per frame, the rest of the
    // picture needs neither a copy nor a blend.
    const long long reach = static_cast<long long>(outer) + LINE_REACH;
    const long long left = std::max<long long>(0, c.x - reach), top = std::max<long long>(0, c.y - reach);
    const long long right = std::min<long long>(frame.cols, c.x + reach + 1);
    const long long bottom = std::min<long long>(frame.rows, c.y + reach + 1);
    if (left < right && top < bottom) {
      cv::Mat window = frame(cv::Rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                                      static_cast<int>(bottom - top)));
      const cv::Mat before = window.clone();
      cv::circle(frame, c, outer, box_colour, 2, cv::LINE_AA);
      cv::circle(frame, c, inner_radius_of(b), inner_box_colour, 2, cv::LINE_AA);
      cv::addWeighted(window, 0.5, before, 0.5, 0, window);
    }
  }
  if (!b.nose_point) return;
  const cv::Point scaled = scale_point(*b.nose_point, frame.cols, frame.rows);
  draw_crosshair(frame, scaled, box_contains(b, scaled) ? nose_dot_triggered_colour : nose_dot_colour);
}

}  // namespace corvane
