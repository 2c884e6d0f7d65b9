/*
 * Answers whether a person shows a given body part, and reads the grace time after which held
 * input is let go. Neither function throws for an absent part or an unusable setting: the first
 * gives false, the second the default with a warning.
 */
#include "lib/gestures/base/held_input.h"

#include <cmath>

#include "lib/modules/person.h"

namespace corvane {

namespace {

template <class PartPtr>
bool has_points(const PartPtr& part) {
  return part && !part->empty();
}

}  // namespace

bool shows_part(const Person& person, TrackedPart part) {
  using F = Person::Field;
  switch (part) {
    case TrackedPart::none: return false;
    // Asks again for each narrower part, so one with points is enough.
    case TrackedPart::person:
      // Seen by the camera: the speech module's person of every pass shows nothing.
      return shows_part(person, TrackedPart::head) || shows_part(person, TrackedPart::body) ||
             shows_part(person, TrackedPart::left_hand) || shows_part(person, TrackedPart::right_hand);
    // has() must come first, since reading a part removed from the person throws.
    case TrackedPart::head: return person.has(F::head) && has_points(person.head());
    case TrackedPart::body: return person.has(F::body) && has_points(person.body());
    case TrackedPart::left_hand:
    case TrackedPart::right_hand: {
      if (!person.has(F::hands) || !person.hands()) return false;
      const Hands& hands = *person.hands();
      return has_points(part == TrackedPart::left_hand ? hands.left() : hands.right());
    }
  }
  return false;
}

GraceSetting read_release_after_lost(const Json& value) {
  const std::string key = std::string("\"") + RELEASE_AFTER_LOST_KEY + "\"";
  const std::string fallback = "; held input is let go after " + float_text(DEFAULT_RELEASE_AFTER_LOST) +
                               " s without the tracked part.";
  if (value.is_null()) return {DEFAULT_RELEASE_AFTER_LOST, "The setting " + key + " is missing" + fallback};
  // The type test guards as_double(). A value of 0 passes without a warning, while -1 gives 1.0
  // seconds and a warning.
  if (!is_number(value) || !std::isfinite(as_double(value)) || as_double(value) < 0) {
    const std::string why = " must be a number of seconds, 0 or more, not " + repr_text(value);
    return {DEFAULT_RELEASE_AFTER_LOST, "The setting " + key + why + fallback};
  }
  return {as_double(value), std::nullopt};
}

}  // namespace corvane
