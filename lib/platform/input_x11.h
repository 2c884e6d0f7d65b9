#pragma once
// The X11 input backend: carries input records to an X display through the
// XTest extension and reads the cursor and the screen size from X.
//
// - Mouse records: moves (relative, or absolute over the screen), the five
//   buttons (X buttons 1, 3, 2, 8, 9), the wheel (buttons 4/5, and 6/7 for
//   the horizontal wheel; one click per 120 units, remainders carried over).
// - Keyboard records: a virtual key becomes its X keysym and presses the key
//   that carries it; a character sent as such presses a key that types it
//   without modifiers, or else a spare key code temporarily given that
//   character (spare codes are reused round-robin and emptied again when the
//   backend goes). A character beyond 16 bits arrives as two UTF-16 code units
//   and is typed once, when its second unit is pressed.
// - The cursor is placed with an XTest motion, clamped to the screen.
//
// All X calls go through one connection of the backend's own, under one lock,
// so any thread may call. If the X server goes away, the backend stops: every
// later call injects nothing and the cursor reads as unknown.

#include <memory>

#include "lib/platform/input.h"

namespace corvane::platform {

class X11InputBackend : public InputBackend {
 public:
  // Connects to `display_name` (null: $DISPLAY). Null when no display can be
  // opened or it lacks the XTest extension.
  static std::shared_ptr<X11InputBackend> open(const char* display_name = nullptr);
  ~X11InputBackend() override;

  std::string name() const override { return "x11"; }
  unsigned send_input(const std::vector<Input>& inputs) override;
  using InputBackend::send_input;
  std::optional<CursorPoint> cursor_position() override;
  bool set_cursor_position(int x, int y) override;
  ScreenFrame screen_frame() override;

  struct Impl;

 private:
  explicit X11InputBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::platform
