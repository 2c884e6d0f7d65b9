#pragma once
// Gun-hand mouse: while one hand makes a gun (thumb, index and middle finger
// stretched, ring and little finger folded) the cursor goes to that hand's
// palm centre times a fixed multiplier, on both axes, through the desktop
// mouse's absolute move and its smoothing. No box, no offset, no clamp.
//
// The frame decides the target; the move runs on the pose's coalescing strand.

#include <memory>

#include "lib/gestures/base/coalesced_pose.h"
#include "lib/gestures/base/hand_pose.h"

namespace corvane::plugins::gun_move {

class GunMoveEvent : public CoalescedPose<HandPose, BoundCall> {
 public:
  GunMoveEvent(Side hand, double multiplier);

  // Reads "hand" (a side in any letter case) and "multiplier" (a number);
  // both are required, every other key is ignored.
  static std::shared_ptr<GunMoveEvent> from_kwargs(const Json& entry);

  double multiplier() const { return multiplier_; }

 protected:
  bool test(const PersonPtr& person) override;
  std::optional<BoundCall> decide(const PersonPtr& person, View* view) override;
  void act(const BoundCall& move) override { move(); }

 private:
  const double multiplier_;
  const BoundOperation move_to_;
};

}  // namespace corvane::plugins::gun_move
