#pragma once
// What the head-steered plug-ins (head drive, the head game mouse) share; not
// a plug-in unit itself. The mode entry's "method" chooses the measure that
// steers: exactly "tilt" the head's tilt, anything else (none included) its
// turn. "show_face" is required and must be true or false; true shows the
// green cartoon face, one pixel thick.

#include <memory>
#include <utility>

#include "lib/common/json.h"
#include "lib/view/elements/face_element.h"

namespace corvane {
class Head;
}

namespace corvane::plugins {

enum class Steering { tilt, turn };

// The entry's keys: "method" (tilt for the text "tilt", letter case
// mattering, else turn) and "show_face" (ValueError "show_face must be a
// boolean value" when it is missing or not a boolean).
struct SteeringSettings {
  Steering steering = Steering::turn;
  bool show_face = false;
};
SteeringSettings read_steering_settings(const Json& entry);

// (left, right) of the head by the steering measure, against the calibrated
// thresholds of the person model.
std::pair<bool, bool> steering_triggers(const Head& head, Steering steering);

// The face these poses show: green (BGR 0, 255, 0), one pixel thick.
std::shared_ptr<FaceElement> steering_face();

}  // namespace corvane::plugins
