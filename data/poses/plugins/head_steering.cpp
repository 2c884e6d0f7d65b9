/*
 * Reads the steering options, reduces a head to a left and right pair by the chosen measure, and
 * builds the face element for the poses that share them.
 */
#include "data/poses/plugins/head_steering.h"

#include "lib/common/errors.h"
#include "lib/modules/head/head.h"

namespace corvane::plugins {

SteeringSettings read_steering_settings(const Json& entry) {
  SteeringSettings s;
  auto method = entry.find("method");
  // The type test comes before the conversion, so a "method" that is not text keeps the default
  // instead of failing.
  if (method != entry.end() && method->is_string() && method->get<std::string>() == "tilt") s.steering = Steering::tilt;
  auto show_face = entry.find("show_face");
  if (show_face == entry.end() || !show_face->is_boolean()) throw ValueError("show_face must be a boolean value");
  s.show_face = show_face->get<bool>();
  return s;
}

std::pair<bool, bool> steering_triggers(const Head& head, Steering steering) {
  if (steering == Steering::tilt) return {head.tilt_left(), head.tilt_right()};
  return {head.turn_left(), head.turn_right()};
}

std::shared_ptr<FaceElement> steering_face() { return std::make_shared<FaceElement>(cv::Scalar(0, 255, 0), 1); }

}  // namespace corvane::plugins
