/*
 * Keeps a normalised box and nose point behind one mutex and turns them into pixels only when they
 * are drawn, tested or dragged. The pose's updates and the view's drags write the box; update and
 * the readers first copy it whole and then work on the copy without the lock. Dragging and the
 * containment test depend on the view size that the first drawing with a box records, so before
 * that drags are ignored and nothing is contained.
 */
#include "lib/view/elements/nose_box.h"

#include <opencv2/imgproc.hpp>

namespace corvane {

NoseBoxElement::NoseBoxElement(cv::Scalar box_colour, cv::Scalar nose_dot_colour,
                               cv::Scalar nose_dot_triggered_colour, bool draw_line,
                               std::shared_ptr<ArrowOverlayElement> arrow_element)
    : box_colour(box_colour),
      nose_dot_colour(nose_dot_colour),
      nose_dot_triggered_colour(nose_dot_triggered_colour),
      draw_line(draw_line),
      arrow_element_(std::move(arrow_element)) {}

void NoseBoxElement::update_nose_box(std::pair<double, double> nose_box_size,
                                     std::optional<cv::Point2d> nose_box_centre) {
  set_centre(nose_box_centre, nose_box_size);
}

void NoseBoxElement::set_centre(std::optional<cv::Point2d> centre, std::optional<std::pair<double, double>> sizes) {
  std::lock_guard lock(mu_);
  // Without sizes the old half sizes stay, but the centre is replaced either way, so passing none
  // removes the box and leaves its last nose point in place.
  if (sizes) {
    box_.size_x = sizes->first;
    box_.size_y = sizes->second;
  }
  box_.centre = centre;
}

void NoseBoxElement::update_nose_point(std::optional<cv::Point2d> nose_point) {
  if (!nose_point) return;
  std::lock_guard lock(mu_);
  // The smoother is updated under the same lock as the box, so two callers cannot interleave
  // inside it or store their results out of order.
  auto [x, y] = smoother_.update(nose_point->x, nose_point->y);
  box_.nose_point = cv::Point2d(x, y);
}

NoseBoxElement::Box NoseBoxElement::box() const {
  std::lock_guard lock(mu_);
  return box_;
}

std::shared_ptr<ArrowOverlayElement> NoseBoxElement::arrow_element() const {
  std::lock_guard lock(mu_);
  return arrow_element_;
}

void NoseBoxElement::set_arrow_element(std::shared_ptr<ArrowOverlayElement> element) {
  std::lock_guard lock(mu_);
  arrow_element_ = std::move(element);
}

int NoseBoxElement::x() const {
  // Check and product use one snapshot; separate getter calls could see the centre removed in
  // between and dereference an empty optional.
  Box b = box();
  if (!b.centre || !b.view_width) return -1;
  return truncate_pixel(b.centre->x * *b.view_width);
}

int NoseBoxElement::y() const {
  Box b = box();
  if (!b.centre || !b.view_height) return -1;
  return truncate_pixel(b.centre->y * *b.view_height);
}

void NoseBoxElement::set_x(int value) { move_centre(true, value); }
void NoseBoxElement::set_y(int value) { move_centre(false, value); }

void NoseBoxElement::move_centre(bool horizontal, int value) {
  std::shared_ptr<ArrowOverlayElement> arrows;
  std::optional<cv::Point2d> centre;
  {
    std::lock_guard lock(mu_);
    const std::optional<int>& size = horizontal ? box_.view_width : box_.view_height;
    // Nothing to move before a frame was drawn, or once the box was removed.
    if (!size || !box_.centre) return;
    // Only the dragged axis changes: x = 160 in a view 640 wide stores 0.25 and leaves the
    // vertical fraction alone. It is the inverse of the scaling in x() and y().
    cv::Point2d moved = *box_.centre;
    (horizontal ? moved.x : moved.y) = static_cast<double>(value) / *size;
    box_.centre = moved;
    centre = moved;
    arrows = arrow_element_;
  }
  // Called after the lock is released, on copies taken under it: the mutex is not recursive, so an
  // overlay that read this element back would otherwise deadlock.
  if (arrows) arrows->update_center_point(centre);
}

NoseBoxElement::Box NoseBoxElement::take_view_size(const cv::Mat& frame) {
  std::lock_guard lock(mu_);
  // A frame drawn without a box does not fix the size; the first one with a box does, and later
  // frames leave it as it is.
  if (box_.set() && (!box_.view_width || !box_.view_height)) {
    box_.view_width = frame.cols;
    box_.view_height = frame.rows;
  }
  return box_;
}

bool NoseBoxElement::box_contains(const Box& b, cv::Point p) const {
  if (!b.set() || !b.drawn()) return false;
  // The sizes reach to each side of the centre, so the box is twice as wide as size_x says: centre
  // 0.5 and size_x 0.25 in a view 640 wide span 160 to 480.
  const double left = (b.centre->x - *b.size_x) * *b.view_width;
  const double right = (b.centre->x + *b.size_x) * *b.view_width;
  const double top = (b.centre->y - *b.size_y) * *b.view_height;
  const double bottom = (b.centre->y + *b.size_y) * *b.view_height;
  return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom;
}

bool NoseBoxElement::contains(cv::Point point) { return box_contains(box(), point); }

void NoseBoxElement::draw_crosshair(cv::Mat& frame, cv::Point p, const cv::Scalar& colour) {
  constexpr int size = 5;
  cv::line(frame, {p.x - size, p.y}, {p.x + size, p.y}, colour, 2);
  cv::line(frame, {p.x, p.y - size}, {p.x, p.y + size}, colour, 2);
}

// Dereferences the centre and view size unchecked, so the caller must pass a snapshot that has
// both, as update does after its set() test.
void NoseBoxElement::draw_centre_line(cv::Mat& frame, const Box& b, cv::Point point) const {
  cv::Point centre(truncate_pixel(b.centre->x * *b.view_width), truncate_pixel(b.centre->y * *b.view_height));
  cv::line(frame, centre, point, nose_dot_colour, 1);
}

void NoseBoxElement::update(cv::Mat& frame) {
  const Box b = take_view_size(frame);
  if (!b.set()) return;
  const int w = frame.cols, h = frame.rows;
  const int sw = truncate_pixel(w * *b.size_x);
  const int sh = truncate_pixel(h * *b.size_y);
  const cv::Point start(truncate_pixel(b.centre->x * w - sw), truncate_pixel(b.centre->y * h - sh));
  const cv::Point end(truncate_pixel(b.centre->x * w + sw), truncate_pixel(b.centre->y * h + sh));
  cv::rectangle(frame, start, end, box_colour, 2);
  if (!b.nose_point) return;
  const cv::Point scaled = scale_point(*b.nose_point, w, h);
  // The test is virtual and gets the snapshot rather than box(), so a box moved during the drawing
  // cannot give the crosshair a colour that belongs to another position.
  draw_crosshair(frame, scaled, box_contains(b, scaled) ? nose_dot_triggered_colour : nose_dot_colour);
  if (draw_line) draw_centre_line(frame, b, scaled);
}

}  // namespace corvane
