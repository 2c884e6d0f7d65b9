#pragma once
// Wrist joystick: the lean of one open hand drives the Xbox 360 pad, either
// the stick on the hand's side (leaning the palm forwards or backwards moves
// it up or down, sideways moves it across) or both triggers (sideways lean
// alone). The hand must have been seen for more than 10 frames in a row.
//
// The check counts the frames and, for an open hand, measures the two tilt
// ratios of wrist and middle knuckle; its action maps them to raw pad values.
// While "switch" is "on" and a ratio lies beyond its dead zone the pad gets
// the mapped values; back in the dead zone, when the check turns false, on a
// mode swap, at shutdown and once the hand has been lost for
// "poses/release_after_lost" seconds it gets the neutral values once.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "data/poses/plugins/game_controls.h"
#include "lib/common/json.h"
#include "lib/drivers/windows/gamepad.h"
#include "lib/gestures/base/hand_pose.h"

namespace corvane {
class Hand;
}

namespace corvane::plugins::joystick_wrist {

// The tilts at which each output reaches its full range.
struct TiltRatios {
  double stick_left = 0.7;
  double stick_right = 0.57;
  double stick_forward = 0.65;
  double stick_backward = 0.35;
  double trigger_outwards = 0.3;
  double trigger_inwards = 0.6;
};

// The front-back and left-right tilt of the palm.
struct PalmTilt {
  double front_back;
  double left_right;
};

class JoystickWrist : public HandPose {
 public:
  static constexpr long long MAX_INPUT_RANGE_JOYSTICK = 32767;
  static constexpr long long MAX_INPUT_RANGE_TRIGGER = 255;
  static constexpr int N_FRAMES_FOR_SWITCH = 10;
  static constexpr double STICK_DEADZONE = 0.0875;
  static constexpr double TRIGGER_DEADZONE = 0.15;
  // A wrist and knuckle closer in height than this give no ratios.
  static constexpr double MIN_HEIGHT = 1e-9;

  using Ratios = TiltRatios;
  using Tilt = PalmTilt;

  struct Settings {
    Side hand = Side::RIGHT;
    std::optional<std::string> analog_name;  // "sticks": the stick; else the triggers
    std::optional<std::string> switch_on;    // only "on" sends anything
    std::optional<std::string> mode;         // "default": default trigger assignment; else swapped
    std::shared_ptr<X360Gamepad> pad;
  };

  explicit JoystickWrist(Settings settings);

  // Reads "hand", "analog_name", "switch" and "mode"; takes "x360_gamepad".
  static std::shared_ptr<JoystickWrist> from_kwargs(const Json& entry);

  // (middle_base - wrist) z and x over its y; none for a height below MIN_HEIGHT.
  static std::optional<Tilt> get_ratio(const Hand& hand);
  // The stick's raw (x, y): x = minus the scaled left-right tilt, y the
  // scaled front-back tilt, each limited to +-32767 and rounded half to even.
  static std::pair<long long, long long> stick_values(const Tilt& tilt, const Ratios& ratios = {});
  // The raw (left, right) trigger values for a left-right tilt.
  static std::pair<long long, long long> trigger_values(double left_right, bool default_mode, const Ratios& ratios = {});

  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  // The falling edge also sends the neutral values once.
  void deactivate() override;

  bool holds_input() const override;
  void release_held() override;

  int framed_held() const { return framed_held_.load(); }

 protected:
  // True for an open hand seen more than 10 frames in a row.
  bool test(const PersonPtr& person) override;

 private:
  void act(const std::optional<Tilt>& tilt);
  // The stick centred or the triggers released, when the pose moved them.
  void neutral();
  void queue_neutral();

  const std::optional<std::string> analog_name_;
  const std::optional<std::string> switch_;
  const std::optional<std::string> mode_;
  const std::shared_ptr<X360Gamepad> pad_;
  const Ratios ratios_;
  std::atomic<int> framed_held_{0};
  std::atomic<bool> deflected_{false};  // a value sent that the neutral one has not undone
  mutable std::mutex mu_;
  std::optional<Tilt> tilt_;  // the last check's, none for a frame without ratios
  WarnOnce release_failed_{"The wrist joystick could not centre the pad"};
};

}  // namespace corvane::plugins::joystick_wrist
