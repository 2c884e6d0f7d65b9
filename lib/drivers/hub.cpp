#include "lib/drivers/hub.h"

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/drivers/mac/display.h"
#include "lib/drivers/mac/keyboard.h"
#include "lib/drivers/mac/mouse.h"
#include "lib/drivers/mac/system.h"
#include "lib/drivers/windows/display.h"
#include "lib/drivers/windows/gamepad.h"
#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/pen_mouse.h"
#include "lib/drivers/windows/sound_player.h"
#include "lib/drivers/windows/system.h"
#include "lib/drivers/windows/touch.h"
#include "lib/logger.h"
#include "lib/platform/input.h"
#include "lib/platform/pointer_input.h"
#include "lib/platform/virtual_pad.h"
#include "lib/view/view.h"

namespace corvane {
namespace {

// Read from every thread (actions, falling edges, plug-ins), written at
// start-up and by tests.
std::shared_mutex& table_mutex() {
  static std::shared_mutex mu;
  return mu;
}

DriverTable& table() {
  static DriverTable t;
  return t;
}

DriverClasses& bound_classes() {
  static DriverClasses classes;
  return classes;
}

// Why an optional driver of this platform is absent, by driver name: a mode
// that needs one is told the cause and the fix, not only that it is missing.
std::vector<std::pair<std::string, std::string>>& absent_reasons() {
  static std::vector<std::pair<std::string, std::string>> reasons;
  return reasons;
}

void note_absent(const std::string& name, const std::string& why) {
  std::unique_lock lock(table_mutex());
  for (auto& entry : absent_reasons()) {
    if (entry.first == name) {
      entry.second = why;
      return;
    }
  }
  absent_reasons().emplace_back(name, why);
}

DriverTable table_snapshot() {
  std::shared_lock lock(table_mutex());
  return table();
}

}  // namespace

DriverPtr try_driver(const std::string& name) {
  std::shared_lock lock(table_mutex());
  for (const auto& [key, driver] : table())
    if (key == name) return driver;
  return nullptr;
}

DriverPtr find_driver(const std::string& name) {
  DriverPtr driver = try_driver(name);
  if (driver) return driver;
  // A driver of this platform that the start-up left out: say why.
  if (!absent_driver_reason(name).empty()) throw_unavailable_driver(name);
  throw KeyError(name, "there is no driver " + repr_text(Json(name)));
}

std::vector<std::string> driver_names() {
  std::shared_lock lock(table_mutex());
  std::vector<std::string> names;
  for (const auto& entry : table()) names.push_back(entry.first);
  return names;
}

void install_drivers(DriverTable t) {
  std::unique_lock lock(table_mutex());
  table() = std::move(t);
}

void install_driver(const std::string& name, DriverPtr driver) {
  std::unique_lock lock(table_mutex());
  DriverTable& t = table();
  for (auto it = t.begin(); it != t.end(); ++it) {
    if (it->first != name) continue;
    if (driver) {
      it->second = std::move(driver);
    } else {
      t.erase(it);
    }
    return;
  }
  if (driver) t.emplace_back(name, std::move(driver));
}

void reset_drivers() {
  install_drivers({});
  bound_classes() = DriverClasses{};
  std::unique_lock lock(table_mutex());
  absent_reasons().clear();
}

std::string absent_driver_reason(const std::string& name) {
  std::shared_lock lock(table_mutex());
  for (const auto& [key, why] : absent_reasons())
    if (key == name) return why;
  return {};
}

void install_system_driver(std::shared_ptr<System> driver) { install_driver("system", std::move(driver)); }
void install_mode_controller(std::shared_ptr<ModeController> controller) {
  install_driver("mode_controller", std::move(controller));
}

void throw_unavailable_driver(const std::string& name) {
  std::string message = "The driver '" + name + "' is not available on this system";
  const std::string why = absent_driver_reason(name);
  if (!why.empty()) {
    message += ": " + why;
    if (why.find("\"Virtual devices\"") == std::string::npos) message += " (see \"Virtual devices\" in the README)";
  }
  throw KeyError(name, message);
}

void throw_wrong_driver(const std::string& name, const Driver& driver) {
  throw TypeError("The driver '" + name + "' is a " + driver.class_name() + ", not the kind asked for");
}

Display& display() { return get_driver<Display>("display"); }
Keyboard& keyboard() { return get_driver<Keyboard>("keyboard"); }
Mouse& mouse() { return get_driver<Mouse>("mouse"); }
System& system_driver() { return get_driver<System>("system"); }
Flags& flags() { return get_driver<Flags>("flags"); }
PaluController& palu_controller() { return get_driver<PaluController>("palu_controller"); }
ModeController& mode_controller() { return get_driver<ModeController>("mode_controller"); }
SoundPlayer& sound_player() { return get_driver<SoundPlayer>("sound_player"); }
Mouse& mouse_pen() { return get_driver<Mouse>("mouse_pen"); }
Driver& touch() { return get_driver<Driver>("touch"); }
GamepadBase& ds4_gamepad() { return get_driver<GamepadBase>("ds4_gamepad"); }
GamepadBase& x360_gamepad() { return get_driver<GamepadBase>("x360_gamepad"); }

const std::string& current_platform() {
#if defined(__linux__)
  static const std::string name = "linux";
#elif defined(_WIN32)
  static const std::string name = "windows";
#elif defined(__APPLE__)
  static const std::string name = "darwin";
#else
  static const std::string name = "unknown";
#endif
  return name;
}

DriverClasses platform_driver_classes(const std::string& platform) {
  DriverClasses c;
  if (platform == "darwin") {
    c.display = [] { return std::make_shared<MacDisplay>(); };
    c.keyboard = [] { return std::make_shared<MacKeyboard>(); };
    c.mouse = [] { return std::make_shared<MacMouse>(); };
    c.system = [] { return std::make_shared<MacSystem>(); };
    return c;
  }
  if (platform != "windows" && platform != "linux") throw RuntimeError("Unsupported platform: " + platform);
  // The Windows drivers, over lib/platform/: on Linux input goes to the X
  // display through XTest, or to the recorder where there is none. Touch, pen
  // and the pads go to virtual devices where /dev/uinput is writable (the
  // recorders where input is recorded).
  c.display = [] { return std::make_shared<WindowsDisplay>(); };
  c.keyboard = [] { return std::make_shared<WindowsKeyboard>(); };
  c.mouse = [] {
    // The pen driver's creation switches the game path's corner fail-safe off
    // for the whole run; where the pen is off, it stays off all the same:
    // with it on, a cursor that a tracking pose steered into the top-left
    // corner would refuse every later game-path move, and these users have no
    // other mouse to move it out.
    WindowsMouse::set_fail_safe(false);
    return std::make_shared<WindowsMouse>();
  };
  c.sound_player = [] { return std::make_shared<WindowsSoundPlayer>(); };
  c.system = [] { return std::make_shared<WindowsSystem>(); };
  c.pointer_step = [] { platform::pointer_injection(); };
  c.touch = [] { return std::make_shared<WindowsTouch>(); };
  c.mouse_pen = [] { return std::make_shared<PenMouse>(); };
  c.gamepad_step = [] { platform::connect_pad_bus(); };
  c.ds4_gamepad = [] { return std::make_shared<DS4Gamepad>(); };
  c.x360_gamepad = [] { return std::make_shared<X360Gamepad>(); };
  c.optional_devices_may_fail = platform == "linux";
  return c;
}

const DriverClasses& driver_classes() { return bound_classes(); }

void install_driver_classes(DriverClasses classes) { bound_classes() = std::move(classes); }

namespace {

// Creates an optional device; on Linux a device that cannot start is left out
// with a message.
template <class Factory>
DriverPtr make_optional(const char* key, const char* name, const Factory& make, bool may_fail) {
  if (!make) return nullptr;
  if (!may_fail) return make();
  try {
    return make();
  } catch (const std::exception& e) {
    print_line(std::string("The ") + name + " driver is not available: " + e.what());
    note_absent(key, e.what());
    return nullptr;
  }
}

}  // namespace

void setup_drivers() { setup_drivers(platform_driver_classes(current_platform())); }

void setup_drivers(const DriverClasses& given) {
  DriverClasses classes = given;
  {
    std::unique_lock lock(table_mutex());
    absent_reasons().clear();
  }
  std::optional<std::string> pads_off;
  if (classes.gamepad_step) {
    try {
      classes.gamepad_step();
    } catch (const std::exception& e) {
      std::string why = e.what();
      // The bus driver's error name means nothing to a user of this system.
      if (current_platform() == "linux" && why == "VIGEM_ERROR_BUS_NOT_FOUND") {
        why = "no virtual game controller bus exists on this system";
      }
      pads_off = why;
      note_absent("ds4_gamepad", why);
      note_absent("x360_gamepad", why);
      classes.ds4_gamepad = nullptr;
      classes.x360_gamepad = nullptr;
    }
  }
  std::optional<std::string> pointer_off;
  if (classes.pointer_step) {
    try {
      classes.pointer_step();
    } catch (const std::exception& e) {
      pointer_off = e.what();
      note_absent("touch", *pointer_off);
      note_absent("mouse_pen", *pointer_off);
      classes.touch = nullptr;
      classes.mouse_pen = nullptr;
    }
  }
  if (pads_off && pads_off == pointer_off) {
    // One device layer missing for all of them (no writable /dev/uinput): a
    // note that names controllers, touch and pen and the fix, said once. It is
    // no failure for the many users who need none of them.
    print_line(*pads_off);
  } else {
    if (pads_off) print_line("Failed to load gamepad drivers: " + *pads_off);
    if (pointer_off) print_line("Touch and pen input are off: " + *pointer_off);
  }
  bound_classes() = classes;

  // Published as soon as they exist: the mode controller takes the speech
  // controller from the table when it is created.
  install_drivers({});
  auto flag_store = std::make_shared<Flags>();
  install_driver("flags", flag_store);
  auto palu = std::make_shared<PaluController>(truthy(config().get("speech/speaker/locked", false)));
  install_driver("palu_controller", palu);
  // The view lists the status texts of the speech controller in the table at the time.
  install_speech_status_texts([] {
    auto current = std::dynamic_pointer_cast<PaluController>(try_driver("palu_controller"));
    return current ? current->status_texts() : std::vector<ViewElementPtr>{};
  });
  auto controller = std::make_shared<ModeController>();
  install_driver("mode_controller", controller);

  DriverTable drivers;
  auto add = [&](const char* name, DriverPtr driver) {
    if (driver) drivers.emplace_back(name, std::move(driver));
  };
  add("display", classes.display ? classes.display() : nullptr);
  add("keyboard", classes.keyboard ? classes.keyboard() : nullptr);
  add("mouse", classes.mouse ? classes.mouse() : nullptr);
  add("system", classes.system ? classes.system() : nullptr);
  add("flags", flag_store);
  add("palu_controller", palu);
  add("mode_controller", controller);
  const bool may_fail = classes.optional_devices_may_fail;
  add("sound_player", make_optional("sound_player", "sound", classes.sound_player, false));
  add("touch", make_optional("touch", "touch", classes.touch, may_fail));
  add("mouse_pen", make_optional("mouse_pen", "pen", classes.mouse_pen, may_fail));
  add("ds4_gamepad", make_optional("ds4_gamepad", "DualShock 4 gamepad", classes.ds4_gamepad, may_fail));
  add("x360_gamepad", make_optional("x360_gamepad", "Xbox 360 gamepad", classes.x360_gamepad, may_fail));
  install_drivers(std::move(drivers));
}

void release_held_input() {
  for (const auto& [name, driver] : table_snapshot()) {
    if (!driver) continue;
    try {
      if (auto* k = dynamic_cast<Keyboard*>(driver.get())) {
        k->release_all();
      } else if (auto* m = dynamic_cast<Mouse*>(driver.get())) {
        m->release_all();
      } else if (auto* pad = dynamic_cast<GamepadBase*>(driver.get())) {
        if (pad->has_device()) pad->reset();
      } else if (name == "touch") {
        // Lifts every contact.
        driver->bind("release")(Json::array());
      }
    } catch (const std::exception& e) {
      print_line("Could not release what the " + name + " driver holds: " + e.what());
    }
  }
}

void close_drivers() noexcept {
  try {
    DriverTable drivers = table_snapshot();
    reset_drivers();
    // Last made, first gone: the mode controller's poses go while the
    // devices they may still reach exist; the pads unplug their controllers.
    while (!drivers.empty()) drivers.pop_back();
    platform::install_pad_bus(nullptr);
    platform::install_pointer_injection(nullptr);
    platform::install_input_backend(nullptr);
  } catch (const std::exception& e) {
    print_line(std::string("Could not close the drivers: ") + e.what());
  }
}

}  // namespace corvane
