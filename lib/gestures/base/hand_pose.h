#pragma once
// Base of every pose that watches one hand: it holds the side it reads.
// Plug-in factories read the entry's "hand" with require_hand (a hand pose
// that names no usable hand is refused when the mode loads, never at the first
// frame) or with _get_hand where no hand is a meaningful choice.

#include <memory>
#include <optional>

#include "lib/common/json.h"
#include "lib/gestures/base/pose.h"
#include "lib/modules/hands/hands.h"
#include "lib/modules/side.h"

namespace corvane {

class Person;

class HandPose : public Pose {
 public:
  explicit HandPose(Side hand = Side::RIGHT, PoseArgs args = {}) : Pose(std::move(args)), hand_(hand) {}

  // The hand the pose reads; use it as the key into the person's hands.
  Side hand() const { return hand_; }
  // A hand pose follows its hand.
  TrackedPart tracked_part() const override {
    return hand_ == Side::LEFT ? TrackedPart::left_hand : TrackedPart::right_hand;
  }

  // The hand of `side` when it holds points, else null. Reads the person's
  // hands first (the module probe learns the pose needs the hand module) and
  // gives null at once when neither hand holds points.
  static HandPtr seen_hand(const Person& person, Side side);

  // The side that the entry's "hand" names in any letter case; none when the
  // key is absent or its value is empty (null, "", false, 0). KeyError naming
  // the upper-cased text for another name; TypeError for a value that is not text.
  static std::optional<Side> _get_hand(const Json& entry);

  // The side as _get_hand reads it; a ValueError naming the pose when the
  // entry (with the mode's default filled in) names no hand.
  static Side require_hand(const Json& entry);

  // The base factory of hand poses: T built from the entry's hand alone.
  template <class T>
  static std::shared_ptr<T> from_kwargs(const Json& entry) {
    return std::make_shared<T>(require_hand(entry));
  }

 protected:
  Side hand_;
};

}  // namespace corvane
