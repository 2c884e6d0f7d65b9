#pragma once
// Brick-ball mouse: while one hand shows its middle, ring and little fingers
// stretched, the cursor follows that hand's middle fingertip (0..1 of the
// picture times 1000 pixels on both axes, whatever the screen size) through
// the desktop mouse's absolute move and its smoothing, and the left button is
// held while the index finger is pinched against the thumb: a pinch presses
// it once, an open index lets it up, and moving between them drags.
//
// The frame decides the target and the pinch; the action moves, then holds or
// releases, on the pose's coalescing strand. The button this pose pressed is
// let go on a mode swap, at shutdown, and once the hand has been gone for
// "poses/release_after_lost" seconds; folding a finger alone keeps it down.

#include <atomic>
#include <memory>

#include "lib/gestures/base/coalesced_pose.h"
#include "lib/modules/side.h"

namespace corvane::plugins::brick_ball {

struct Decision {
  BoundCall move;
  bool pinched = false;
};

class BrickBall : public CoalescedPose<Pose, Decision> {
 public:
  static constexpr double SCALE = 1000.0;

  explicit BrickBall(Side hand);

  // Reads "hand" (a side in any letter case, required); every other key is ignored.
  static std::shared_ptr<BrickBall> from_kwargs(const Json& entry);

  Side hand() const { return hand_; }

  // ---- held input: the left button this pose pressed ----
  bool holds_input() const override { return Pose::holds_input() || pressed_.load(); }
  void release_held() override;
  TrackedPart tracked_part() const override {
    return hand_ == Side::LEFT ? TrackedPart::left_hand : TrackedPart::right_hand;
  }

 protected:
  bool test(const PersonPtr& person) override;
  std::optional<Decision> decide(const PersonPtr& person, View* view) override;
  void act(const Decision& decision) override;

 private:
  const Side hand_;
  const BoundOperation move_to_;
  std::atomic<bool> pressed_{false};  // written on the strand
};

}  // namespace corvane::plugins::brick_ball
