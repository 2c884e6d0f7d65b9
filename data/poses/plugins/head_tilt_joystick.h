#pragma once
// Head-tilt joystick: the roll of the head (an ear towards a shoulder),
// measured on the line through the outer eye corners, drives the x axis of a
// virtual pad's stick, or holds and taps the left and right keys. Arrows
// beside the face show the tilt (a head tilt element).
//
// The check measures the angle on the frame loop and decides, by the
// element's rule, whether it lies beyond the dead zone; its action acts on
// that decision. Beyond the dead zone the tilt maps to x in -1..1 (linear, or
// a tanh curve) and goes to the pad, or holds the key from 0.75 up and taps
// it below, the more often the larger the tilt. Back inside the dead zone the
// pose sends x = 0 once to its sticks, or lets its key up; so do a mode swap,
// shutdown and a face lost for "poses/release_after_lost" seconds. Taps wait
// 0.1 s, so actions go through the coalescing strand.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "data/poses/plugins/game_controls.h"
#include "lib/common/json.h"
#include "lib/drivers/base/gamepad.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/drivers/flags.h"
#include "lib/gestures/base/coalesced_pose.h"
#include "lib/gestures/base/pose.h"
#include "lib/view/elements/head_tilt.h"

namespace corvane {
class Head;
}

namespace corvane::plugins::head_tilt_joystick {

// What a check saw: the roll, whether it lies beyond the dead zone, and the frame's number.
struct TiltDecision {
  double angle = 0.0;
  bool triggered = false;
  long long frame = 0;
};

class HeadTilt : public CoalescedPose<Pose, TiltDecision> {
 public:
  static constexpr const char* FLAG = "head_tilt_icons";
  static constexpr double THRESHOLD = 0.75;  // |x| from which a key is held
  static constexpr int MAX_FRAMES = 30;      // the longest tap interval, in frames

  struct Settings {
    // Exactly one of the two: the pad whose stick moves, or the keyboard.
    std::shared_ptr<GamepadBase> pad;
    std::shared_ptr<Keyboard> keyboard;
    double sensitivity = 1.0;
    double deadzone = 5.0;  // degrees
    bool linear = true;
    bool icons = true;
    std::string flag = FLAG;
    std::string left_skin = "common/left_arrow.png";
    std::string right_skin = "common/right_arrow.png";
    std::string left_key = "left_joystick";   // negative x
    std::string right_key = "left_joystick";  // positive x
  };

  explicit HeadTilt(Settings settings);

  // Reads "gamepad", "sensitivity", "deadzone", "linear", "icons", "flag",
  // the skins and the keys (see docs/settings.md). In keyboard mode both keys
  // must name keys.
  static std::shared_ptr<HeadTilt> from_kwargs(const Json& entry);

  // The roll in degrees (above -180 up to 180), 0 with both outer eye corners
  // level, positive when "left-eye-left" lies lower. MissingPointError
  // without the two corners.
  static double _calculate_angle(const Head& head);

  // x for a tilt: angle / 30 times the sensitivity, limited to -1..1.
  double x_linear(double angle) const;
  // tanh(3 n), n as above after taking the dead zone off the angle.
  double x_sigmoid(double angle) const;

  // A stick off centre, or a key held.
  bool holds_input() const override;
  void release_held() override;
  TrackedPart tracked_part() const override { return TrackedPart::head; }

  std::shared_ptr<HeadTiltElement> element() const { return element_; }
  double angle() const;
  std::optional<std::string> key_held() const;

 protected:
  // A face: true, after measuring the angle and showing the element as the
  // flag says. No face: false, and nothing changes.
  bool test(const PersonPtr& person) override;
  std::optional<TiltDecision> decide(const PersonPtr&, View*) override { return decision(); }
  // Beyond the dead zone: the stick or the keys; inside it: centred once.
  void act(const TiltDecision& d) override;

 private:
  enum Stick { LEFT_STICK = 0, RIGHT_STICK = 1 };
  using Decision = TiltDecision;

  Decision decision() const;
  void move_joystick(double x);
  void press_key(double x, long long frame);
  void send(Stick stick, double x);
  // Sticks back to x = 0 where the pose left them off centre; the held key up.
  void centre();
  static Stick stick_of(const std::string& key) { return key == "right_joystick" ? RIGHT_STICK : LEFT_STICK; }

  const std::shared_ptr<GamepadBase> pad_;
  const std::shared_ptr<Keyboard> keyboard_;
  const double sensitivity_;
  const double deadzone_;
  const bool linear_;
  const std::string flag_;
  const std::string left_key_;
  const std::string right_key_;
  const std::shared_ptr<HeadTiltElement> element_;
  const std::shared_ptr<Flags> flags_;

  mutable std::mutex mu_;  // the decision and what the output holds
  Decision decision_;
  double stick_x_[2] = {0.0, 0.0};  // the last x sent to each stick
  std::optional<std::string> key_held_;
};

}  // namespace corvane::plugins::head_tilt_joystick
