#pragma once
// The recording input backend: keeps every call in memory, in order, and
// simulates what a desktop would make of it: a cursor on a screen, the mouse
// buttons and keys held down, and the text the key presses type (US layout).
// Tests assert on it; the engine uses it where no display exists.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/platform/input.h"

namespace corvane::platform {

class InputRecorder : public InputBackend {
 public:
  struct Call {
    enum class Kind { SendInput, SetCursorPos };
    Kind kind = Kind::SendInput;
    std::vector<Input> inputs;  // SendInput: the records of the call
    CursorPoint point;          // SetCursorPos: the requested position
  };

  // A 1920 x 1080 screen with the cursor in its middle.
  InputRecorder();

  std::string name() const override { return "recorder"; }
  unsigned send_input(const std::vector<Input>& inputs) override;
  using InputBackend::send_input;
  std::optional<CursorPoint> cursor_position() override;
  bool set_cursor_position(int x, int y) override;
  ScreenFrame screen_frame() override;

  // --- What was done ---
  std::vector<Call> calls() const;
  // Every record sent, in order, across all calls.
  std::vector<Input> inputs() const;
  // The cursor positions requested through set_cursor_position, in order.
  std::vector<CursorPoint> cursor_sets() const;
  void clear();

  // --- The simulated desktop ---
  // The buttons held down ("left", "right", "middle", "x1", "x2").
  std::set<std::string> buttons_down() const;
  // The keys held down: a virtual key, or 0x10000 + a UTF-16 code unit for a
  // character sent as such.
  std::set<std::uint32_t> keys_down() const;
  // The text the key presses typed, in UTF-8: characters sent as such, and
  // virtual keys of the US layout with Shift taken into account; Enter is
  // "\n", Tab "\t", Backspace removes the last character.
  std::string typed_text() const;
  // Wheel turned so far, in wheel units (120 a notch); positive away from the
  // user, and to the right.
  int wheel_total() const;
  int hwheel_total() const;

  // --- Set-up for tests ---
  void set_screen(double width, double height);
  void set_cursor(int x, int y);
  // While false, cursor_position() fails as an unreadable cursor does.
  void set_cursor_readable(bool readable);

 private:
  void apply(const Input& input);
  void clamp_cursor();
  void type_key(std::uint16_t key);
  void type_code_unit(char16_t unit);

  mutable std::mutex mu_;
  std::vector<Call> calls_;
  ScreenFrame screen_{1920, 1080};
  CursorPoint cursor_{960, 540};
  bool cursor_readable_ = true;
  std::set<std::string> buttons_;
  std::set<std::uint32_t> keys_;
  std::u16string typed_;
  int wheel_ = 0;
  int hwheel_ = 0;
};

}  // namespace corvane::platform
