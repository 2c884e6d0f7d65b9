#pragma once
// Head turn: watches the sideways turn (yaw) of the head, measured as the
// squared distance from the nose tip to "left-cheek" minus that to
// "right-cheek", and keeps two named flags that say to which side the head is
// turned, for other poses of the mode to read. It binds no action and draws
// nothing.
//
// A measure below "head/turn_left" counts toward the right flag, one above
// "head/turn_right" toward the left flag (the reverse of the head tilt's
// pairing); a side wins with more than 70 % of the last 5 measures of frames
// with a face. The flags latch: a straight head or a lost face leaves them.
//
// Threads: check (frame loop) adds the frame's measure to the ring and copies
// the ring for its frame; the action of that frame judges that copy on the
// pose's strand and sets the flags.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/common/json.h"
#include "lib/drivers/flags.h"
#include "lib/gestures/base/pose.h"

namespace corvane {
class Head;
}

namespace corvane::plugins::head_turn {

// The turn measures beyond which a frame counts as turned: below `left`
// toward the right flag, above `right` toward the left flag.
struct TurnThresholds {
  double left;
  double right;
};

// Read once per process, from "head/turn_left" and "head/turn_right", on
// first use; ValueError naming the key when one is missing or not a number
// (nothing is kept then, so a corrected file is read on the next mode load).
TurnThresholds turn_thresholds();
// Puts thresholds in place (tests), or with nullopt makes the next use read them again.
void set_turn_thresholds(std::optional<TurnThresholds> thresholds);

class HeadTurn : public Pose {
 public:
  struct Settings {
    std::optional<std::string> left_flag;
    std::optional<std::string> right_flag;
    size_t queue_size = 5;
    double confidence = 0.7;
  };

  // Reads the thresholds (see turn_thresholds) and, with a flag, needs the
  // driver table's "flags".
  explicit HeadTurn(Settings settings);

  // Reads "left_flag" and "right_flag" (texts; none when absent). Never
  // refuses an entry as empty.
  static std::shared_ptr<HeadTurn> from_kwargs(const Json& entry);

  // The turn measure of a head; MissingPointError without the nose tip or a cheek.
  static double _get_ratio(const Head& head);

  // Judges the ring as the last check left it.
  void action(const PersonPtr& person, View* view) override;
  // Judges the copy of the ring made by this frame's check.
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  TrackedPart tracked_part() const override { return TrackedPart::head; }

  const std::optional<std::string>& left_flag() const { return left_flag_; }
  const std::optional<std::string>& right_flag() const { return right_flag_; }
  std::deque<double> ring() const;

 protected:
  bool test(const PersonPtr& person) override;

 private:
  void judge(const std::deque<double>& ring);
  std::deque<double> checked_ring() const;

  const std::optional<std::string> left_flag_;
  const std::optional<std::string> right_flag_;
  const size_t queue_size_;
  const double confidence_;
  const TurnThresholds thresholds_;
  std::shared_ptr<Flags> flags_;

  mutable std::mutex mu_;  // the ring and its copy
  std::deque<double> queue_;
  std::deque<double> checked_;  // the ring as this frame's check left it
};

}  // namespace corvane::plugins::head_turn
