#pragma once
// The virtual game-controller driver interface. Operations change the
// controller's pending input report and send it after each call, or once when
// a batch scope is left. The only state of its own is the set of buttons that
// toggle_button has pressed.
//
// A platform pad implements initialize_gamepad (creates its device) and
// get_button (name or number to the pad's button value), and may override any
// other member: every operation name and alias of the table below calls the
// members virtually, so an override is reached under all of its names.

#include <atomic>
#include <compare>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "lib/drivers/base/driver.h"

namespace corvane {

// A button as callers name it: a text, or the number of a button.
using ButtonName = std::variant<std::string, long long>;
// A positional argument of hold_button / press_button / combo: a button, or a
// trailing number (int or float) taken as the duration or count.
using PadArg = std::variant<std::string, long long, double>;

// The pad's own value of a button. `group` lets a pad keep kinds of buttons
// apart (plain buttons 0; the DualShock 4 pad adds special buttons and d-pad
// directions); the base only compares values.
struct ButtonValue {
  int group = 0;
  long long value = 0;
  auto operator<=>(const ButtonValue&) const = default;
  bool operator==(const ButtonValue&) const = default;
};

// The virtual controller: it holds the pending input report. Everything but
// send_report changes only the pending report.
class GamepadDevice {
 public:
  virtual ~GamepadDevice() = default;
  virtual void set_button(const ButtonValue& button) = 0;    // no effect if pressed
  virtual void clear_button(const ButtonValue& button) = 0;  // no effect if released
  virtual void set_left_stick(double x, double y) = 0;        // -1.0 .. 1.0 each, 0 at rest
  virtual void set_right_stick(double x, double y) = 0;
  virtual void set_left_trigger(double value) = 0;  // 0.0 (released) .. 1.0
  virtual void set_right_trigger(double value) = 0;
  virtual void send_report() = 0;   // sends the pending report to the controller
  virtual void reset_report() = 0;  // nothing pressed, sticks and triggers at rest
};

class GamepadBase : public Driver {
 public:
  GamepadBase() = default;

  std::string class_name() const override { return "GamepadBase"; }
  const OperationTable& operations() const override { return gamepad_operations(); }
  static const OperationTable& gamepad_operations();

  // The device, created on first use and kept for the pad's life. When
  // creation fails the error goes to the caller and the next use tries again.
  GamepadDevice& gamepad();
  bool has_device() const;

  // A name or number to the pad's button value; an error for a button the pad lacks.
  virtual ButtonValue get_button(const ButtonName& button) = 0;

  // Convert every button first (a bad one changes nothing), then press /
  // release them, then update.
  virtual void button_down(const std::vector<ButtonName>& buttons);
  virtual void button_up(const std::vector<ButtonName>& buttons);
  // A trailing number of `args` replaces `duration`. Presses the buttons; with
  // a positive duration waits and releases them.
  virtual void hold_button(std::vector<PadArg> args, double duration = 0.0);
  // A trailing number of `args` replaces `times`. `times` holds of 0.1 s.
  virtual void press_button(std::vector<PadArg> args, long long times = 1);
  // `times` holds of `button` of 0.1 s, each followed by `interval` seconds. A
  // button given by number is that button, as a lone number is for hold and
  // press; a fractional one fails before anything is pressed.
  virtual void combo(const PadArg& button, long long times, double interval = 0.1);
  // Flips each button between pressed and released, then update.
  virtual void toggle_button(const std::vector<ButtonName>& buttons);
  virtual void left_joystick(double x = 0.0, double y = 0.0);
  virtual void right_joystick(double x = 0.0, double y = 0.0);
  virtual void left_trigger(double value = 0.0);
  virtual void right_trigger(double value = 0.0);
  // Sends the pending report unless a batch scope is open.
  virtual void update();
  // Restores the default report, then update. The toggle set stays.
  virtual void reset();

  // The batch scope: runs `body` with sending held back, then sends the
  // pending report once, also when `body` throws (the error then goes on).
  // Scopes do not nest: leaving an inner scope ends batch mode.
  void batch(const std::function<void(GamepadBase&)>& body);
  bool batch_mode() const { return batch_mode_.load(); }

  // The buttons toggle_button has pressed.
  std::set<ButtonValue> held_buttons() const;

  // A pose bound to hold_button ends with button_up of its buttons (a trailing
  // duration stripped); one bound to any other operation of the pad resets it,
  // unless the pose toggles.
  std::optional<BoundCall> falling_edge(const Operation& op, const Json& args, bool toggle_pose) override;

 protected:
  // Creates the device (plugging in the virtual controller).
  virtual std::unique_ptr<GamepadDevice> initialize_gamepad() = 0;

 private:
  std::vector<ButtonValue> convert(const std::vector<ButtonName>& buttons);

  mutable std::mutex device_mu_;
  std::unique_ptr<GamepadDevice> device_;
  std::atomic<bool> batch_mode_{false};
  mutable std::mutex toggle_mu_;
  std::set<ButtonValue> held_buttons_;
};

}  // namespace corvane
