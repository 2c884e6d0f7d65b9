/*
 * Checks a hand against a set of expected member values taken from a JSON object. The constructor
 * resolves the names once, through a static table that maps a name to a Hand member function, and
 * stores the result as conditions. An unknown name stops the loading with an error, while a known
 * name whose value cannot match is logged and kept as a condition that fails. from_kwargs
 * validates the entry before it builds the pose, and test walks the stored conditions up to the
 * first failure.
 */
#include "data/poses/plugins/joystick_press.h"

#include "data/poses/plugins/hand_common.h"
#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/logger.h"

namespace corvane::plugins::joystick_press {

namespace {

// A hand member as a "gesture" object may name it.
struct Member {
  const char* name;
  bool (Hand::*predicate)() const = nullptr;  // a true-or-false member
  double (Hand::*measure)() const = nullptr;  // a numeric member
  // Neither: an operation, a point or a set of points, which no JSON value equals.
};

// Built on the first call and shared afterwards. Conditions keep pointers into this vector, so it
// has to stay static and unchanged once it is built.
const std::vector<Member>& members() {
  static const std::vector<Member> table = {
      {"thumb_stretched", &Hand::thumb_stretched},
      {"index_stretched", &Hand::index_stretched},
      {"middle_stretched", &Hand::middle_stretched},
      {"ring_stretched", &Hand::ring_stretched},
      {"pinky_stretched", &Hand::pinky_stretched},
      {"thumb_folded", &Hand::thumb_folded},
      {"index_folded", &Hand::index_folded},
      {"middle_folded", &Hand::middle_folded},
      {"ring_folded", &Hand::ring_folded},
      {"pinky_folded", &Hand::pinky_folded},
      {"thumb_pinched", &Hand::thumb_pinched},
      {"index_pinched", &Hand::index_pinched},
      {"middle_pinched", &Hand::middle_pinched},
      {"ring_pinched", &Hand::ring_pinched},
      {"pinky_pinched", &Hand::pinky_pinched},
      {"thumb_extended", &Hand::thumb_extended},
      {"index_extended", &Hand::index_extended},
      {"middle_extended", &Hand::middle_extended},
      {"ring_extended", &Hand::ring_extended},
      {"pinky_extended", &Hand::pinky_extended},
      {"index_pulldown", &Hand::index_pulldown},
      {"middle_pulldown", &Hand::middle_pulldown},
      {"ring_pulldown", &Hand::ring_pulldown},
      {"index_scissor", &Hand::index_scissor},
      {"thumb_scissor", &Hand::thumb_scissor},
      {"hand_closed", &Hand::hand_closed},
      {"palm_facing_camera", &Hand::palm_facing_camera},
      {"visible", &Hand::visible},
      {"palm_scalar", nullptr, &Hand::palm_scalar},
      {"pinky_wrist_distance", nullptr, &Hand::pinky_wrist_distance},
      // Members whose value is a point, a set of points or an operation.
      {"side"}, {"index_tip"}, {"thumb_tip"}, {"palm_center"}, {"palm_normal"}, {"all_landmarks"},
      {"distance"}, {"distance_squared"}, {"angle_at_joint"}, {"get_thumb_angle"}, {"is_finger_extended"},
      {"calculate_pulldown"}, {"calculate_scissor"}, {"calculate_folded"}, {"calculate_stretched"},
      {"calculate_pinched"}, {"get_landmark"}, {"get"}, {"items"}, {"names"}, {"values"}, {"to_array"},
      {"from_dict"},
  };
  return table;
}

// A null result means the name is in no row of the table; the constructor relies on that to tell
// unknown names from known ones that merely cannot match.
const Member* find_member(const std::string& name) {
  for (const Member& m : members())
    if (name == m.name) return &m;
  return nullptr;
}

Logger& logger() { return get_logger("data.poses.plugins.joystick_press"); }

}  // namespace

// One member and the value it must have; `member` is null when nothing the
// hand gives can equal the value.
struct JoystickButtonPress::Condition {
  const Member* member;
  Json expected;
};

std::vector<std::string> JoystickButtonPress::_get_hand_properties() {
  std::vector<std::string> names;
  for (const Member& m : members()) names.emplace_back(m.name);
  return names;
}

JoystickButtonPress::JoystickButtonPress(Side hand, const Json& gesture, PoseArgs args)
    : HandPose(hand, std::move(args)), gesture_(gesture) {
  // Two passes over the object: the first gathers the unknown names so that one error can list
  // them together, and the second may then use find_member's result without a null check.
  std::string unknown;
  for (const auto& [name, expected] : gesture.items()) {
    if (find_member(name) == nullptr) unknown += (unknown.empty() ? "" : ", ") + name;
  }
  if (!unknown.empty()) throw Error("Gestures not recognized in JoystickButtonPress: " + unknown);
  for (const auto& [name, expected] : gesture.items()) {
    const Member* member = find_member(name);
    // The kind of the JSON value must fit the kind of the member. With "index_stretched": 1 the
    // predicate is set but 1 is no boolean, and the measure is null, so can_match is false.
    const bool can_match = (member->predicate != nullptr && expected.is_boolean()) ||
                           (member->measure != nullptr && is_number(expected));
    if (!can_match) {
      const char* why = member->predicate != nullptr ? "is true or false"
                        : member->measure != nullptr  ? "is a number"
                                                      : "is no true-or-false or numeric member of a hand";
      logger().warning("JoystickButtonPress: \"" + name + "\" " + why + ", so " + repr_text(expected) +
                       " never matches and the shape never fires");
    }
    // A condition that cannot match is stored with a null member instead of being dropped. Without
    // it, a gesture holding just "side" would end up with no conditions and match any hand that is
    // seen, as {} does.
    conditions_.push_back({can_match ? member : nullptr, expected});
  }
}

std::shared_ptr<JoystickButtonPress> JoystickButtonPress::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "joystick press");
  PoseArgs args;
  std::tie(args.method, args.args) = read.action("action");
  const Json* hand = read.find("hand");
  // "left" and "LEFT" are both accepted. A missing or non-text hand becomes empty text here and so
  // ends in the same error as a wrong word.
  const std::string side = hand != nullptr && hand->is_string() ? ascii_upper(hand->get<std::string>()) : "";
  if (side != "LEFT" && side != "RIGHT") throw ValueError("hand must be a valid Side value");
  const Json* gesture = read.find("gesture");
  // A missing gesture is an error and not read as {}, because {} would fire for any visible hand.
  if (gesture == nullptr) {
    throw ValueError("The joystick press needs \"gesture\": an object of hand members and their values "
                     "({} for any hand that is seen)");
  }
  if (!gesture->is_object()) {
    throw TypeError("The joystick press \"gesture\" must be an object, not " + repr_text(*gesture));
  }
  return std::make_shared<JoystickButtonPress>(side_from_name(side), *gesture, std::move(args));
}

bool JoystickButtonPress::test(const PersonPtr& person) {
  const Hand* hand = hand_common::found_hand(*person, hand_);
  if (hand == nullptr) return false;
  for (const Condition& c : conditions_) {
    if (c.member == nullptr) return false;
    if (c.member->predicate != nullptr) {
      // get<bool> finds a boolean here, since the constructor stores a predicate member only
      // together with one.
      if ((hand->*c.member->predicate)() != c.expected.get<bool>()) return false;
    } else if ((hand->*c.member->measure)() != as_double(c.expected)) {
      // The measure is compared exactly, without tolerance: an expected 0.25 is not met by 0.2501.
      // A NaN measure differs from any number and fails too.
      return false;
    }
  }
  // Also reached when there are no conditions, which is how {} matches a hand that was found.
  return true;
}

}  // namespace corvane::plugins::joystick_press
