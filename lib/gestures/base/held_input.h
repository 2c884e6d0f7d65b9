#pragma once
// The held-input rule for lost tracking: a pose that holds input (a key, a
// button, a touch contact, pen or pad state) lets go of it when the body part
// it follows has been missing for longer than a grace time, frames without any
// person included. Someone who cannot reach the keyboard must never be left
// with a key down because they turned away or left the camera's view.
//
// The processor reads the grace when it loads a mode and gives every pose of
// the mode a tick once per frame (Event::tick); Pose::tick applies the rule.

#include <optional>
#include <string>

#include "lib/common/json.h"

namespace corvane {

class Person;

// The body part a pose follows. With several persons in a frame the part
// counts as seen when any of them shows it.
enum class TrackedPart {
  none,        // the rule does not apply (speech commands)
  person,      // any person the camera shows (a face, a hand or body points): the default of poses of no narrower kind
  head,        // a face with points
  left_hand,   // that hand with points
  right_hand,
  body,        // body points
};

// Whether `person` shows `part` (never for none; for person, any of the others).
bool shows_part(const Person& person, TrackedPart part);

inline constexpr const char* RELEASE_AFTER_LOST_KEY = "poses/release_after_lost";
inline constexpr double DEFAULT_RELEASE_AFTER_LOST = 1.0;

struct GraceSetting {
  double seconds = DEFAULT_RELEASE_AFTER_LOST;
  std::optional<std::string> warning;  // set when the value was unusable
};

// The grace in seconds from the value of "poses/release_after_lost": the
// default 1.0, with a warning naming the key, when the value is missing, not a
// number, negative or not finite.
GraceSetting read_release_after_lost(const Json& value);

}  // namespace corvane
