#pragma once
// The driver hub: the one place where the engine finds its driver objects.
//
// setup_drivers() runs once at start-up, after the configuration has been
// loaded. In this order it decides the platform's driver classes, creates the
// flag store, the speech controller and the mode controller (which reads the
// start mode and merges its settings, so the drivers made next see them),
// then display, keyboard, mouse and system, and last the optional sound
// player, touch, pen mouse and the two virtual pads where this platform has
// them. Every object goes into the table DRIVERS under the name mode-file
// actions use in their "class" field ("keyboard", "mode_controller", ...).
//
// On Linux the hub binds the Windows-shaped drivers over lib/platform/. A
// touch, pen or game-controller driver that cannot start there is absent (a
// message says why, once), never fatal. An absent driver has no DRIVERS
// entry, and asking for it by name fails, repeating why it is absent.
//
// Reading is safe from any thread; the table changes only at start-up and in
// tests, which install their own objects.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/drivers/base/display.h"
#include "lib/drivers/base/driver.h"
#include "lib/drivers/base/gamepad.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/drivers/base/mouse.h"
#include "lib/drivers/base/sound_player.h"
#include "lib/drivers/base/system.h"
#include "lib/drivers/flags.h"
#include "lib/drivers/mode_controller.h"
#include "lib/drivers/palu_controller.h"

namespace corvane {

using DriverTable = std::vector<std::pair<std::string, DriverPtr>>;

// ---- the table DRIVERS ----

// The object published under `name`. KeyError naming it when the table has no
// such entry (a driver this platform lacks, or a wrong letter case); for one
// the start-up left out, the message of get_driver, with the reason.
DriverPtr find_driver(const std::string& name);

// The object published under `name`, or null when there is none.
DriverPtr try_driver(const std::string& name);

// The names in the table, in the order they were entered.
std::vector<std::string> driver_names();

// Replaces the whole table (start-up, tests). Entries keep their order.
void install_drivers(DriverTable table);

// Puts `driver` under `name` (replacing the entry of that name in place, or
// adding it at the end); null removes the entry. For tests.
void install_driver(const std::string& name, DriverPtr driver);

// Empties the table and forgets the bound classes (driver_classes()) and the
// reasons for absent drivers.
void reset_drivers();

// Why the start-up left the optional driver `name` out ("" when it did not,
// or the reason is unknown).
std::string absent_driver_reason(const std::string& name);

// The same for the two objects the engine's own tests replace most.
void install_system_driver(std::shared_ptr<System> driver);
void install_mode_controller(std::shared_ptr<ModeController> controller);

// ---- the objects by name ----

// The object under `name` as a T. KeyError "The driver '<name>' is not
// available on this system" when there is none (followed by ": " and the
// reason, and a pointer to "Virtual devices" in the README, when the start-up
// left it out for a known reason), TypeError when it is not a T.
[[noreturn]] void throw_unavailable_driver(const std::string& name);
[[noreturn]] void throw_wrong_driver(const std::string& name, const Driver& driver);
template <class T>
T& get_driver(const std::string& name) {
  DriverPtr driver = try_driver(name);
  if (!driver) throw_unavailable_driver(name);
  T* typed = dynamic_cast<T*>(driver.get());
  if (typed == nullptr) throw_wrong_driver(name, *driver);
  return *typed;
}

// The same, shared: for objects that keep the driver they were built with.
template <class T>
std::shared_ptr<T> shared_driver(const std::string& name) {
  DriverPtr driver = try_driver(name);
  if (!driver) throw_unavailable_driver(name);
  std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(driver);
  if (!typed) throw_wrong_driver(name, *driver);
  return typed;
}

Display& display();
Keyboard& keyboard();
Mouse& mouse();
System& system_driver();
Flags& flags();
PaluController& palu_controller();
ModeController& mode_controller();
// Optional objects: these throw when this platform has none.
SoundPlayer& sound_player();
Mouse& mouse_pen();
Driver& touch();
GamepadBase& ds4_gamepad();
GamepadBase& x360_gamepad();

// ---- start-up ----

// The driver classes a platform binds. An empty factory stands for "none".
struct DriverClasses {
  std::function<std::shared_ptr<Display>()> display;
  std::function<std::shared_ptr<Keyboard>()> keyboard;
  std::function<std::shared_ptr<Mouse>()> mouse;
  std::function<std::shared_ptr<System>()> system;
  std::function<std::shared_ptr<SoundPlayer>()> sound_player;
  std::function<std::shared_ptr<Mouse>()> mouse_pen;
  std::function<DriverPtr()> touch;
  std::function<std::shared_ptr<GamepadBase>()> ds4_gamepad;
  std::function<std::shared_ptr<GamepadBase>()> x360_gamepad;

  // Makes the two pad classes available (connects to the controller bus).
  // When it throws, the hub prints "Failed to load gamepad drivers: <text>" and
  // goes on without pads. Null when the platform has no pads.
  // When this and pointer_step fail with the same text (one device layer,
  // such as /dev/uinput, missing for all of them), that text alone is the one
  // start-up line.
  std::function<void()> gamepad_step;
  // Makes touch and pen injection available. When it throws, the hub prints
  // "Touch and pen input are off: <text>" once and goes on without the touch
  // and pen drivers. Null when the platform needs no such step.
  std::function<void()> pointer_step;
  // Whether a touch, pen or pad driver that fails to start is left out with a
  // message (true on Linux) instead of failing the start-up.
  bool optional_devices_may_fail = false;
};

// The operating system's name in lower case, fixed when the engine was built
// ("linux", "windows", "darwin").
const std::string& current_platform();

// The classes of `platform`. RuntimeError "Unsupported platform: <platform>"
// for a system the engine has no drivers for.
DriverClasses platform_driver_classes(const std::string& platform);

// The classes setup_drivers() bound (for units that build private driver
// objects of the platform's Mouse or Keyboard class).
const DriverClasses& driver_classes();
// Puts `classes` in their place without creating anything (tests that build
// such units).
void install_driver_classes(DriverClasses classes);

// Creates every driver object of this platform and installs DRIVERS. Errors
// other than the absorbed ones (gamepad step; optional devices on Linux) end
// the start-up: an unreadable start mode, a driver that cannot be created.
void setup_drivers();
void setup_drivers(const DriverClasses& classes);

// Releases everything held through the drivers: keys and mouse buttons
// (keyboard, mouse, pen mouse), resets each virtual pad that has plugged in
// its controller (buttons up, sticks centred, triggers at rest) and ends every
// touch contact. For mode swaps and shutdown. Every driver is attempted; a
// failure is printed and does not stop the others.
void release_held_input();

// The end of the run: empties DRIVERS and lets go of the process's input
// backend and controller bus, so that every virtual device is removed now
// (each lifts what it still holds first), not at some point of the process's
// exit. Never throws.
void close_drivers() noexcept;

}  // namespace corvane
