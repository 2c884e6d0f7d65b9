/*
 * Draws a body-point box, a dot for the tracked point and a line joining the two. The
 * update_bp_box and update_bp_point setters store fractions of the frame under a mutex; update
 * copies them in one go, releases the lock and converts to pixels of the frame at hand. Without a
 * centre and size nothing is drawn, and without a point only the box appears.
 */
#include "lib/view/elements/bp_box.h"

#include <opencv2/imgproc.hpp>

namespace corvane {

BodyPointBoxElement::BodyPointBoxElement(cv::Scalar box_colour, cv::Scalar bp_dot_colour,
                                         cv::Scalar bp_dot_triggered_colour)
    : box_colour(box_colour), bp_dot_colour(bp_dot_colour), bp_dot_triggered_colour(bp_dot_triggered_colour) {}

void BodyPointBoxElement::update_bp_box(std::pair<double, double> bp_box_size,
                                        std::optional<cv::Point2d> bp_box_centre) {
  std::lock_guard lock(mu_);
  size_ = bp_box_size;
  centre_ = bp_box_centre;
}

void BodyPointBoxElement::update_bp_point(std::optional<cv::Point2d> bp_point) {
  if (!bp_point) return;
  std::lock_guard lock(mu_);
  point_ = bp_point;
}

std::optional<cv::Point2d> BodyPointBoxElement::bp_box_centre() const {
  std::lock_guard lock(mu_);
  return centre_;
}

std::optional<std::pair<double, double>> BodyPointBoxElement::bp_box_size() const {
  std::lock_guard lock(mu_);
  return size_;
}

std::optional<cv::Point2d> BodyPointBoxElement::bp_point() const {
  std::lock_guard lock(mu_);
  return point_;
}

void BodyPointBoxElement::update(cv::Mat& frame) {
  std::optional<std::pair<double, double>> size;
  std::optional<cv::Point2d> centre, point;
  {
    std::lock_guard lock(mu_);
    size = size_;
    centre = centre_;
    point = point_;
  }
  if (!centre || !size) return;
  const int w = frame.cols, h = frame.rows;
  // Half sizes are truncated before the corners. At width 101, size 0.255 gives 25 and centre 0.5
  // stays 50.5, so the edges 25.5 and 75.5 become 25 and 75.
  const int half_w = truncate_pixel(w * size->first);
  const int half_h = truncate_pixel(h * size->second);
  // The centre stays fractional until each corner is truncated.
  const cv::Point start(truncate_pixel(centre->x * w - half_w), truncate_pixel(centre->y * h - half_h));
  const cv::Point end(truncate_pixel(centre->x * w + half_w), truncate_pixel(centre->y * h + half_h));
  cv::rectangle(frame, start, end, box_colour, 2);
  if (!point) return;
  const cv::Point p = scale_point(*point, w, h);
  // Compares truncated pixels, so the dot's colour agrees with the drawn corners.
  const bool inside = start.x <= p.x && p.x <= end.x && start.y <= p.y && p.y <= end.y;
  const cv::Point centre_pixel(truncate_pixel(centre->x * w), truncate_pixel(centre->y * h));
  // The line goes first so that the filled dot covers its end.
  cv::line(frame, centre_pixel, p, bp_dot_colour, 1);
  cv::circle(frame, p, 5, inside ? bp_dot_colour : bp_dot_triggered_colour, -1);
}

}  // namespace corvane
