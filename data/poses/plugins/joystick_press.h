#pragma once
// Joystick press: the entry's "action" (a controller button, a key, a mouse
// button) fires while one hand shows a shape that "gesture" describes as hand
// members and the values they must have: {"index_stretched": true,
// "middle_folded": true}. A true-or-false member matches only true or false,
// a measure (palm_scalar, pinky_wrist_distance) only that exact number;
// {} matches any hand that is seen. Names that no hand member has refuse the
// mode; a member that can never match (an operation, a point, or a value of
// the wrong kind) loads with a warning and keeps the shape from matching.

#include <memory>
#include <string>
#include <vector>

#include "lib/gestures/base/hand_pose.h"

namespace corvane::plugins::joystick_press {

class JoystickButtonPress : public HandPose {
 public:
  // `gesture` is a JSON object of member name to expected value. Error
  // "Gestures not recognized in JoystickButtonPress: a, b" naming, in order,
  // every name that no hand member has.
  JoystickButtonPress(Side hand, const Json& gesture, PoseArgs args = {});

  // Reads "action", "hand" (ValueError "hand must be a valid Side value") and
  // "gesture" (required).
  static std::shared_ptr<JoystickButtonPress> from_kwargs(const Json& entry);

  // Every member name of a hand, in the order of the name table.
  static std::vector<std::string> _get_hand_properties();

  const Json& gesture() const { return gesture_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  struct Condition;
  const Json gesture_;
  std::vector<Condition> conditions_;
};

}  // namespace corvane::plugins::joystick_press
