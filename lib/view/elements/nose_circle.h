#pragma once
// The nose marker of joystick nose tracking: two concentric circles about the
// nose centre, drawn half transparent. The outer circle bounds the joystick's
// reach, the inner one (half its radius) marks the dead zone. The smoothed
// nose point is drawn on top at full strength, in the triggered colour while
// it lies inside or on the outer circle.
//
// The sizes given to update_nose_box are multiplied by 4; the outer radius is
// half the smaller of the two scaled extents, in pixels of the first frame
// drawn with the circle (view_width/view_height).

#include <opencv2/core.hpp>

#include <memory>

#include "lib/view/elements/nose_box.h"

namespace corvane {

class NoseCircleElement : public NoseBoxElement {
 public:
  static constexpr double SIZE_MULTIPLIER = 4.0;

  NoseCircleElement(cv::Scalar box_colour, cv::Scalar inner_box_colour, cv::Scalar nose_dot_colour,
                    cv::Scalar nose_dot_triggered_colour);

  void update_nose_box(std::pair<double, double> nose_box_size, std::optional<cv::Point2d> nose_box_centre) override;

  // In pixels of the drawn frame; -1 (and (-1, -1)) while the centre or the
  // drawn frame size is unset.
  int outer_radius() const { return outer_radius_of(box()); }
  int inner_radius() const { return inner_radius_of(box()); }
  cv::Point centre() const { return centre_of(box()); }

  static int outer_radius_of(const Box& box);
  // The outer radius floor-divided by 2 (so -1 while unset).
  static int inner_radius_of(const Box& box);
  static cv::Point centre_of(const Box& box);

  // Whether a normalised point lies within the inner circle, its boundary
  // included. The point is scaled to the drawn frame's pixels first, so the
  // test matches the circle as drawn. False while the circle is unset.
  bool in_deadzone(const cv::Point2d& item) const;

  void update(cv::Mat& frame) override;

  const cv::Scalar inner_box_colour;

 protected:
  bool box_contains(const Box& box, cv::Point point) const override;
};

using NoseCircleElementPtr = std::shared_ptr<NoseCircleElement>;

}  // namespace corvane
