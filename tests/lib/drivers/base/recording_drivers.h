#pragma once
// Platform stand-ins for the driver interfaces: they record every platform
// call (and every wait, without sleeping) in one log, and refuse unknown keys
// and buttons the way the platform drivers do.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/common/json.h"
#include "lib/common/utf8.h"
#include "lib/drivers/base/gamepad.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/drivers/base/mouse.h"

namespace corvane::testing {

class CallLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

inline std::string seconds_text(double s) { return float_text(s); }

class RecordingKeyboard : public Keyboard {
 public:
  ~RecordingKeyboard() override { stop_scroll(); }
  std::string class_name() const override { return "RecordingKeyboard"; }

  void key_down(const Key& key) override { log.add("down " + checked(key)); }
  void key_up(const Key& key) override { log.add("up " + checked(key)); }
  void pause(double seconds) override {
    log.add("wait " + seconds_text(seconds));
    if (real_waits) sleep(seconds);
    if (on_wait) on_wait(seconds);
  }

  // The texts key_down takes: one character, or a name of its own.
  bool is_key_name(const std::string& name) const override {
    std::optional<std::u32string> chars = decode_utf8(name);
    return (chars && chars->size() == 1) || special_names().count(name) > 0;
  }

  CallLog log;
  bool real_waits = false;
  // Told each wait's length once it is logged, so that a test's fake clock
  // moves on through the wait as time would.
  std::function<void(double)> on_wait;
  // A key that passes the name check but that the device refuses when it is
  // pressed or released (as a keyboard unplugged mid-chain would).
  std::string unplugged_key;
  // Threads that pressed a special key (the scroll threads).
  std::set<std::thread::id> special_key_threads() const {
    std::lock_guard lock(threads_mu_);
    return threads_;
  }

 private:
  std::string checked(const Key& key) {
    if (key.special) {
      std::lock_guard lock(threads_mu_);
      threads_.insert(std::this_thread::get_id());
      return "<" + key.name + ">";
    }
    if (!is_key_name(key.name)) throw ValueError("Invalid key: " + key.repr());
    if (key.name == unplugged_key) throw OSError("the keyboard refused " + key.repr());
    return key.name;
  }
  static const std::set<std::string>& special_names() {
    static const std::set<std::string> names = {"shift", "up", "down", "left", "right", "page_up", "page_down", "ctrl"};
    return names;
  }

  mutable std::mutex threads_mu_;
  std::set<std::thread::id> threads_;
};

class RecordingMouse : public Mouse {
 public:
  std::string class_name() const override { return "RecordingMouse"; }

  void move(double dx, double dy) override { log.add("move " + seconds_text(dx) + " " + seconds_text(dy)); }
  void move_to(double x, double y) override { log.add("move_to " + seconds_text(x) + " " + seconds_text(y)); }
  void scroll(double dx, double dy) override { log.add("scroll " + seconds_text(dx) + " " + seconds_text(dy)); }
  void mouse_down(const MouseButton& b) override { log.add("down " + checked(b)); }
  void mouse_up(const MouseButton& b) override { log.add("up " + checked(b)); }
  void pause(double seconds) override { log.add("wait " + seconds_text(seconds)); }
  bool is_button_name(const MouseButton& b) const override { return button_names().count(b) > 0; }

  CallLog log;

 protected:
  static const std::string& checked(const MouseButton& b) {
    if (!button_names().count(b)) throw KeyError(b);
    return b;
  }
  static const std::set<std::string>& button_names() {
    static const std::set<std::string> names = {"left", "right", "middle", "x1", "x2"};
    return names;
  }
};

// A platform mouse with a native click, as the desktop driver has.
class NativeClickMouse : public RecordingMouse {
 public:
  void click(const MouseButton& b) override { log.add("native click " + checked(b)); }
};

class RecordingDevice : public GamepadDevice {
 public:
  explicit RecordingDevice(CallLog& log) : log_(log) {}
  void set_button(const ButtonValue& b) override { log_.add("set " + std::to_string(b.value)); }
  void clear_button(const ButtonValue& b) override { log_.add("clear " + std::to_string(b.value)); }
  void set_left_stick(double x, double y) override { log_.add("lstick " + seconds_text(x) + " " + seconds_text(y)); }
  void set_right_stick(double x, double y) override { log_.add("rstick " + seconds_text(x) + " " + seconds_text(y)); }
  void set_left_trigger(double v) override { log_.add("ltrigger " + seconds_text(v)); }
  void set_right_trigger(double v) override { log_.add("rtrigger " + seconds_text(v)); }
  void send_report() override { log_.add("send"); }
  void reset_report() override { log_.add("reset"); }

 private:
  CallLog& log_;
};

// Buttons "a" = 1, "b" = 2, "x" = 3, "y" = 4 and the numbers 1 to 16.
class RecordingPad : public GamepadBase {
 public:
  std::string class_name() const override { return "RecordingPad"; }

  ButtonValue get_button(const ButtonName& button) override {
    static const std::vector<std::string> names = {"a", "b", "x", "y"};
    if (const std::string* s = std::get_if<std::string>(&button)) {
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == *s) return ButtonValue{0, static_cast<long long>(i + 1)};
      throw ValueError("'" + *s + "' is not a valid button");
    }
    long long n = std::get<long long>(button);
    if (n < 1 || n > 16) throw ValueError(std::to_string(n) + " is not a valid button");
    return ButtonValue{0, n};
  }
  void pause(double seconds) override { log.add("wait " + seconds_text(seconds)); }

  CallLog log;
  int devices_created = 0;
  int failures_left = 0;  // creations that fail before one succeeds

 protected:
  std::unique_ptr<GamepadDevice> initialize_gamepad() override {
    if (failures_left > 0) {
      --failures_left;
      throw RuntimeError("VIGEM_ERROR_BUS_NOT_FOUND");
    }
    ++devices_created;
    return std::make_unique<RecordingDevice>(log);
  }
};

// A sequence of operations on a fresh recording driver, with the platform
// calls it must make and what it must hold afterwards.
template <class Recording, class Held>
struct Scenario {
  const char* name;
  std::function<void(Recording&)> steps;
  std::vector<std::string> log;
  Held held;
};

template <class Recording, class Held, size_t N>
void run_scenarios(const Scenario<Recording, Held> (&scenarios)[N]) {
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    Recording driver;
    s.steps(driver);
    EXPECT_EQ(driver.log.entries(), s.log);
    EXPECT_EQ(driver.held(), s.held);
  }
}

}  // namespace corvane::testing
