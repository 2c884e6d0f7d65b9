#pragma once
// Hand steering: two tracked points (by default the knuckles of both middle
// fingers) are the hands on an imaginary steering wheel. The tilt of the line
// between them is the wheel's angle (270 level, growing as the wheel turns
// right), drawn on a steering wheel element; 60 degrees either way is full
// deflection of a steering value from -1 to 1, which drives the keys "w",
// "a" and "d" or the Xbox 360 pad's left stick and right trigger.
//
// The check decides on the frame loop: it reads both points, sets the wheel
// and keeps the steering value, which its action hands to the output. A key
// action can wait for up to a second on a timed press, so actions go through
// the coalescing strand: a timed press runs to its end and only the newest
// steering value waits behind it. A frame without a point, a mode swap,
// shutdown and the lost-tracking rule let go of the keys or centre the pad,
// queued behind the actions; an output that holds nothing sends nothing.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "data/poses/plugins/game_controls.h"
#include "lib/common/clock.h"
#include "lib/common/json.h"
#include "lib/drivers/base/gamepad.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/gestures/base/coalesced_pose.h"
#include "lib/gestures/base/pose.h"
#include "lib/modules/person.h"
#include "lib/view/elements/steering_wheel.h"

namespace corvane::plugins::drive {

// One point of a person: MissingPointError when the frame lacks it,
// MissingMemberError when the person has no such part (the module probe).
using LandmarkFunc = std::function<Point(const Person&)>;

// Where the steering value goes. Both calls run on the pose's strand (or
// inline when it is idle), one at a time.
class Controller {
 public:
  virtual ~Controller() = default;
  // Steers with `slope` (-1 full left .. 1 full right).
  virtual void action(double slope) = 0;
  // Lets go of what the last actions took; sends nothing when they took nothing.
  virtual void release() = 0;
  // Whether something is held now (read from the frame loop).
  virtual bool holds() const = 0;
};

// "w" held while the wheel is within +-sensitivity of level; beyond it "a"
// or "d" pressed for |slope| seconds, and pressed again only once that long
// has passed since the press ended.
class KeyboardController : public Controller {
 public:
  static constexpr double DEFAULT_SENSITIVITY = 0.2;
  static inline const std::vector<std::string> KEYS = {"w", "a", "s", "d"};

  explicit KeyboardController(std::shared_ptr<Keyboard> keyboard, double sensitivity = DEFAULT_SENSITIVITY,
                              Clock clock = monotonic_seconds);

  void action(double slope) override;
  void release() override;
  bool holds() const override;

  // Holds `key` for `duration` seconds when more than that has passed since
  // its last timed press ended; records the end.
  void hold_key(const std::string& key, double duration);
  double last_held(const std::string& key) const;

 private:
  const std::shared_ptr<Keyboard> keyboard_;
  const double sensitivity_;
  const Clock clock_;
  mutable std::mutex mu_;  // last_held_
  std::map<std::string, double> last_held_;
  std::atomic<bool> pressed_{false};  // something pressed since the last release
};

// The left stick's x follows the slope; the right trigger is pulled 0.45
// within +-sensitivity of level and 0.2 in sharper turns; both in one report.
class GamepadController : public Controller {
 public:
  static constexpr double DEFAULT_SENSITIVITY = 0.5;

  explicit GamepadController(std::shared_ptr<GamepadBase> pad, double sensitivity = DEFAULT_SENSITIVITY);

  void action(double slope) override;
  // Resets the pad's report (nothing pressed, sticks centred, triggers at rest) and sends it.
  void release() override;
  bool holds() const override { return sent_.load(); }

 private:
  const std::shared_ptr<GamepadBase> pad_;
  const double sensitivity_;
  std::atomic<bool> sent_{false};  // a report sent since the last release
};

class HandDrive : public CoalescedPose<Pose, double> {
 public:
  struct Settings {
    LandmarkFunc get_left;
    LandmarkFunc get_right;
    std::shared_ptr<Controller> controller;
  };

  explicit HandDrive(Settings settings);

  // Reads "left", "right" and "mode" (see docs/settings.md). The keyboard
  // strategy needs only the keyboard; the pad strategy takes "x360_gamepad".
  static std::shared_ptr<HandDrive> from_kwargs(const Json& entry);

  // The landmark function of a point object (`data` null: the hand's
  // "middle_base"). `key` ("left" or "right") is the side of a "hands" point
  // and names the key in messages. ValueError/TypeError naming the key for an
  // object the function could never answer.
  static LandmarkFunc get_landmark_func(const Json& data, const std::string& key);

  // The wheel angle in degrees, 0 up to 360: 270 level, more when the left
  // point rises above the right one.
  static double calculate_angle(const Point& left, const Point& right);
  // (angle - 270) / 60, limited to -1..1.
  static double slope_of(double angle);

  bool holds_input() const override;
  void release_held() override;
  // Both points of the wheel.
  bool sees_tracked_part(const Person& person) const override;

  std::shared_ptr<SteeringWheelElement> wheel() const { return wheel_; }
  const Controller& controller() const { return *controller_; }
  double slope() const { return slope_.load(); }

 protected:
  // Both points found: true, after setting the wheel and the steering value.
  // A point missing: the output lets go, false. A missing part (the module
  // probe) is not caught.
  bool test(const PersonPtr& person) override;
  // The steering value of the last check, and the output steering with it.
  std::optional<double> decide(const PersonPtr& person, View* view) override { return slope_.load(); }
  void act(const double& slope) override { controller_->action(slope); }

 private:
  void release_output();

  const LandmarkFunc get_left_;
  const LandmarkFunc get_right_;
  const std::shared_ptr<Controller> controller_;
  const std::shared_ptr<SteeringWheelElement> wheel_;
  std::atomic<double> slope_{0.0};
  WarnOnce release_failed_{"The hand steering could not let go of its output"};
};

}  // namespace corvane::plugins::drive
