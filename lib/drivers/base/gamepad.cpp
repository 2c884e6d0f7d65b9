/*
 * Carries out the pad operations: arguments become the pad's own button values, those change the
 * pending report on the pad's single device, and update() sends it. The operation table at the end
 * reads and checks JSON while a call is prepared, and the call it returns runs the C++ member.
 * press_button() and combo() are built on hold_button(), which is built on button_down() and
 * button_up(). device_mu_ guards the creation of the device and toggle_mu_ the set of toggled
 * buttons, while batch_mode_ makes update() hold back its report.
 */
#include "lib/drivers/base/gamepad.h"

#include <cmath>
#include <string_view>

#include "lib/common/errors.h"
#include "lib/drivers/base/args.h"

namespace corvane {

namespace {

bool is_number(const PadArg& arg) { return !std::holds_alternative<std::string>(arg); }

// A last argument that is a number is a duration or count only when a
// button comes before it: a lone number is the button itself (press [4096]
// presses button 4096 instead of failing or waiting with nothing pressed).
bool has_trailing_number(const std::vector<PadArg>& args) { return args.size() > 1 && is_number(args.back()); }

double number_of(const PadArg& arg) {
  if (const long long* i = std::get_if<long long>(&arg)) return static_cast<double>(*i);
  return std::get<double>(arg);
}

std::string repr(const PadArg& arg) {
  if (const std::string* s = std::get_if<std::string>(&arg)) return repr_text(Json(*s));
  if (const long long* i = std::get_if<long long>(&arg)) return std::to_string(*i);
  return repr_text(Json(std::get<double>(arg)));
}

// The buttons of an argument list after its trailing number was taken off.
std::vector<ButtonName> buttons_of(const GamepadBase& pad, const char* op, const std::vector<PadArg>& args) {
  std::vector<ButtonName> out;
  out.reserve(args.size());
  for (const PadArg& arg : args) {
    if (const std::string* s = std::get_if<std::string>(&arg)) {
      out.emplace_back(*s);
    } else if (const long long* i = std::get_if<long long>(&arg)) {
      out.emplace_back(*i);
    } else {
      // A fraction lands here when it is not a trailing number: in ["a", 0.5, "b"] it stands
      // before a button, and in [0.5] nothing comes before it.
      throw TypeError(pad.class_name() + "." + op + "() button must be str or int, not " + repr(arg) +
                      " (only the last argument may be a duration or count)");
    }
  }
  return out;
}

// The trailing duration of a hold_button list, checked.
double hold_duration(const GamepadBase& pad, const PadArg& last) {
  double duration = number_of(last);
  if (!WAIT_SECONDS.contains(duration)) {
    throw ValueError(pad.class_name() + ".hold_button() duration must be " + WAIT_SECONDS.text() + ", not " +
                     repr(last));
  }
  return duration;
}

// The trailing count of a press_button list, checked (0 or less presses nothing).
long long press_count(const GamepadBase& pad, const PadArg& last) {
  double count = number_of(last);
  // 2.0 passes as 2 and 2.5 is refused. Infinity equals its own floor, so the finiteness test has
  // to catch it.
  if (!std::isfinite(count) || std::floor(count) != count) {
    throw TypeError(pad.class_name() + ".press_button() count must be a whole number, not " + repr(last));
  }
  if (!REPEAT_COUNT.contains(count)) {
    throw ValueError(pad.class_name() + ".press_button() count must be " + REPEAT_COUNT.text() + ", not " +
                     repr(last));
  }
  return count < 0 ? 0 : static_cast<long long>(count);
}

void require_buttons(const GamepadBase& pad, const char* op, const std::vector<PadArg>& args) {
  if (args.empty()) throw TypeError(pad.class_name() + "." + op + "() missing required positional argument: 'buttons'");
}

// Everything hold_button / press_button (`op`) refuse in `args`, checked
// without pressing anything, so that a chain can refuse them up front.
void check_pad_args(const GamepadBase& pad, const char* op, std::vector<PadArg> args) {
  require_buttons(pad, op, args);
  const bool hold = std::string_view(op) == "hold_button";
  if (has_trailing_number(args)) {
    if (hold) {
      hold_duration(pad, args.back());
    } else {
      press_count(pad, args.back());
    }
    args.pop_back();
  }
  if (hold) {
    buttons_of(pad, op, args);
  } else {
    // With ["a", 0.5, 3] the 3 is the count and is popped, then ["a", 0.5] is checked as a hold of
    // 0.5 s. The recursion ends there, as the hold branch does not call this function again.
    check_pad_args(pad, "hold_button", args);  // each press holds the rest, a number left last is its time
  }
}

// Refuses fractions, unlike pad_arg_from_json(): the operations that use it take buttons alone,
// with no duration or count.
ButtonName button_from_json(const ArgReader& a, const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return static_cast<long long>(as_int(v));
  a.type_error("buttons", "str or int", v);
}

// A float can only serve as a trailing number, but an int may be a button or a number; its place
// decides that later, in has_trailing_number().
PadArg pad_arg_from_json(const ArgReader& a, const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return static_cast<long long>(as_int(v));
  if (v.is_number_float()) return v.get<double>();
  a.type_error("buttons", "str, int or float", v);
}

}  // namespace

// The lock is held through initialize_gamepad(), so two threads making the first use cannot create
// two devices. A failed creation leaves device_ null, which lets the next call try again. Calls on
// the returned device are not under this lock.
GamepadDevice& GamepadBase::gamepad() {
  std::lock_guard lock(device_mu_);
  if (!device_) {
    device_ = initialize_gamepad();
    if (!device_) throw RuntimeError(class_name() + ": the virtual controller could not be created");
  }
  return *device_;
}

bool GamepadBase::has_device() const {
  std::lock_guard lock(device_mu_);
  return device_ != nullptr;
}

std::set<ButtonValue> GamepadBase::held_buttons() const {
  std::lock_guard lock(toggle_mu_);
  return held_buttons_;
}

// get_button() throws for a button the pad lacks, and callers run this before they touch the
// device or the toggle set, so one bad name among three changes nothing.
std::vector<ButtonValue> GamepadBase::convert(const std::vector<ButtonName>& buttons) {
  std::vector<ButtonValue> values;
  values.reserve(buttons.size());
  for (const ButtonName& b : buttons) values.push_back(get_button(b));
  return values;
}

void GamepadBase::button_down(const std::vector<ButtonName>& buttons) {
  std::vector<ButtonValue> values = convert(buttons);
  GamepadDevice& device = gamepad();
  for (const ButtonValue& v : values) device.set_button(v);
  update();
}

void GamepadBase::button_up(const std::vector<ButtonName>& buttons) {
  std::vector<ButtonValue> values = convert(buttons);
  GamepadDevice& device = gamepad();
  for (const ButtonValue& v : values) device.clear_button(v);
  update();
}

// ["a", 0.5] presses a, waits 0.5 s and releases it; ["a"] with the default duration of 0 leaves
// it down until something releases it. The wait blocks the calling thread.
void GamepadBase::hold_button(std::vector<PadArg> args, double duration) {
  require_buttons(*this, "hold_button", args);
  if (has_trailing_number(args)) {
    duration = hold_duration(*this, args.back());
    args.pop_back();
  }
  std::vector<ButtonName> buttons = buttons_of(*this, "hold_button", args);
  button_down(buttons);
  if (duration > 0) {
    pause(duration);
    button_up(buttons);
  }
}

// ["a", 3] makes three holds of 0.1 s with no pause between them. A number still last after the
// count is popped replaces the 0.1 in hold_button().
void GamepadBase::press_button(std::vector<PadArg> args, long long times) {
  require_buttons(*this, "press_button", args);
  if (has_trailing_number(args)) {
    times = press_count(*this, args.back());
    args.pop_back();
  }
  for (long long i = 0; i < times; ++i) hold_button(args, 0.1);
}

// The one-element list keeps a numeric button from being read as a duration. The pause also
// follows the last hold, so times 2 with interval 0.1 takes about 0.4 s.
void GamepadBase::combo(const PadArg& button, long long times, double interval) {
  for (long long i = 0; i < times; ++i) {
    hold_button({button}, 0.1);
    pause(interval);
  }
}

// The lock spans the list so that two threads toggling one button take turns instead of both
// finding it released. A button listed twice flips twice and ends as it began. Buttons pressed by
// button_down() are not in the set, so a first toggle records them as pressed.
void GamepadBase::toggle_button(const std::vector<ButtonName>& buttons) {
  std::vector<ButtonValue> values = convert(buttons);
  GamepadDevice& device = gamepad();
  {
    std::lock_guard lock(toggle_mu_);
    for (const ButtonValue& v : values) {
      if (held_buttons_.erase(v)) {
        device.clear_button(v);
      } else {
        // Recorded after the device call, so an error there leaves the button out of the set.
        device.set_button(v);
        held_buttons_.insert(v);
      }
    }
  }
  update();
}

void GamepadBase::left_joystick(double x, double y) {
  gamepad().set_left_stick(x, y);
  update();
}

void GamepadBase::right_joystick(double x, double y) {
  gamepad().set_right_stick(x, y);
  update();
}

void GamepadBase::left_trigger(double value) {
  gamepad().set_left_trigger(value);
  update();
}

void GamepadBase::right_trigger(double value) {
  gamepad().set_right_trigger(value);
  update();
}

void GamepadBase::update() {
  if (!batch_mode_.load()) gamepad().send_report();
}

void GamepadBase::reset() {
  gamepad().reset_report();
  update();
}

// The flag belongs to the pad, not to a thread, so operations of other threads are held back too
// while the body runs. The closing report is sent directly, past update().
void GamepadBase::batch(const std::function<void(GamepadBase&)>& body) {
  batch_mode_.store(true);
  try {
    body(*this);
  } catch (...) {
    batch_mode_.store(false);
    try {
      gamepad().send_report();  // what changed before the error still reaches the controller
    } catch (...) {
      // the body's error is the one to report
    }
    throw;
  }
  // Cleared before sending, so a failed send does not leave later updates held back.
  batch_mode_.store(false);
  gamepad().send_report();
}

// hold_button with ["a", 2] gives a release of ["a"], also when the pose toggles, because that
// test comes first. The aliases hold and hold_buttons share its record and match as well. For
// other operations, press_button included, the reset also puts sticks and triggers at rest.
std::optional<BoundCall> GamepadBase::falling_edge(const Operation& op, const Json& args, bool toggle_pose) {
  if (auto release = release_of_hold(op, args, "hold_button", "release")) return release;
  if (toggle_pose) return std::nullopt;
  return BoundCall{bind("reset"), Json::array()};
}

// Built once, on first use, and shared by the pads that return it from operations(). An invoker
// works in two steps: its body reads and checks the arguments, and the lambda it returns acts.
const OperationTable& GamepadBase::gamepad_operations() {
  static const OperationTable table = [] {
    OperationTable t = Driver::base_operations();
    auto gp = [](Driver& self) -> GamepadBase& { return static_cast<GamepadBase&>(self); };
    // Calling through a member pointer dispatches virtually, so a platform pad's override is the
    // one that runs.
    auto buttons = [gp](void (GamepadBase::*member)(const std::vector<ButtonName>&), const char* name) {
      return [gp, member, name](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        std::vector<ButtonName> list;
        for (const Json& v : a.rest("buttons")) list.push_back(button_from_json(a, v));
        // The list is copied into the call, but the driver is held by reference, so it must
        // outlive the prepared call.
        return [=, &self] {
          (gp(self).*member)(list);
          return Json();
        };
      };
    };
    auto pad_args = [](ArgReader& a) {
      std::vector<PadArg> list;
      for (const Json& v : a.rest("buttons")) list.push_back(pad_arg_from_json(a, v));
      return list;
    };
    t.def("button_down", buttons(&GamepadBase::button_down, "button_down"));
    t.alias("buttons_down", "button_down");
    t.def("button_up", buttons(&GamepadBase::button_up, "button_up"));
    t.alias("release", "button_up").alias("release_buttons", "button_up").alias("buttons_up", "button_up");
    t.def("hold_button", [gp, pad_args](Driver& self, const Json& args) {
      ArgReader a(self, "hold_button", args);
      std::vector<PadArg> list = pad_args(a);
      check_pad_args(gp(self), "hold_button", list);
      return [=, &self] {
        gp(self).hold_button(list);
        return Json();
      };
    });
    t.alias("hold", "hold_button").alias("hold_buttons", "hold_button");
    t.def("press_button", [gp, pad_args](Driver& self, const Json& args) {
      ArgReader a(self, "press_button", args);
      std::vector<PadArg> list = pad_args(a);
      check_pad_args(gp(self), "press_button", list);
      return [=, &self] {
        gp(self).press_button(list);
        return Json();
      };
    });
    t.alias("press", "press_button").alias("click", "press_button").alias("press_buttons", "press_button");
    t.def("combo", [gp](Driver& self, const Json& args) {
      ArgReader a(self, "combo", args);
      PadArg button = pad_arg_from_json(a, a.value("button"));
      long long times = a.integer("times", REPEAT_COUNT);
      double interval = a.number("interval", 0.1, WAIT_SECONDS);
      a.done();
      check_pad_args(gp(self), "hold_button", {button});  // each press holds the button
      return [=, &self] {
        gp(self).combo(button, times, interval);
        return Json();
      };
    });
    t.alias("combo_click", "combo").alias("combo_press", "combo");
    t.def("toggle_button", buttons(&GamepadBase::toggle_button, "toggle_button"));
    t.alias("toggle", "toggle_button").alias("toggle_buttons", "toggle_button");
    // An axis left out is 0.0, so the operation without arguments returns the stick to rest.
    auto stick = [gp](void (GamepadBase::*member)(double, double), const char* name) {
      return [gp, member, name](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        double x = a.number("x", 0.0);
        double y = a.number("y", 0.0);
        a.done();
        return [=, &self] {
          (gp(self).*member)(x, y);
          return Json();
        };
      };
    };
    t.def("left_joystick", stick(&GamepadBase::left_joystick, "left_joystick"));
    t.def("right_joystick", stick(&GamepadBase::right_joystick, "right_joystick"));
    auto trigger = [gp](void (GamepadBase::*member)(double), const char* name) {
      return [gp, member, name](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        double value = a.number("value", 0.0);
        a.done();
        return [=, &self] {
          (gp(self).*member)(value);
          return Json();
        };
      };
    };
    t.def("left_trigger", trigger(&GamepadBase::left_trigger, "left_trigger"));
    t.def("right_trigger", trigger(&GamepadBase::right_trigger, "right_trigger"));
    auto no_args = [gp](void (GamepadBase::*member)(), const char* name) {
      return [gp, member, name](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        a.done();
        return [=, &self] {
          (gp(self).*member)();
          return Json();
        };
      };
    };
    t.def("update", no_args(&GamepadBase::update, "update"));
    t.def("reset", no_args(&GamepadBase::reset, "reset"));
    return t;
  }();
  return table;
}

}  // namespace corvane
