#pragma once
// Head tilt: watches the sideways tilt (roll) of the head. When the head has
// been tilted to one side in more than 70 % of its last 5 frames with a face,
// the pose sets the flags named for that side, runs the side's action and
// shows an arrow pointing down that side.
//
// The side is decided by check on the frame loop; the action of that frame
// acts on that side, whatever later frames decide meanwhile. A frame without
// a face leaves the ring as it was; a face lost for "poses/release_after_lost"
// seconds empties it and lets go of what the side's action holds.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/common/json.h"
#include "lib/drivers/flags.h"
#include "lib/gestures/base/pose.h"
#include "lib/view/elements/arrow.h"

namespace corvane {
class Head;
}

namespace corvane::plugins::head_tilt {

// The tilt angles (radians) beyond which a frame counts as tilted: below
// `left` to the left, above `right` to the right.
struct TiltThresholds {
  double left;
  double right;
};

// Read once, from "head/tilt_left" and "head/tilt_right", on first use;
// ValueError naming the key when one is missing or not a number.
TiltThresholds tilt_thresholds();
// Puts thresholds in place (tests), or with nullopt makes the next use read them again.
void set_tilt_thresholds(std::optional<TiltThresholds> thresholds);

class HeadTilt : public Pose {
 public:
  static constexpr int TRIGGER_ONCE_DURATION = 15;

  struct Settings {
    std::optional<std::string> left_flag;
    std::optional<std::string> right_flag;
    size_t queue_size = 5;
    double confidence = 0.7;
    BoundOperation left_method{};
    Json left_args = nullptr;
    BoundOperation right_method{};
    Json right_args = nullptr;
    bool show_arrows = true;
  };

  HeadTilt();
  explicit HeadTilt(Settings settings);

  // Reads "left_flag", "right_flag", "left", "right" and "show_arrows".
  // PoseEmptyError "No method or flag provided for head tilt." when neither
  // side has a flag or an action.
  static std::shared_ptr<HeadTilt> from_kwargs(const Json& entry);

  // The tilt angle of a head: 0 upright, negative leaning to the user's left
  // in the mirrored picture. MissingPointError without the temple or chin point.
  static double _get_angle(const Head& head);

  // More than the confidence share of the ring lies beyond one side.
  bool left() const;
  bool right() const;
  double left_share() const;
  double right_share() const;

  // Acts on the side decided by this frame's check.
  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  // Head tilt follows the face.
  TrackedPart tracked_part() const override { return TrackedPart::head; }
  // Lets go of what the side's action holds, empties the ring and hides the
  // arrow: a face seen again decides afresh, not from tilts seen before.
  void release_held() override;

  // Shows or hides the arrow and places it for the side.
  void toggle_arrow(bool visible, bool left = false);

  const std::optional<std::string>& left_flag() const { return left_flag_; }
  const std::optional<std::string>& right_flag() const { return right_flag_; }
  BoundOperation left_method() const { return left_method_; }
  BoundOperation right_method() const { return right_method_; }
  ArrowElementPtr arrow() const { return arrow_; }
  size_t ring_size() const;

 protected:
  bool test(const PersonPtr& person) override;

 private:
  struct Decision {
    bool left;
    BoundOperation method;
    Json args;
  };
  Decision current_decision() const;
  void act(const Decision& decision);
  void show_arrow(bool visible, bool left, const BoundOperation& method);

  const std::optional<std::string> left_flag_;
  const std::optional<std::string> right_flag_;
  const size_t queue_size_;
  const double confidence_;
  const BoundOperation left_method_;
  const Json left_args_;
  const BoundOperation right_method_;
  const Json right_args_;
  const TiltThresholds thresholds_;
  std::shared_ptr<Flags> flags_;
  ArrowElementPtr arrow_;

  mutable std::mutex mu_;  // the ring and the shares
  std::deque<double> queue_;
  double left_share_ = 0.0;
  double right_share_ = 0.0;
};

}  // namespace corvane::plugins::head_tilt
