#pragma once
// What the hand gesture plug-ins share: the watched hand of a person, the
// wrist-to-nose test of the closed and pointing hands, the latch of the pinch
// and hand-shape poses, and the pinch holds' finger and frame-decided edges.
// Not a plug-in unit itself: the units of the table include it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "lib/common/json.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/gestures/base/hand_pose.h"
#include "lib/modules/person.h"

namespace corvane::plugins::hand_common {

// The hand of `side` when the person has any hand and that one was found in
// this frame; null otherwise. A person without hands (the processor's probe
// for the hand module) throws MissingMemberError.
const Hand* found_hand(const Person& person, Side side);

// How far the body's "right_wrist" lies below its "nose" (frame pixels, y
// downward; negative above), whichever hand a pose watches; none when the
// body or either point is missing.
std::optional<double> wrist_below_nose(const Person& person);

// The hand, "key_hold" and "action" of a latch entry; `owner` names the pose
// in messages.
struct LatchEntry {
  Side hand;
  bool key_hold;
  PoseArgs args;
};
LatchEntry read_latch_entry(const Json& entry, const EntryReader& read);

// Fires on every frame of its gesture ("key_hold" true: level) or on the
// first frame of each gesture (edge). Edge mode is armed again only by a frame
// that sees the hand without the gesture; a frame without the hand, or one
// that cannot tell (a body point missing), changes nothing. The bound
// operation acts once per activation or every frame by the pose rule, and a
// held one is let go on the first frame without the gesture.
class HandLatch : public HandPose {
 public:
  // One frame's view: the gesture, and the condition that must hold with it
  // for the pose to fire (it does not end a gesture).
  struct Reading {
    bool gesture = false;
    bool condition = true;
  };

  explicit HandLatch(const LatchEntry& entry);

  bool key_hold() const { return key_hold_; }
  // Edge mode fired and has not seen the gesture end since.
  bool latched() const { return latched_.load(); }

  // Lets go of a held operation and forgets the latch, so that the next
  // gesture seen fires afresh.
  void release_held() override;

 protected:
  // The reading of a found hand; none when this frame cannot tell.
  virtual std::optional<Reading> read(const Person& person, const Hand& hand) const = 0;
  bool test(const PersonPtr& person) override;

 private:
  const bool key_hold_;
  std::atomic<bool> latched_{false};
};

// The fingers a pinch hold watches, in the order of their names.
enum class Finger { index, middle, ring, pinky, thumb };
// The finger of a lower-case name; ValueError "Invalid finger: <name>".
Finger validate_finger(const std::string& name);

// The hand, "action" and "finger" (default "index", any letter case) of a
// pinch hold entry.
struct PinchHoldEntry {
  Side hand;
  PoseArgs args;
  Finger finger;
};
PinchHoldEntry read_pinch_hold_entry(const Json& entry, const EntryReader& read);

// A pinch of one finger on one hand holds the bound operation: it runs once
// when the pinch begins and its hold is let go when the pinch ends or the hand
// is lost. The pose decides its own edges: activation is the check alone, true
// on the frames that change what is held, and each such frame's action acts
// on what that frame decided. A hand lost while holding lets go in the check,
// behind the actions still queued. The release hook lets go of a hold and
// forgets the history (mode swap, shutdown, the lost-tracking rule).
class PinchHold : public HandPose {
 public:
  enum class Step { execute, release };

  explicit PinchHold(const PinchHoldEntry& entry);

  bool activate(const PersonPtr& person) override { return check(person); }
  // Acts on the step of the latest check.
  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  bool holds_input() const override;
  void release_held() override;

  Finger finger() const { return finger_; }
  // The pinch predicate of the pose's finger.
  bool get_pinched(const Hand& hand) const;

 protected:
  bool test(const PersonPtr& person) final;
  // A found hand's reading moves the history on; the step of a change.
  virtual std::optional<Step> advance(bool pinched) = 0;
  // The hand was lost: ends a hold in the history; whether there was one.
  virtual bool drop_on_loss() = 0;
  // Forgets the whole history; whether it held.
  virtual bool forget() = 0;
  // Whether the history holds.
  virtual bool holding() const = 0;

 private:
  void act(Step step);

  const Finger finger_;
  std::atomic<Step> step_{Step::release};
};

}  // namespace corvane::plugins::hand_common
