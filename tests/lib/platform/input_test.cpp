// The input-injection layer without a display: the keyboard layout, the
// recorder's simulated desktop, and the choice of backends.
#include "lib/platform/input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <cerrno>

#include "lib/common/errors.h"
#include "lib/platform/fake_window.h"
#include "lib/platform/input_recorder.h"
#include "lib/platform/uinput.h"
#include "lib/platform/uinput_pad.h"
#include "lib/platform/virtual_pad.h"
#include "support/scoped_env.h"

namespace corvane::platform {
namespace {

using corvane::testing::ScopedEnv;

// Tests the input layer without a real desktop, in three parts: the tables that turn characters
// into keys and scan codes, the recorder that plays the effect of input records on a pretend
// screen, and the rules that pick an input backend and a gamepad bus. The choice depends on
// environment variables, set here for one scope at a time, and on what is installed: the window
// backend, the uinput devices and the input backend. Those installs are shared by the process, so
// tests that make them clear them afterwards.
TEST(KeyboardLayout, CharactersAndScanCodes) {
  struct Case {
    char16_t ch;
    std::int16_t expected;
  };
  // The low byte is the key, 0x100 adds Shift and 0x200 adds Ctrl: 'A' is 0x41 with Shift, so
  // 0x141, and '\n' is Return with Ctrl, so 0x20D. A character without a key gives -1, which is
  // why the type is signed.
  const Case cases[] = {
      {u'a', 0x41},   {u'z', 0x5A},     {u'A', 0x141}, {u'7', 0x37}, {u'!', 0x131},
      {u')', 0x130},  {u';', 0xBA},     {u':', 0x1BA}, {u' ', 0x20}, {u'\t', 0x09},
      {u'\n', 0x20D}, {u'\x03', 0x243}, {u'é', -1},    {u'€', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(vk_key_scan(c.ch), c.expected) << static_cast<int>(c.ch);

  // Every printable ASCII character comes back from the key and Shift state
  // the layout gives for it; keys that type nothing give 0.
  for (char16_t ch = u' '; ch <= u'~'; ++ch) {
    std::int16_t scan = vk_key_scan(ch);
    ASSERT_GE(scan, 0) << static_cast<int>(ch);
    // For '!' the scan is 0x131: key 0x31 with Shift set, which must give '!' again.
    EXPECT_EQ(us_layout_character(scan & 0xFF, (scan & 0x100) != 0), ch) << static_cast<int>(ch);
  }
  EXPECT_EQ(us_layout_character(vk::RETURN, false), 0);
  EXPECT_EQ(us_layout_character(vk::F1, true), 0);

  EXPECT_EQ(map_virtual_key_to_scan('A'), 0x1E);
  EXPECT_EQ(map_virtual_key_to_scan('I'), 0x17);
  EXPECT_EQ(map_virtual_key_to_scan(vk::LSHIFT), 0x2A);
  EXPECT_EQ(map_virtual_key_to_scan(vk::PRIOR), 0x49);
  EXPECT_EQ(map_virtual_key_to_scan(vk::F1 + 12), 0x64);  // F13
  EXPECT_EQ(map_virtual_key_to_scan(vk::F24), 0x76);
}

TEST(InputRecorder, SimulatesTheCursorOnTheScreen) {
  InputRecorder rec;
  EXPECT_EQ(rec.system_metric(SM_CXSCREEN), 1920);
  EXPECT_EQ(rec.system_metric(SM_CYSCREEN), 1080);
  // A metric the recorder does not know gives 0.
  EXPECT_EQ(rec.system_metric(2), 0);
  struct Case {
    Input input;
    CursorPoint expected;
  };
  // Absolute coordinates divide each axis into 65536 steps, whatever the screen size: 65502 * 1920
  // / 65536 is 1919.004, so pixel 1919.
  const std::uint32_t ABS = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  // The order matters, as each case starts where the last one left the cursor: from {1919, 0} the
  // move by -30, 7 ends at {1889, 7}.
  const Case cases[] = {
      {Input::mouse(1, 1, 0, ABS), {0, 0}},
      {Input::mouse(32769, 32769, 0, ABS), {960, 540}},
      {Input::mouse(65502, 65476, 0, ABS), {1919, 1079}},
      {Input::mouse(70000, -5, 0, ABS), {1919, 0}},  // out of range: the screen's edge
      {Input::mouse(-30, 7, 0, MOUSEEVENTF_MOVE), {1889, 7}},
      {Input::mouse(5000, 5000, 0, MOUSEEVENTF_MOVE), {1919, 1079}},
      {Input::mouse(0, 0, 0, MOUSEEVENTF_LEFTDOWN), {1919, 1079}},  // buttons act where the cursor is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rec.send_input(c.input), 1u);
    EXPECT_EQ(rec.cursor_position(), std::optional<CursorPoint>(c.expected)) << c.input.repr();
  }
  EXPECT_TRUE(rec.set_cursor_position(-4, 3000));
  EXPECT_EQ(rec.cursor_position(), std::optional<CursorPoint>(CursorPoint{0, 1079}));
  EXPECT_EQ(rec.cursor_sets(), (std::vector<CursorPoint>{{-4, 3000}}));  // what was asked for
  // An unreadable cursor gives no value, so callers cannot mistake it for a position such as 0, 0.
  rec.set_cursor_readable(false);
  EXPECT_EQ(rec.cursor_position(), std::nullopt);
}

TEST(InputRecorder, SimulatesButtonsWheelAndTypedText) {
  InputRecorder rec;
  // Five records sent together count as one call. Only the left button is released, so x2 stays
  // down, and the wheels add up raw amounts rather than notches.
  rec.send_input({Input::mouse(0, 0, 0, MOUSEEVENTF_LEFTDOWN),
                  Input::mouse(0, 0, XBUTTON2, MOUSEEVENTF_XDOWN), Input::mouse(0, 0, 0, MOUSEEVENTF_LEFTUP),
                  Input::mouse(0, 0, -240, MOUSEEVENTF_WHEEL), Input::mouse(0, 0, 60, MOUSEEVENTF_HWHEEL)});
  EXPECT_EQ(rec.buttons_down(), (std::set<std::string>{"x2"}));
  EXPECT_EQ(rec.wheel_total(), -240);
  EXPECT_EQ(rec.hwheel_total(), 60);
  ASSERT_EQ(rec.calls().size(), 1u);
  EXPECT_EQ(rec.calls()[0].inputs.size(), 5u);

  // Presses and releases one key, as two separate calls.
  auto key = [&](std::uint16_t v, std::uint16_t scan, std::uint32_t flags) {
    rec.send_input(Input::keyboard(v, scan, flags));
    rec.send_input(Input::keyboard(v, scan, flags | KEYEVENTF_KEYUP));
  };
  rec.send_input(Input::keyboard(vk::LSHIFT, 0x2A, 0));
  key('H', 0x23, 0);
  // Shift is up again before the next key, so 'H' is typed as a capital and 'I' as a small letter.
  rec.send_input(Input::keyboard(vk::LSHIFT, 0x2A, KEYEVENTF_KEYUP));
  key('I', 0x17, 0);
  key(vk::OEM_1, 0x27, 0);
  key(0, 0xE9, KEYEVENTF_UNICODE);    // é
  // The two halves arrive as separate keys, with a release between them, and must still join:
  // 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  key(0, 0xD83D, KEYEVENTF_UNICODE);  // first half of U+1F600
  key(0, 0xDE00, KEYEVENTF_UNICODE);  // second half
  key('X', 0x2D, 0);
  // Takes back the X just typed, which is why the expected text has none.
  key(vk::BACK, 0x0E, 0);
  key(vk::RETURN, 0x1C, 0);
  EXPECT_EQ(rec.typed_text(), "Hi;é\xF0\x9F\x98\x80\n");
  EXPECT_TRUE(rec.keys_down().empty());
  rec.send_input(Input::keyboard(0, 0x41, KEYEVENTF_UNICODE));
  // A held Unicode key is kept as 0x10000 plus its code unit, so it cannot be confused with
  // virtual key 0x41.
  EXPECT_EQ(rec.keys_down(), (std::set<std::uint32_t>{0x10041}));
}

TEST(InputBackendChoice, RecorderWhenForcedOrWithoutADisplay) {
  {
    ScopedEnv force("CORVANE_INPUT_BACKEND", "recorder");
    EXPECT_EQ(make_default_input_backend()->name(), "recorder");
  }
  {
    ScopedEnv force("CORVANE_INPUT_BACKEND", std::nullopt);
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(make_default_input_backend()->name(), "recorder");
  }
  {
    ScopedEnv force("CORVANE_INPUT_BACKEND", "x11");
    ScopedEnv display("DISPLAY", std::nullopt);
    // A forced backend that cannot run is an error, not a reason to fall back to the recorder. An
    // unknown name, as in the next block, gives a different error type.
    EXPECT_THROW(make_default_input_backend(), UnavailableError);
  }
  {
    ScopedEnv force("CORVANE_INPUT_BACKEND", "xtest");
    EXPECT_THROW(make_default_input_backend(), ValueError);
  }
}

// The kernel devices where /dev/uinput can be written (here: recorded devices).
struct UinputChoice : ::testing::Test {
  std::shared_ptr<DeviceRecorder> devices = std::make_shared<DeviceRecorder>();
  std::shared_ptr<FakeWindowBackend> screens = std::make_shared<FakeWindowBackend>();
  ScopedEnv no_display{"DISPLAY", std::nullopt};  // the desktop's size comes from the window layer
  // The reason text for a denied /dev/uinput, installed in place of devices and expected back word
  // for word in the errors.
  const std::string off = uinput_off_message(EACCES);

  UinputChoice() {
    // The screens stand side by side, so the desktop is 1280 + 1024 = 2304 wide and as high as the
    // taller one, 800.
    screens->set_screens({cv::Rect(0, 0, 1280, 800), cv::Rect(1280, 0, 1024, 768)});
    install_window_backend(screens);
    install_uinput_devices(devices);
  }
  ~UinputChoice() override {
    // Null clears each install, so that later tests make their own choice.
    install_uinput_devices(nullptr);
    install_window_backend(nullptr);
    install_pad_bus(nullptr);
    install_input_backend(nullptr);
  }
};

TEST_F(UinputChoice, InputGoesToUinputWhenForcedOrOnAWaylandSessionWhereItIsWritable) {
  {
    ScopedEnv force("CORVANE_INPUT_BACKEND", "uinput");
    std::shared_ptr<InputBackend> input = make_default_input_backend();
    EXPECT_EQ(input->name(), "uinput");
    EXPECT_EQ(input->system_metric(SM_CXSCREEN), 2304);  // both screens
    EXPECT_EQ(input->system_metric(SM_CYSCREEN), 800);
  }
  ScopedEnv unforced("CORVANE_INPUT_BACKEND", std::nullopt);
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(make_default_input_backend()->name(), "uinput");
  }
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(make_default_input_backend()->name(), "recorder");  // an X11 session keeps XTest (none here)
  }
  // From here on there are no devices, only the reason why.
  install_uinput_devices(nullptr, off);
  {
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    ::testing::internal::CaptureStderr();
    // Unforced, the missing devices cost one line on stderr and the choice goes on; with DISPLAY
    // unset too, it ends at the recorder.
    EXPECT_EQ(make_default_input_backend()->name(), "recorder");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Input: " + off + "; on this Wayland session the mouse and keyboard reach only X11 programs\n");
  }
  {
    ScopedEnv force("CORVANE_INPUT_BACKEND", "uinput");
    try {
      make_default_input_backend();
      ADD_FAILURE() << "a forced backend that cannot start started";
    } catch (const UnavailableError& e) {
      EXPECT_EQ(e.what(), off);
    }
  }
}

TEST_F(UinputChoice, PadsGoToUinputOnADesktopAndSayWhyNotWhereTheyCannot) {
  // A recorder that differs only in its name. The name alone makes the pad bus choice treat it as
  // a real desktop.
  struct Desktop : InputRecorder {
    std::string name() const override { return "x11"; }
  };
  install_input_backend(std::make_shared<Desktop>());
  auto connect = [] {
    // connect_pad_bus() hands out the bus it already has, so the old one is dropped first to force
    // a new choice.
    install_pad_bus(nullptr);
    return connect_pad_bus();
  };
  ScopedEnv unforced("CORVANE_PAD_BUS", std::nullopt);
  EXPECT_NE(std::dynamic_pointer_cast<UinputPadBus>(connect()), nullptr);
  install_uinput_devices(nullptr, off);
  try {
    // On a desktop the missing devices are an error, as silently recorded pads would look
    // connected to the user.
    connect();
    ADD_FAILURE() << "connected without /dev/uinput";
  } catch (const UnavailableError& e) {
    EXPECT_EQ(e.what(), off);
  }
  {
    ScopedEnv force("CORVANE_PAD_BUS", "recorder");
    EXPECT_NE(std::dynamic_pointer_cast<PadRecorder>(connect()), nullptr);
  }
  {
    ScopedEnv force("CORVANE_PAD_BUS", "vigem");
    EXPECT_THROW(connect(), ValueError);
  }
}

TEST(PadBusChoice, FollowsTheInputBackendUnlessForced) {
  auto recorder = std::make_shared<InputRecorder>();
  install_input_backend(recorder);
  auto connect = [] {
    install_pad_bus(nullptr);
    return connect_pad_bus();
  };
  {
    ScopedEnv force("CORVANE_PAD_BUS", std::nullopt);
    auto bus = connect();
    EXPECT_NE(std::dynamic_pointer_cast<PadRecorder>(bus), nullptr);
    EXPECT_EQ(connect_pad_bus(), bus);  // one connection per process
  }
  {
    ScopedEnv force("CORVANE_PAD_BUS", "none");
    try {
      connect();
      ADD_FAILURE() << "connected without a bus";
    } catch (const UnavailableError& e) {
      EXPECT_STREQ(e.what(), "VIGEM_ERROR_BUS_NOT_FOUND");
    }
  }
  install_pad_bus(nullptr);
  install_input_backend(nullptr);
}

}  // namespace
}  // namespace corvane::platform
