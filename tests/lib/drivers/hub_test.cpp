/*
 * Starts the whole driver set through setup_drivers with recording drivers and checks the order of
 * creation, which drivers are left out and what is printed about it. The fixture supplies the
 * factories, and those that note their name show when they ran; flags, palu_controller and
 * mode_controller are made by the start-up itself. The accessors and find_driver read a registry
 * shared by the process, so the fixture empties it when it goes.
 */
#include "lib/drivers/hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "lib/config.h"
#include "lib/drivers/base/recording_drivers.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/touch.h"
#include "lib/platform/pointer_input.h"
#include "support/fake_drivers.h"
#include "support/fake_events.h"
#include "support/scoped_config.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;

class SilentSoundPlayer : public SoundPlayer {
 public:
  // The log callback drops what it gets, so no message of the player mixes with the start-up
  // output under test.
  explicit SilentSoundPlayer(std::filesystem::path folder)
      : SoundPlayer(Options{std::move(folder), {}, [](Level, const std::string&) {}}) {}

 protected:
  void play_audio_data(const AudioData&, int) override {}
};

// The settings, a start mode in a "data" folder under a temporary working
// directory, and a full set of driver classes that note the order of creation.
struct HubStart : ::testing::Test {
  // The saved sensitivity of 1 differs from the start mode's 7, so a test can tell which of the
  // two a driver saw.
  ScopedConfig settings{Json{{"mode", "start"},
                             {"handlers", {{"mouse", {{"sensitivity", 1}}}}},
                             {"speech", {{"speaker", {{"locked", true}}}}}}};
  TempDir dir;
  // Needs dir before it, and makes the relative "data" folder resolve inside that directory.
  ScopedCwd cwd{dir.path()};
  std::vector<std::string> order;
  Json sensitivity_seen;
  DriverClasses classes;
  std::shared_ptr<platform::PointerRecorder> pointer = std::make_shared<platform::PointerRecorder>();

  HubStart() {
    write_file(dir / "data" / "modes" / "start.json", R"({"config": {"handlers": {"mouse": {"sensitivity": 7}}}})");
    // The factories copy this lambda, so it outlives the constructor; it still reaches the fixture
    // through this.
    auto made = [this](const char* name) {
      order.push_back(name);
      // Every driver is made after the three units, with the start mode merged.
      EXPECT_EQ(mode_controller().mode(), "start");
    };
    classes.display = [=] { made("display"); return std::make_shared<Display>(1280, 720); };
    classes.keyboard = [=] { made("keyboard"); return std::make_shared<RecordingKeyboard>(); };
    classes.mouse = [=, this] {
      made("mouse");
      // Read at the moment of creation, since a later read could not show that the mode was merged
      // before the mouse was made.
      sensitivity_seen = config().get("handlers/mouse/sensitivity");
      return std::make_shared<RecordingMouse>();
    };
    classes.system = [=] { made("system"); return std::make_shared<RecordingSystem>(); };
    classes.sound_player = [=, this] { made("sound_player"); return std::make_shared<SilentSoundPlayer>(dir / "none"); };
    // Shares the recorder with the fixture, which can then look at the contacts still down.
    classes.touch = [=, this] { made("touch"); return std::make_shared<WindowsTouch>(2, 2, pointer); };
    classes.mouse_pen = [=] { made("mouse_pen"); return std::make_shared<RecordingMouse>(); };
    classes.ds4_gamepad = [=] { made("ds4_gamepad"); return std::make_shared<RecordingPad>(); };
    classes.x360_gamepad = [=] { made("x360_gamepad"); return std::make_shared<RecordingPad>(); };
    // A step that returns lets the pads be made; one that throws leaves both out.
    classes.gamepad_step = [] {};
  }
  // Runs before the members are destroyed, so the drivers are dropped while the settings and the
  // folder still exist.
  ~HubStart() override { reset_drivers(); }

