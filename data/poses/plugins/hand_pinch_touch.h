#pragma once
// Hand pinch touch: while the dominant hand pinches index finger and thumb,
// the action asks the touch driver for one tap at the cursor. The entry's
// "action" operation is never run; as the pose's bound operation it decides
// whether the tap comes once per pinch (an operation that fires once, such as
// a click) or on every frame of it, and what the pinch's end releases.

#include <memory>
#include <optional>

#include "lib/drivers/windows/touch.h"
#include "lib/gestures/base/hand_pose.h"

namespace corvane::plugins::hand_pinch_touch {

class HandPinchTouch : public HandPose {
 public:
  struct Settings {
    std::optional<Side> hand;  // none: the right hand is tested
    BoundOperation method{};
    Json args = nullptr;
  };

  explicit HandPinchTouch(Settings settings);

  // Reads "hand" (a side, or none) and "action" (an operation of a driver).
  static std::shared_ptr<HandPinchTouch> from_kwargs(const Json& entry);

  // One tap of the touch driver at the cursor.
  void action(const PersonPtr& person, View* view) override;

  Side dom_hand() const { return dom_hand_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  const Side dom_hand_;
  const std::shared_ptr<WindowsTouch> touch_;
};

}  // namespace corvane::plugins::hand_pinch_touch
