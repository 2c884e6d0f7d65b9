#pragma once
// The mouse driver interface. It keeps the record of the buttons it holds, so
// that a held button is not pressed again and a button it does not hold is not
// released, and builds timed holds, clicks, repeated and double clicks and
// toggles on the platform primitives mouse_down and mouse_up.
//
// A platform mouse implements move, move_to, scroll, mouse_down and mouse_up,
// and may override any other member (the base calls its members virtually).
// "press" always runs the click defined here, and "combo_click"/"combo_press"
// the combo defined here, whatever a platform mouse overrides.

#include <optional>
#include <set>
#include <string>

#include "lib/drivers/base/driver.h"
#include "lib/drivers/base/held_state.h"

namespace corvane {

// A button name: "left" and "right"; the platform mouse also knows "middle",
// "x1" and "x2". The interface takes any name; a platform mouse narrows them.
using MouseButton = std::string;

class Mouse : public Driver {
 public:
  Mouse() = default;

  std::string class_name() const override { return "Mouse"; }
  const OperationTable& operations() const override { return mouse_operations(); }
  static const OperationTable& mouse_operations();

  // Platform primitives. mouse_down/mouse_up keep no record and refuse an
  // unknown button with an error, sending nothing.
  virtual void move(double dx, double dy) = 0;
  virtual void move_to(double x, double y) = 0;
  virtual void scroll(double dx = 0, double dy = 0) = 0;
  virtual void mouse_down(const MouseButton& button) = 0;
  virtual void mouse_up(const MouseButton& button) = 0;
  // Whether mouse_down takes `button`, so that a call naming a button is
  // refused while it is prepared. Any name here; a platform mouse narrows it.
  virtual bool is_button_name(const MouseButton& button) const;

  // Has no effect.
  virtual void zoom(const Json& in_out);
  // Presses the button unless held; with a positive duration waits, then releases it.
  virtual void hold(const MouseButton& button, double duration = 0.0);
  // Releases the button if held.
  virtual void release(const MouseButton& button);
  // Flips the one toggle flag shared by all buttons and presses or releases the button.
  virtual void toggle(const MouseButton& button);
  // A 0.1 s hold of the button.
  virtual void click(const MouseButton& button);
  // `times` clicks, `interval` seconds apart (none after the last).
  virtual void combo(const MouseButton& button, long long times = 1, double interval = 0.1);
  // Click, wait 0.1 s, click.
  virtual void double_click(const MouseButton& button);

  // Releases the held buttons and a button left down by toggle. For mode
  // swaps and shutdown. Attempts every release and then throws the first error.
  // A mouse that holds more (the pen mouse's pen) lets go of that too.
  virtual void release_all();

  std::set<MouseButton> held() const;
  bool toggle_state() const;

  // A pose bound to hold ends with release of the same button.
  std::optional<BoundCall> falling_edge(const Operation& op, const Json& args, bool toggle_pose) override;

 protected:
  // Takes `button` out of the held record without sending anything: for a
  // platform's own click, which leaves the button up on the device, so that
  // the record keeps telling what the device holds.
  void forget_held(const MouseButton& button);

 private:
  HeldSet<MouseButton> held_;
  SharedToggle<MouseButton> toggle_;
};

}  // namespace corvane
