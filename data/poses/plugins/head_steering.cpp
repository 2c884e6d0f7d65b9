#include "data/poses/plugins/head_steering.h"

#include "lib/common/errors.h"
#include "lib/modules/head/head.h"

namespace corvane::plugins {

Steering read_steering(const Json& entry) {
  auto it = entry.find("method");
  return it != entry.end() && it->is_string() && it->get<std::string>() == "tilt" ? Steering::tilt : Steering::turn;
}

bool read_show_face(const Json& entry) {
  auto it = entry.find("show_face");
  if (it == entry.end() || !it->is_boolean()) throw ValueError("show_face must be a boolean value");
  return it->get<bool>();
}

std::pair<bool, bool> steering_triggers(const Head& head, Steering steering) {
  if (steering == Steering::tilt) return {head.tilt_left(), head.tilt_right()};
  return {head.turn_left(), head.turn_right()};
}

std::shared_ptr<FaceElement> steering_face() { return std::make_shared<FaceElement>(cv::Scalar(0, 255, 0), 1); }

}  // namespace corvane::plugins