  std::string start(const DriverClasses& c) {
    ::testing::internal::CaptureStdout();
    // A throw must end the capture too: gtest allows one stdout capture at a time, and the next
    // start would fail on an open one. The exception then goes on to the test.
    try {
      setup_drivers(c);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(HubStart, CreatesOneObjectOfEachClassInStartUpOrder) {
  EXPECT_EQ(start(classes), "");
  const std::vector<std::string> all = {"display",     "keyboard", "mouse",     "system",      "flags",
                                        "palu_controller", "mode_controller", "sound_player", "touch",
                                        "mouse_pen",   "ds4_gamepad", "x360_gamepad"};
  EXPECT_EQ(driver_names(), all);
  EXPECT_EQ(order, (std::vector<std::string>{"display", "keyboard", "mouse", "system", "sound_player", "touch",
                                             "mouse_pen", "ds4_gamepad", "x360_gamepad"}));
  EXPECT_EQ(sensitivity_seen, 7);  // the start mode's settings are in place
  EXPECT_TRUE(palu_controller().speaker_id_locked);  // the saved voice lock

  // Each name is the very object of its entry.
  std::vector<Driver*> objects = {&display(), &keyboard(), &mouse(), &system_driver(), &flags(),
                                  &palu_controller(), &mode_controller(), &sound_player(), &touch(),
                                  &mouse_pen(), &ds4_gamepad(), &x360_gamepad()};
  // Both lists have the same order, so index i compares the object found by name with the one its
  // accessor returns.
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(find_driver(all[i]).get(), objects[i]) << all[i];
  EXPECT_NE(&mouse_pen(), &mouse());
  EXPECT_THROW(find_driver("Mouse"), KeyError);  // keys are lower case
  // The name exists, but its driver is of another class.
  EXPECT_THROW(get_driver<Keyboard>("mouse"), TypeError);
}

TEST_F(HubStart, AFailedGamepadStepLeavesThePadsOutAndGoesOn) {
  classes.gamepad_step = [] { throw RuntimeError("VIGEM_ERROR_BUS_NOT_FOUND"); };
  // On this system the bus driver's error name is said in plain words.
  EXPECT_EQ(start(classes), "Failed to load gamepad drivers: no virtual game controller bus exists on this system\n");
  // Twelve drivers less the two pads.
  EXPECT_EQ(driver_names().size(), 10u);
  EXPECT_EQ(try_driver("ds4_gamepad"), nullptr);
  // The factory is cleared in the stored classes as well, not just the object left out.
  EXPECT_FALSE(driver_classes().x360_gamepad);
  try {
    x360_gamepad();
    ADD_FAILURE();
  } catch (const KeyError& e) {
    // A mode that needs a pad hears why there is none, and where the fix is.
    EXPECT_STREQ(e.what(),
                 "The driver 'x360_gamepad' is not available on this system: no virtual game controller bus exists "
                 "on this system (see \"Virtual devices\" in the README)");
  }
  // A driver the start-up did not leave out keeps the plain message.
  reset_drivers();
  // The reason noted at start-up is forgotten together with the drivers.
  EXPECT_EQ(absent_driver_reason("x360_gamepad"), "");
}

TEST_F(HubStart, WithoutPointerInjectionTouchAndPenAreLeftOutWithOneLine) {
  // This step guards touch and pen together, so one failure leaves both out with a single line.
  classes.pointer_step = [] { throw UnavailableError("no touch here"); };
  EXPECT_EQ(start(classes), "Touch and pen input are off: no touch here\n");
  EXPECT_EQ(try_driver("touch"), nullptr);
  EXPECT_EQ(try_driver("mouse_pen"), nullptr);
  EXPECT_EQ(std::count(order.begin(), order.end(), "touch"), 0) << "neither is even tried";
  EXPECT_EQ(std::count(order.begin(), order.end(), "mouse_pen"), 0);
  EXPECT_NE(try_driver("x360_gamepad"), nullptr);
}

TEST_F(HubStart, OptionalDevicesThatCannotStartAreLeftOutOnlyWhereThePlatformAllows) {
  classes.touch = [] () -> DriverPtr { throw RuntimeError("Failed to initialize touch injection"); };
  // A null factory is left out without a message, so the touch line is all that is printed.
  classes.mouse_pen = nullptr;
  classes.optional_devices_may_fail = true;
  EXPECT_EQ(start(classes), "The touch driver is not available: Failed to initialize touch injection\n");
  EXPECT_EQ(driver_names(), (std::vector<std::string>{"display", "keyboard", "mouse", "system", "flags",
                                                      "palu_controller", "mode_controller", "sound_player",
                                                      "ds4_gamepad", "x360_gamepad"}));
  classes.optional_devices_may_fail = false;
  // The same touch failure now ends the start-up instead of printing a line.
  EXPECT_THROW(start(classes), RuntimeError);
}

TEST_F(HubStart, StartUpFailsOnAnUnreadableStartModeOrAnUnknownPlatform) {
  settings.store().set("mode", "gone");
  EXPECT_THROW(start(classes), FileNotFoundError);
  try {
    platform_driver_classes("plan9");
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Unsupported platform: plan9");
  }
  EXPECT_TRUE(platform_driver_classes("linux").system);
  // Ties this test to running on Linux.
  EXPECT_EQ(current_platform(), "linux");
}

TEST_F(HubStart, TheDesktopMouseKeepsTheStartModesSettings) {
  write_file(dir / "data" / "modes" / "start.json",
             R"({"config": {"handlers": {"mouse": {"sensitivity": 7}, "scroll": {"speed": 3}}}})");
  classes.mouse = platform_driver_classes("linux").mouse;
  start(classes);
  settings.store().set("handlers/mouse/sensitivity", 2);  // read once, when the driver was made
  // The Linux classes make a WindowsMouse as well; a cast to a reference throws if the object is
  // of another class.
  auto& desktop = dynamic_cast<WindowsMouse&>(mouse());
  EXPECT_EQ(desktop.sensitivity(), 7);
  EXPECT_EQ(desktop.scroll_multiplier(), 3.0);
}

TEST_F(HubStart, ReleasingHeldInputReachesEveryDriverThatHolds) {
  start(classes);
  auto& pen = static_cast<RecordingMouse&>(mouse_pen());
  keyboard().hold({Key::text("a"), Key::text("shift")});
  keyboard().toggle(Key::text("b"));
  mouse().hold("left");
  pen.toggle("right");
  ds4_gamepad().left_joystick(0.5, 0.0);  // plugs its controller in
  // One argument, a list of points, holding the single point 5, 6.
  touch().bind("press")(Json::array({Json::array({Json{5, 6}})}));
  auto& x360 = static_cast<RecordingPad&>(x360_gamepad());

  // Has to clear two kinds of state: inputs held down and toggles left on.
  release_held_input();
  EXPECT_TRUE(keyboard().held().empty());
  EXPECT_FALSE(keyboard().toggle_state());
  EXPECT_TRUE(mouse().held().empty());
  EXPECT_FALSE(pen.toggle_state());
  const auto ds4_calls = static_cast<RecordingPad&>(ds4_gamepad()).log.entries();
  ASSERT_FALSE(ds4_calls.empty());
  // The reset takes effect through a send, so the send has to come last.
  EXPECT_EQ(ds4_calls.back(), "send");
  EXPECT_NE(std::find(ds4_calls.begin(), ds4_calls.end(), "reset"), ds4_calls.end());
  EXPECT_FALSE(x360.has_device());  // a pad never used stays unplugged
  EXPECT_TRUE(pointer->contacts_down().empty());
}

}  // namespace
}  // namespace corvane
