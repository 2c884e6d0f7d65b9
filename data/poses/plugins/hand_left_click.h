#pragma once
// Hand left click: clicks the left mouse button on every frame in which the
// watched hand is visible and its index is pinched. The entry's "hand" names
// the hand in any letter case; other keys are ignored.

#include <memory>

#include "lib/gestures/base/hand_pose.h"

namespace corvane::plugins::hand_left_click {

class HandLeftClick : public HandPose {
 public:
  using HandPose::HandPose;

  // Reads "name" and "hand".
  static std::shared_ptr<HandLeftClick> from_kwargs(const Json& entry);

  // One click of the hub mouse's left button.
  void action(const PersonPtr& person, View* view) override;

 protected:
  bool test(const PersonPtr& person) override;
};

}  // namespace corvane::plugins::hand_left_click
