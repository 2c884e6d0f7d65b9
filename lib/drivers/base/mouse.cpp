/*
 * Turns the two button primitives into timed holds, clicks, repeats and toggles, and publishes
 * them as named operations. A button pressed by hold is recorded in held_ and one pressed by
 * toggle in toggle_, so release_all has to deal with both. The clicks and repeats come down to
 * hold through virtual calls, so an override of hold or click changes them too. An operation runs
 * in two stages: its outer lambda reads and checks the arguments, and the closure it returns does
 * the sending when it is called later.
 */
#include "lib/drivers/base/mouse.h"

#include "lib/common/errors.h"
#include "lib/drivers/base/args.h"

namespace corvane {

std::set<MouseButton> Mouse::held() const { return held_.items(); }

bool Mouse::toggle_state() const { return toggle_.state(); }

bool Mouse::is_button_name(const MouseButton&) const { return true; }

void Mouse::forget_held(const MouseButton& button) { held_.forget(button); }

void Mouse::zoom(const Json&) {}

void Mouse::hold(const MouseButton& button, double duration) {
  // A refused button is not recorded and nothing is waited.
  if (!held_.press(button, [this](const MouseButton& b) { mouse_down(b); })) return;
  // With a duration of 0 or less the button stays down and recorded until a later release or
  // release_all.
  if (duration > 0) {
    pause(duration);
    // Goes through the record, so a button let go elsewhere during the wait is not sent a second
    // mouse_up.
    release(button);
  }
}

void Mouse::release(const MouseButton& button) {
  held_.release(button, [this](const MouseButton& b) { mouse_up(b); });
}

void Mouse::toggle(const MouseButton& button) {
  // Calls the primitives directly and leaves held_ alone, so held() does not list a button that
  // only toggle pressed.
  toggle_.toggle(
      button, [this](const MouseButton& b) { mouse_down(b); }, [this](const MouseButton& b) { mouse_up(b); });
}

void Mouse::click(const MouseButton& button) { hold(button, 0.1); }

void Mouse::combo(const MouseButton& button, long long times, double interval) {
  // Zero or negative times do nothing. With the click defined here, 3 times at interval 0.1 take
  // about 0.5 s: three holds of 0.1 s and two gaps of 0.1 s.
  for (long long i = 0; i < times; ++i) {
    click(button);
    if (interval > 0 && i < times - 1) pause(interval);
  }
}

void Mouse::double_click(const MouseButton& button) {
  click(button);
  pause(0.1);
  click(button);
}

void Mouse::release_all() {
  std::optional<MouseButton> toggled = toggle_.take();
  FirstError errors;
  held_.release_all([this](const MouseButton& b) { mouse_up(b); }, errors);
  if (toggled) errors.attempt([&] { mouse_up(*toggled); });
  // Has to come last: thrown any earlier, an error from a held button would leave the toggled one
  // down.
  errors.rethrow();
}

// The toggle_pose argument is left unnamed because the answer depends only on the operation and
// its arguments.
std::optional<BoundCall> Mouse::falling_edge(const Operation& op, const Json& args, bool) {
  return release_of_hold(op, args, "hold", "release");
}

const OperationTable& Mouse::mouse_operations() {
  // Built on the first call and then shared by all mice. The member pointers in it still dispatch
  // virtually, so one table serves every platform mouse.
  static const OperationTable table = [] {
    OperationTable t = Driver::base_operations();
    // The cast is unchecked, so these operations may only be run on a Driver that is a Mouse.
    auto ms = [](Driver& self) -> Mouse& { return static_cast<Mouse&>(self); };
    auto two_numbers = [ms](void (Mouse::*member)(double, double), const char* name, const char* a_name,
                            const char* b_name, bool optional) {
      return [ms, member, name, a_name, b_name, optional](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        double first = optional ? a.number(a_name, 0.0) : a.number(a_name);
        double second = optional ? a.number(b_name, 0.0) : a.number(b_name);
        a.done();
        // The values are copied because the reader and args belong to the preparing call. The
        // driver is held by reference and must outlive the closure.
        return [=, &self] {
          (ms(self).*member)(first, second);
          return Json();
        };
      };
    };
    // A button named by a call that presses it is checked while the call is
    // prepared, so that a chain refuses before its first step. A release of a
    // button never pressed does nothing, so it is not checked.
    auto named_button = [ms](Driver& self, MouseButton button) {
      if (!ms(self).is_button_name(button)) throw KeyError(button);
      return button;
    };
    auto one_button = [ms, named_button](void (Mouse::*member)(const MouseButton&), const char* name,
                                         bool presses = true) {
      return [ms, named_button, member, name, presses](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        MouseButton button = a.text("button");
        a.done();
        if (presses) named_button(self, button);
        return [=, &self] {
          (ms(self).*member)(button);
          return Json();
        };
      };
    };
    t.def("move", two_numbers(&Mouse::move, "move", "dx", "dy", false));
    t.def("move_to", two_numbers(&Mouse::move_to, "move_to", "x", "y", false));
    t.def("scroll", two_numbers(&Mouse::scroll, "scroll", "dx", "dy", true));
    t.def("mouse_down", one_button(&Mouse::mouse_down, "mouse_down"));
    // Keeps the default name check, unlike "release": this goes straight to the device without
    // consulting the record.
    t.def("mouse_up", one_button(&Mouse::mouse_up, "mouse_up"));
    t.def("zoom", [ms](Driver& self, const Json& args) {
      ArgReader a(self, "zoom", args);
      Json in_out = a.value("in_out");
      a.done();
      return [=, &self] {
        ms(self).zoom(in_out);
        return Json();
      };
    });
    t.def("hold", [ms, named_button](Driver& self, const Json& args) {
      ArgReader a(self, "hold", args);
      MouseButton button = a.text("button");
      // Without a duration the operation leaves the button down for a later "release".
      double duration = a.number("duration", 0.0, WAIT_SECONDS);
      a.done();
      named_button(self, button);
      return [=, &self] {
        ms(self).hold(button, duration);
        return Json();
      };
    });
    t.def("release", one_button(&Mouse::release, "release", false));
    t.def("toggle", one_button(&Mouse::toggle, "toggle"));
    t.def("click", one_button(&Mouse::click, "click"));
    // "press" stays the click defined here (a 0.1 s hold), also where a
    // platform mouse has a native click of its own.
    t.bind_base("press", "click", [ms, named_button](Driver& self, const Json& args) {
      ArgReader a(self, "click", args);
      MouseButton button = a.text("button");
      a.done();
      named_button(self, button);
      return [=, &self] {
        // The qualified name skips an overridden click, but the hold inside it is still a virtual
        // call.
        ms(self).Mouse::click(button);
        return Json();
      };
    });
    // One reader serves three operation names. base_only pins just the loop to this class; the
    // click inside Mouse::combo stays virtual, so a platform's own click is used there.
    auto combo = [ms, named_button](bool base_only) {
      return [ms, named_button, base_only](Driver& self, const Json& args) {
        ArgReader a(self, "combo", args);
        MouseButton button = a.text("button");
        long long times = a.integer("times", 1, REPEAT_COUNT);
        double interval = a.number("interval", 0.1, WAIT_SECONDS);
        a.done();
        named_button(self, button);
        return [=, &self] {
          if (base_only) {
            ms(self).Mouse::combo(button, times, interval);
          } else {
            ms(self).combo(button, times, interval);
          }
          return Json();
        };
      };
    };
    t.def("combo", combo(false));
    t.bind_base("combo_click", "combo", combo(true));
    t.bind_base("combo_press", "combo", combo(true));
    t.def("double_click", one_button(&Mouse::double_click, "double_click"));
    return t;
  }();
  return table;
}

}  // namespace corvane
