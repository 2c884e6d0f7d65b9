#pragma once
// Samurai swipe: a flat hand swipes like a sword. While a hand shows its
// middle, ring and little fingers stretched (the dominant hand tried first,
// then the other), its middle fingertip steers the cursor through the box of
// its side with the game path's absolute move, clamped to the screen and
// truncated; spreading the thumb away from the index finger holds the left
// button down, and bringing them together lets it up. The spread is the index
// to thumb tip distance over the little finger's length (tip to base), held
// while it is above "sensitivity"; without "sensitivity" the button is never
// held.
//
// Each side has its own box (the lower right or left quarter of a 640 x 480
// picture); the pose owns both from the start and shows the one of the hand
// that steers, the dominant hand's until another steers. The frame decides the
// target and the spread; the action moves, then holds or releases, on the
// pose's coalescing strand. The button this pose holds is let go when the
// steering hand leaves a person's picture, on a mode swap, at shutdown, and
// once the hand has been gone for "poses/release_after_lost" seconds (frames
// without anyone included).

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "lib/gestures/base/coalesced_pose.h"
#include "lib/modules/side.h"
#include "lib/view/elements/aoi.h"

namespace corvane::plugins::samurai_swipe {

struct Decision {
  BoundCall move;
  std::optional<bool> spread;  // the ratio above the threshold; none: the button is left alone
};

class SamuraiSwipe : public CoalescedPose<Pose, Decision> {
 public:
  SamuraiSwipe(Side dom_hand, Side off_hand, std::optional<double> sensitivity);

  // Reads "dom_hand" and "off_hand" (sides in any letter case, required) and
  // "sensitivity" (a number above 0, optional); every other key is ignored.
  static std::shared_ptr<SamuraiSwipe> from_kwargs(const Json& entry);

  Side dom_hand() const { return dom_hand_; }
  Side off_hand() const { return off_hand_; }
  std::optional<double> sensitivity() const { return sensitivity_; }
  // The hand that steers, none before the first stretched hand.
  std::optional<Side> current_hand() const;
  const AOIElementPtr& box_of(Side side) const { return boxes_[side_value(side)]; }
  bool click_held() const { return click_held_.load(); }

  // ---- held input: the left button this pose holds ----
  bool holds_input() const override { return Pose::holds_input() || click_held_.load(); }
  void release_held() override;
  TrackedPart tracked_part() const override;

 protected:
  bool test(const PersonPtr& person) override;
  std::optional<Decision> decide(const PersonPtr& person, View* view) override;
  void act(const Decision& decision) override;

 private:
  // Lets the button up behind the queued actions, when this pose holds it.
  void release_button();
  void show_box(Side side);

  const Side dom_hand_;
  const Side off_hand_;
  const std::optional<double> sensitivity_;
  const std::array<AOIElementPtr, 2> boxes_;  // by side value
  const BoundOperation move_;
  std::atomic<int> current_{-1};          // a side value; written by the frame loop
  std::atomic<bool> click_held_{false};  // written on the strand
};

}  // namespace corvane::plugins::samurai_swipe
