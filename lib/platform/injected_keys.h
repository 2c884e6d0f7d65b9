#pragma once
// The keys the engine's own input backends press, so that the window layer can
// tell them from the user's. A mode that holds a key while the view has the
// focus makes that key (and its autorepeat) arrive in the view; a key the
// engine types may be a digit, "c" or "m". Such a key must never act as a
// command of the view, nor queue up ahead of the user's Escape.
//
// Key codes are the window system's: X key codes, which are the kernel's
// evdev codes plus 8 (Wayland's xkb codes count the same way). The XTest
// backend reports the codes it presses, the uinput backend its evdev codes
// plus 8. Any thread may report; the GUI thread asks.

#include <map>
#include <mutex>

#include "lib/common/clock.h"

namespace corvane::platform {

class InjectedKeys {
 public:
  // The backend pressed (or released) the key of `keycode` at `now`.
  void pressed(unsigned keycode, double now = monotonic_seconds());
  void released(unsigned keycode, double now = monotonic_seconds());
  // Whether a press of `keycode` that the window system delivers now may be
  // one the engine sent: the engine holds that key, or pressed it at `since`
  // or later.
  bool from_engine(unsigned keycode, double since) const;
  // Whether the engine holds the key of `keycode` down now, or let go of it
  // at `since` or later. A modifier the engine let go of after the user's key
  // went down is still in that key's modifiers.
  bool held_since(unsigned keycode, double since) const;

 private:
  struct Key {
    bool held = false;
    double last_press = 0;
    double last_release = 0;
  };
  mutable std::mutex mu_;
  std::map<unsigned, Key> keys_;
};

// The record of the process's input backends.
InjectedKeys& injected_keys();

// Evdev key codes and the window system's key codes differ by this much.
inline constexpr unsigned EVDEV_TO_X_KEYCODE = 8;

// The window system's codes of the two Control and the two Shift keys.
inline constexpr unsigned CONTROL_KEYCODES[] = {29 + EVDEV_TO_X_KEYCODE, 97 + EVDEV_TO_X_KEYCODE};
inline constexpr unsigned SHIFT_KEYCODES[] = {42 + EVDEV_TO_X_KEYCODE, 54 + EVDEV_TO_X_KEYCODE};

}  // namespace corvane::platform
