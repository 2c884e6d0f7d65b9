#pragma once
// The box of body-point tracking: a rectangle about a centre, the tracked body
// point as a filled dot (in the dot colour while it lies in the box, edges
// included, in the triggered colour outside) and a thin line from the box's
// centre to the point, always in the dot colour.
//
// The pose gives sizes, centre and point as fractions of the camera frame;
// each drawing turns them into pixels of the frame it draws on, truncating
// toward zero. The element is never grabbed by the mouse.
//
// The pose writes from the frame loop and the view draws there too; the state
// sits behind one small lock all the same, so a reader always sees a whole box.

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/view/elements/view_element.h"

namespace corvane {

class BodyPointBoxElement : public ViewElement {
 public:
  // Nothing is drawn until a box is given.
  BodyPointBoxElement(cv::Scalar box_colour, cv::Scalar bp_dot_colour, cv::Scalar bp_dot_triggered_colour);

  // The half sizes (the box runs from centre - size to centre + size) and the
  // centre; no centre hides the element (the point is kept for later).
  void update_bp_box(std::pair<double, double> bp_box_size, std::optional<cv::Point2d> bp_box_centre);
  // None keeps the last point.
  void update_bp_point(std::optional<cv::Point2d> bp_point);

  void update(cv::Mat& frame) override;

  std::optional<cv::Point2d> bp_box_centre() const;
  std::optional<std::pair<double, double>> bp_box_size() const;
  std::optional<cv::Point2d> bp_point() const;

  const cv::Scalar box_colour;
  const cv::Scalar bp_dot_colour;
  const cv::Scalar bp_dot_triggered_colour;

 private:
  mutable std::mutex mu_;
  std::optional<std::pair<double, double>> size_;
  std::optional<cv::Point2d> centre_;
  std::optional<cv::Point2d> point_;
};

using BodyPointBoxElementPtr = std::shared_ptr<BodyPointBoxElement>;

}  // namespace corvane
