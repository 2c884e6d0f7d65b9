#pragma once
// Body head turn: a turn of the head far to one side, seen by the body
// landmarks: the body's nose lies beyond an ear in the mirrored picture (left
// of the left ear, or right of the right ear). Each accepted turn toggles that
// side's state, mirrors it into the side's flag (clearing the other side's
// flag) and runs the side's action. Turns are accepted at most once a second
// (on the monotonic clock), counting from the last accepted turn or from when
// the pose was built.
//
// The side is decided by check on the frame loop; the action of that frame
// acts on that side and state, whatever later frames decide meanwhile. A side
// action that holds something (a keyboard, mouse or pad hold) is let go on a
// mode swap, at shutdown and once the body's nose has been missing for
// "poses/release_after_lost" seconds.

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/clock.h"
#include "lib/common/json.h"
#include "lib/drivers/flags.h"
#include "lib/gestures/base/pose.h"
#include "lib/modules/side.h"

namespace corvane::plugins::body_head_turn {

// What a turn to one side does.
struct Action {
  BoundOperation method{};
  Json args = nullptr;               // the positional arguments of method
  std::optional<std::string> flag;   // the flag that mirrors the side's state
  // Runs method with args; nothing without a method.
  void operator()() const;
};

// The clock of the poses that from_kwargs builds (tests); null restores the
// monotonic clock.
void set_turn_clock(Clock clock);

class BodyHeadTurn : public Pose {
 public:
  // Seconds between two accepted turns.
  static constexpr double TURN_INTERVAL = 1.0;

  struct Settings {
    std::optional<Action> left;
    std::optional<Action> right;
    Clock clock;  // monotonic seconds; null: the monotonic clock
  };

  explicit BodyHeadTurn(Settings settings);

  // Reads "left" and "right": absent or empty for no action, else an object
  // with an "action" object and a "flag" text. Every other key is ignored.
  static std::shared_ptr<BodyHeadTurn> from_kwargs(const Json& entry);

  // Acts on the side and state its frame's check decided.
  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  // A side action that holds something has fired and not been let go.
  bool holds_input() const override;
  // Lets go of what the side actions hold, behind the actions already queued.
  // The sides' states and flags stay: they are switches, not held input.
  void release_held() override;
  TrackedPart tracked_part() const override { return TrackedPart::body; }
  // The body's nose is seen.
  bool sees_tracked_part(const Person& person) const override;

  // The side of the latest check that saw the nose and both ears; none when
  // the nose lay between them.
  std::optional<Side> side() const { return side_; }
  bool open(Side side) const { return open_[side_value(side)]; }
  const std::optional<Action>& left() const { return left_; }
  const std::optional<Action>& right() const { return right_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  struct Decision {
    Side side;
    bool open;
  };
  void act(const Decision& decision);
  void run_side(const Action& action);

  const std::optional<Action> left_;
  const std::optional<Action> right_;
  const Clock clock_;
  std::shared_ptr<Flags> flags_;

  // Frame loop only.
  std::optional<Side> side_;
  std::array<bool, 2> open_{};
  double time_opened_;
  std::optional<Decision> pending_;

  mutable std::mutex held_mu_;
  std::vector<BoundCall> held_;  // the releases of side actions that hold something
};

}  // namespace corvane::plugins::body_head_turn
