/*
 * Turns two tracked points into a ring of hit targets. Each frame, update_values smooths the
 * points, stores the centre, the radius and the pointer, and times the pointer in every target;
 * update then places the targets from those stored values and draws them. Because update is what
 * moves the targets, update_values times them where the last drawing put them, at first (0, 0).
 * The mutex covers the smoothers and the pointer, while centre and radius are atomics that the
 * drawing reads without it.
 */
#include "lib/view/elements/trigger_dial.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "lib/camera.h"
#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/gestures/base/pose.h"

namespace corvane {

// The first sample is taken whole, so there is no slow climb from zero. With the default settings
// and an average of 100, a sample of 101 changes nothing, while 110 gives 0.05 * 110 + 0.95 * 100
// = 100.5.
double HeavyWeightedMovingAverage::apply(double new_value) {
  if (!average_) {
    average_ = new_value;
  } else if (std::abs(new_value - *average_) > threshold_) {
    average_ = alpha_ * new_value + (1 - alpha_) * *average_;
  }
  return *average_;
}

cv::Point Filter::apply(const cv::Point2d& landmark) {
  const double x = x_strategy_.apply(landmark.x);
  const double y = y_strategy_.apply(landmark.y);
  return {truncate_pixel(std::ceil(x)), truncate_pixel(std::ceil(y))};
}

TriggerDialElement::TriggerDialElement(const Json& elements, Options o)
    : ViewElement(0, 0),
      dwell_(o.dwell),
      text_(std::move(o.text)),
      base_offset_(o.base_offset),
      element_offset_(o.element_offset),
      factor_(o.factor),
      draw_arrow_(!truthy(config().get("view/draw_landmarks"))) {
  if (!elements.is_object()) {
    throw TypeError("The trigger dial's \"elements\" must be an object of target name to target, not " +
                    repr_text(elements));
  }
  for (const auto& [name, target] : elements.items()) {
    if (!target.is_object()) {
      throw TypeError("The trigger dial's target \"" + name + "\" must be an object, not " + repr_text(target));
    }
    auto skin = target.find("skin");
    if (skin == target.end() || !skin->is_string() || skin->get<std::string>().empty()) {
      throw ValueError("The trigger dial's target \"" + name + "\" needs a \"skin\": a picture below data/assets");
    }
    auto [method, args] = Pose::_get_method_and_args(target);
    HitTriggerElement::Options t;
    t.method = method;
    t.args = std::move(args);
    t.skin = skin->get<std::string>();
    t.dwell = dwell_;
    // A null "dwell" counts as absent and leaves the dial's own time in place.
    if (auto d = target.find("dwell"); d != target.end() && !d->is_null()) {
      if (!is_number(*d) || !std::isfinite(as_double(*d)) || as_double(*d) < 0) {
        throw ValueError("The trigger dial's target \"" + name + "\" \"dwell\" must be a number of seconds, 0 or more");
      }
      t.dwell = as_double(*d);
    }
    t.clock = o.clock;
    targets_.emplace_back(name, std::make_shared<HitTriggerElement>(cv::Point(0, 0), std::move(t)));
  }
}

cv::Point TriggerDialElement::landmark_target() const {
  std::lock_guard lock(mu_);
  return landmark_target_;
}

void TriggerDialElement::update_values(const cv::Point2d& anchor, const cv::Point2d& landmark) {
  int target_radius = 0;
  {
    // The lock ends before the targets are called, so their code never runs while mu_ is held.
    std::lock_guard lock(mu_);
    landmark_target_ = landmark_filter_.apply(landmark);
    const cv::Point centre = anchor_filter_.apply(anchor);
    set_x(centre.x);
    set_y(centre.y);
    const double distance = std::hypot(landmark_target_.x - centre.x, landmark_target_.y - centre.y);
    const int r = truncate_pixel(radius_filter_.apply(distance));
    radius_ = r;
    // A radius of 100 gives 12.5 and so 12, while 108 gives 13.5 and so 14.
    target_radius = static_cast<int>(std::nearbyint(r / 8.0));  // halves to even
  }
  for (const auto& [name, target] : targets_) {
    target->set_radius(target_radius);
    target->dwell(landmark);
  }
}

void TriggerDialElement::update(cv::Mat& frame) {
  const int r = radius();
  const int cx = x(), cy = y();
  // A checked conversion: the offset comes from the mode file unbounded.
  const int step = truncate_pixel(r * element_offset_ / 300);
  for (size_t i = 0; i < targets_.size(); ++i) {
    // The step is already cut to whole degrees: radius 154 with an offset of 60 gives 30.8, so 30,
    // and the third target sits 60 degrees past the base. Since y grows downward, larger angles
    // run clockwise on screen.
    const double angle = (static_cast<double>(i) * step + base_offset_) * M_PI / 180;
    const HitTriggerElementPtr& target = targets_[i].second;
    target->set_x(truncate_pixel(cx + r * factor_ * std::cos(angle)));
    target->set_y(truncate_pixel(cy + r * factor_ * std::sin(angle)));
    target->update(frame);
  }
  if (draw_arrow_) cv::arrowedLine(frame, {cx, cy}, landmark_target(), cv::Scalar(0, 0, 255), 2, cv::LINE_8, 0, 0.1);
  if (text_ && !text_->empty()) cv::putText(frame, *text_, {cx, cy}, FONT, 0.5, COLOR, 2, LINE);
}

}  // namespace corvane
