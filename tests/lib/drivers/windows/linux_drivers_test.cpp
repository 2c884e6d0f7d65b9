// The hub's Linux binding with the real desktop drivers and no display: mode
// actions by name reach the input recorder, the recording controller bus and
// the recording pointer injection; without a bus the pads are absent, without
// pointer injection the touch and pen drivers.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/pose.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/platform/input_recorder.h"
#include "lib/platform/input_uinput.h"
#include "lib/platform/pointer_input.h"
#include "lib/platform/uinput.h"
#include "lib/platform/virtual_pad.h"
#include "support/scoped_config.h"
#include "support/scoped_cwd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct LinuxStart : ::testing::Test {
  ScopedConfig settings{Json{{"mode", "start"}, {"handlers", {{"scroll", {{"speed", 1}}}}}}};
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  std::shared_ptr<platform::InputRecorder> input = std::make_shared<platform::InputRecorder>();

  LinuxStart() {
    write_file(dir / "data" / "modes" / "start.json", "{}");
    platform::install_input_backend(input);
    platform::install_pad_bus(nullptr);
    platform::install_pointer_injection(nullptr);
  }
  ~LinuxStart() override {
    reset_drivers();
    WindowsMouse::set_fail_safe(true);  // the process-wide default, which starting the drivers switches off
    platform::install_pad_bus(nullptr);
    platform::install_pointer_injection(nullptr);
    platform::install_input_backend(nullptr);
  }

  std::string start(const std::string& platform = "linux") {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    setup_drivers(platform_driver_classes(platform));
    ::testing::internal::GetCapturedStderr();  // the sound player's notes on folder and device
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(LinuxStart, ModeActionsReachTheRecorder) {
  ScopedEnv no_forced_bus("CORVANE_PAD_BUS", std::nullopt);
  ScopedEnv no_forced_pointer("CORVANE_POINTER_INJECTION", std::nullopt);
  EXPECT_EQ(start(), "");
  EXPECT_EQ(driver_names(),
            (std::vector<std::string>{"display", "keyboard", "mouse", "system", "flags", "palu_controller",
                                      "mode_controller", "sound_player", "touch", "mouse_pen", "ds4_gamepad",
                                      "x360_gamepad"}));
  EXPECT_EQ(display().size(), (std::pair<int, int>{1920, 1080}));

  find_driver("mouse")->bind("move_to")(Json{100, 200, false});
  find_driver("mouse")->bind("scroll")(Json{0, -1});
  find_driver("keyboard")->bind("typewrite")(Json{"Hé\n"});
  find_driver("keyboard")->bind("hold")(Json{"ctrl"});
  EXPECT_EQ(*input->cursor_position(), (platform::CursorPoint{100, 200}));
  EXPECT_EQ(input->wheel_total(), -120);
  EXPECT_EQ(input->typed_text(), "Hé\n");

  find_driver("x360_gamepad")->bind("press")(Json{"a"});
  auto bus = std::dynamic_pointer_cast<platform::PadRecorder>(platform::connect_pad_bus());
  ASSERT_NE(bus, nullptr);
  ASSERT_EQ(bus->sent().size(), 3u);  // plugged in, A down, A up
  EXPECT_EQ(std::get<platform::XusbReport>(bus->sent()[1].report).wButtons, platform::XUSB_GAMEPAD_A);

  find_driver("touch")->bind("press")(Json::array({Json{Json{10, 20}, Json{30, 40}}}));
  find_driver("mouse_pen")->bind("move_to")(Json{500, 400, false, 300});
  auto pointer = std::dynamic_pointer_cast<platform::PointerRecorder>(platform::pointer_injection());
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->contacts_down(), (std::set<std::uint32_t>{0, 1}));
  EXPECT_TRUE(pointer->pen_in_contact());

  release_held_input();
  EXPECT_TRUE(input->keys_down().empty());
  EXPECT_TRUE(pointer->contacts_down().empty());
  EXPECT_FALSE(pointer->pen_in_contact());
}

TEST_F(LinuxStart, ACursorDrivenIntoTheTopLeftCornerCanBeMovedOutAgain) {
  // Tracking poses steer the cursor by the game-path moves; one that ran into
  // the corner must not lock every later move out (the user has no other mouse).
  ScopedEnv no_bus("CORVANE_PAD_BUS", "none");
  start();
  find_driver("mouse")->bind("move_directinput")(Json{-5000, -5000});
  ASSERT_EQ(*input->cursor_position(), (platform::CursorPoint{0, 0}));
  EXPECT_NO_THROW(find_driver("mouse")->bind("move_directinput")(Json{5, 5}));
  EXPECT_EQ(*input->cursor_position(), (platform::CursorPoint{5, 5}));
  find_driver("mouse")->bind("move_to_directinput")(Json{0, 0, false});
  EXPECT_NO_THROW(find_driver("mouse")->bind("move_to_directinput")(Json{960, 540, false}));
  EXPECT_NE(*input->cursor_position(), (platform::CursorPoint{0, 0}));
}

TEST_F(LinuxStart, WithoutAControllerBusThePadsAreAbsent) {
  ScopedEnv no_bus("CORVANE_PAD_BUS", "none");
  EXPECT_EQ(start(), "Failed to load gamepad drivers: no virtual game controller bus exists on this system\n");
  EXPECT_EQ(try_driver("ds4_gamepad"), nullptr);
  EXPECT_EQ(try_driver("x360_gamepad"), nullptr);
  EXPECT_NE(try_driver("mouse"), nullptr);
}

