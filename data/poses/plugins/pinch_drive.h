#pragma once
// Pinch steering: index-finger pinches of both hands drive with the keys
// "w", "a" and "d". With both hands seen, a pinch of either hand presses "w"
// for 0.1 s; a pinch of the left hand alone then presses "a", of the right
// hand alone "d". Every press lets its key go by itself.
//
// The check decides which hands pinch on the frame loop, and its action
// presses for that decision. Each action waits on its presses, so actions go
// through the coalescing strand: a long pinch queues at most one action
// behind the running one, and the presses stop within one action of the
// pinch's end.

#include <atomic>
#include <memory>
#include <optional>

#include "lib/common/json.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/gestures/base/coalesced_pose.h"
#include "lib/gestures/base/pose.h"
#include "lib/modules/side.h"

namespace corvane::plugins::pinch_drive {

// Which index fingers pinch.
struct Pinches {
  bool left = false;
  bool right = false;
};

class PinchDrive : public CoalescedPose<Pose, Pinches> {
 public:

  PinchDrive(std::optional<Side> hand, PoseArgs args, std::shared_ptr<Keyboard> keyboard);

  // Reads "hand" (stored only) and "action" (which makes the presses run
  // once per pinch; the operation itself never runs).
  static std::shared_ptr<PinchDrive> from_kwargs(const Json& entry);

  // "w", then "a" for the left hand alone or "d" for the right hand alone.
  void press(Pinches pinches);

  std::optional<Side> hand() const { return hand_; }
  Pinches pinches() const;

 protected:
  // Both hands seen and at least one index finger pinched.
  bool test(const PersonPtr& person) override;
  // The pinches of the last check, pressed for.
  std::optional<Pinches> decide(const PersonPtr&, View*) override { return pinches(); }
  void act(const Pinches& p) override { press(p); }

 private:
  const std::optional<Side> hand_;
  const std::shared_ptr<Keyboard> keyboard_;
  std::atomic<bool> left_{false};
  std::atomic<bool> right_{false};
};

}  // namespace corvane::plugins::pinch_drive
