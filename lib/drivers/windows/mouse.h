#pragma once
// The desktop mouse driver, over the input-injection layer of lib/platform.
//
// Two paths reach the system:
//   - the desktop path places the cursor (no mouse-move input event) and sends
//     buttons and the wheel as input records: move, move_to, scroll,
//     mouse_down, mouse_up, click, double_click;
//   - the game path sends mouse-move input records, relative or absolute
//     (normalised 0..65535 over the primary screen), for applications that do
//     not follow a placed cursor: move_directinput, move_to_directinput.
//
// Absolute targets (move_to, move_to_directinput) pass through one
// variance-gated exponential smoother per driver when `smoothing` is true.
// Relative moves are sent as given: the smoother's dead zone and its "hold
// the last output" rule are made for positions, and applied to deltas they
// turned a zero move into motion and froze a steady move.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib/common/json.h"
#include "lib/drivers/base/mouse.h"
#include "lib/drivers/base/smoothers.h"
#include "lib/platform/input.h"

namespace corvane {

// A screen point that several poses share (the two hands' touch points).
class SharedPoint {
 public:
  std::pair<double, double> get() const {
    std::lock_guard lock(mu_);
    return point_;
  }
  void set(std::pair<double, double> point) {
    std::lock_guard lock(mu_);
    point_ = point;
  }

 private:
  mutable std::mutex mu_;
  std::pair<double, double> point_{0.0, 0.0};
};

class WindowsMouse : public Mouse {
 public:
  // `smoothing` is the smoother's alpha. The scroll multiplier is the setting
  // "handlers/scroll/speed", read once here; without it every scroll fails.
  // "handlers/mouse/sensitivity" is read here too (null when absent), so that a
  // start mode's value is the one kept. `input` defaults to the process's backend.
  explicit WindowsMouse(double smoothing = 0.2, std::shared_ptr<platform::InputBackend> input = nullptr);

  std::string class_name() const override { return "WindowsMouse"; }
  const OperationTable& operations() const override { return windows_mouse_operations(); }
  static const OperationTable& windows_mouse_operations();

  void move(double dx, double dy) override { move(dx, dy, true); }
  void move_to(double x, double y) override { move_to(x, y, true); }
  // Desktop path. A relative move is (cursor + delta), each sum truncated
  // toward zero; it fails when the cursor cannot be read. `smoothing` is
  // accepted for callers' sake and changes nothing for relative moves.
  virtual void move(double dx, double dy, bool smoothing);
  virtual void move_to(double x, double y, bool smoothing);
  // Game path; each waits 0.1 s after sending.
  virtual void move_directinput(double dx, double dy, bool smoothing = true);
  virtual void move_to_directinput(double x, double y, bool smoothing = true);

  // Wheel steps times the scroll multiplier; vertical first, then horizontal.
  void scroll(double dx = 0, double dy = 0) override;
  // "left", "middle", "right", "x1", "x2" (exact, lower case); any other name
  // fails with KeyError naming it, sending nothing.
  void mouse_down(const MouseButton& button) override;
  void mouse_up(const MouseButton& button) override;
  bool is_button_name(const MouseButton& button) const override;
  // Native clicks, back to back. They leave the button up on the device, so a
  // button held through hold() leaves the held record too.
  void click(const MouseButton& button) override;
  void double_click(const MouseButton& button) override;

  // The cursor in screen pixels, or nothing when it cannot be read.
  std::optional<std::pair<int, int>> position() const;
  // Places the cursor directly, bypassing the smoother (hand touch poses).
  void set_position(int x, int y);

  // The last touch points of the dominant and the other hand, in screen
  // pixels, shared by the hand touch poses; the driver never reads them.
  SharedPoint dom_hand;
  SharedPoint off_hand;

  std::optional<double> scroll_multiplier() const { return scroll_multiplier_; }
  // The setting "handlers/mouse/sensitivity" as it was when the driver was made.
  const Json& sensitivity() const { return sensitivity_; }
  platform::InputBackend& input() const { return *input_; }

  // The game path's fail-safe, one switch for the whole process: while on, a
  // game-path move with the cursor at exactly (0, 0) fails and sends nothing.
  // On at start; creating the pen driver turns it off.
  static void set_fail_safe(bool on);
  static bool fail_safe();

 private:
  std::pair<double, double> smoothed(double x, double y, bool smoothing);
  void send(const platform::Input& input);
  void check_fail_safe();

  std::shared_ptr<platform::InputBackend> input_;
  std::mutex smoother_mu_;  // one filter update at a time
  ExponentialSmoother smoother_;
  Json scroll_setting_;                      // the setting as read
  std::optional<double> scroll_multiplier_;  // when it is a number
  Json sensitivity_;
};

}  // namespace corvane