TEST_F(LinuxStart, WithoutAWritableUinputTheEngineSaysPlainlyWhyThePadsAreOff) {
  struct Desktop : platform::InputRecorder {
    std::string name() const override { return "x11"; }
  };
  platform::install_input_backend(std::make_shared<Desktop>());
  const std::string off = platform::uinput_off_message(EACCES);
  platform::install_uinput_devices(nullptr, off);
  ScopedEnv no_forced_bus("CORVANE_PAD_BUS", std::nullopt);
  ScopedEnv no_forced_pointer("CORVANE_POINTER_INJECTION", std::nullopt);
  // One calm note, which names controllers, touch and pen and the fix: the
  // same cause is not said twice, and it is no failure of the start.
  EXPECT_EQ(start(), off + "\n");
  EXPECT_EQ(try_driver("x360_gamepad"), nullptr);
  EXPECT_EQ(try_driver("touch"), nullptr);
  EXPECT_EQ(try_driver("mouse_pen"), nullptr);
  EXPECT_NE(try_driver("mouse"), nullptr);
  // A mode that needs one of them is refused with that reason again.
  for (const char* driver : {"touch", "mouse_pen", "x360_gamepad", "ds4_gamepad"}) {
    try {
      Pose::_get_method_and_args(
          Json{{"action", {{"class", driver}, {"method", "release"}, {"args", Json::array()}}}});
      ADD_FAILURE() << "an action on the " << driver << " driver was bound";
    } catch (const KeyError& e) {
      EXPECT_EQ(std::string(e.what()), "The driver '" + std::string(driver) + "' is not available on this system: " + off);
      EXPECT_NE(std::string(e.what()).find("\"Virtual devices\" in the README"), std::string::npos) << e.what();
    }
  }
  platform::install_uinput_devices(nullptr);
}

TEST_F(LinuxStart, OverUinputReleaseLeavesNothingHeldAndClosingRemovesEveryDevice) {
  auto devices = std::make_shared<platform::DeviceRecorder>();
  platform::install_uinput_devices(devices);
  platform::install_input_backend(
      std::make_shared<platform::UinputInputBackend>(devices, platform::ScreenFrame{1920, 1080}));
  ScopedEnv no_forced_bus("CORVANE_PAD_BUS", std::nullopt);  // a desktop's input: the uinput bus
  ScopedEnv no_forced_pointer("CORVANE_POINTER_INJECTION", std::nullopt);  // and the virtual touch screen and pen
  EXPECT_EQ(start(), "");
  find_driver("keyboard")->bind("hold")(Json{"ctrl", "a"});
  find_driver("mouse")->bind("hold")(Json{"left"});
  find_driver("x360_gamepad")->bind("hold")(Json{"a", "up"});
  find_driver("x360_gamepad")->bind("left_joystick")(Json{1.0, -1.0});
  find_driver("ds4_gamepad")->bind("right_trigger")(Json{1.0});
  find_driver("ds4_gamepad")->bind("toggle")(Json{"ps", "left"});
  find_driver("touch")->bind("press")(Json::array({Json{Json{10, 20}, Json{30, 40}}}));
  find_driver("mouse_pen")->bind("hold")(Json{"right"});
  // keyboard, mouse, pointer, the touch screen, the pen and the two pads
  ASSERT_EQ(devices->devices().size(), 7u);

  release_held_input();
  for (const auto& d : devices->devices()) {
    for (std::uint16_t code : d.description.keys)
      EXPECT_FALSE(d.state.value(EV_KEY, code)) << d.description.name << " key " << code;
    // A touch screen keeps its contacts' last position; its keys say nothing touches.
    const bool positions_stay = d.description.name == "Corvane virtual touch screen";
    for (const auto& axis : d.description.absolute) {
      if (positions_stay && axis.code != ABS_PRESSURE) continue;
      EXPECT_EQ(d.state.value(EV_ABS, axis.code), axis.value) << d.description.name << " axis " << axis.code;
    }
  }

  close_drivers();
  for (const auto& d : devices->devices()) EXPECT_TRUE(d.destroyed) << d.description.name;
  platform::install_uinput_devices(nullptr);
}

TEST_F(LinuxStart, TheWindowsAndMacBindingsGiveTheirOwnTables) {
  ScopedEnv no_bus("CORVANE_PAD_BUS", "none");
  EXPECT_EQ(start("windows"), "Failed to load gamepad drivers: no virtual game controller bus exists on this system\n");
  EXPECT_EQ(driver_names(), (std::vector<std::string>{"display", "keyboard", "mouse", "system", "flags",
                                                      "palu_controller", "mode_controller", "sound_player", "touch",
                                                      "mouse_pen"}));
  EXPECT_EQ(mouse().class_name(), "WindowsMouse");
  EXPECT_EQ(touch().class_name(), "WindowsTouch");
  EXPECT_EQ(mouse_pen().class_name(), "PenMouse");
  EXPECT_EQ(start("darwin"), "");
  EXPECT_EQ(driver_names(), (std::vector<std::string>{"display", "keyboard", "mouse", "system", "flags",
                                                      "palu_controller", "mode_controller"}));
  EXPECT_EQ(display().class_name(), "MacDisplay");
  EXPECT_EQ(keyboard().class_name(), "MacKeyboard");
  EXPECT_EQ(mouse().class_name(), "MacMouse");
  EXPECT_EQ(system_driver().class_name(), "MacSystem");
  EXPECT_FALSE(driver_classes().sound_player);
  EXPECT_FALSE(driver_classes().x360_gamepad);
}

}  // namespace
}  // namespace corvane
