// The X11 input backend on a real X server (Xvfb): the desktop drivers move
// the real pointer, and their clicks, wheel turns, key presses and typed text
// reach a window of this test.
#include "lib/platform/input_x11.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "lib/drivers/windows/display.h"
#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/hub.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/platform/pointer_input.h"
#include "lib/platform/uinput.h"
#include "support/scoped_cwd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/scoped_config.h"

// Last: Xlib's macros (None, Bool, ...) clash with names in the headers above.
#include "support/x11_test_window.h"

namespace corvane {
namespace {

using namespace platform;
using testing::TestWindow;

class NoWait : public WindowsMouse {
 public:
  using WindowsMouse::WindowsMouse;
  void pause(double) override {}
};

TEST(X11Input, TheMouseDriverMovesTheRealPointer) {
  std::shared_ptr<X11InputBackend> x11 = X11InputBackend::open();
  ASSERT_NE(x11, nullptr) << "no X display with XTest";
  TestWindow probe;
  ASSERT_TRUE(probe.ok());
  WindowsDisplay display(x11);
  ASSERT_GT(display.width(), 0);
  NoWait mouse(0.2, x11);

  mouse.bind("move_to")(Json{100, 200, false});
  EXPECT_EQ(probe.pointer(), (CursorPoint{100, 200}));
  mouse.bind("move")(Json{25, -50});
  EXPECT_EQ(probe.pointer(), (CursorPoint{125, 150}));
  EXPECT_EQ(mouse.position(), (std::optional<std::pair<int, int>>{{125, 150}}));

  // The game path's absolute move lands on the same pixel on any screen size.
  int cx = display.width() / 2, cy = display.height() / 3;
  mouse.bind("move_to_directinput")(Json{cx, cy, false});
  EXPECT_EQ(probe.pointer(), (CursorPoint{cx, cy}));
  // Out of range: accepted, and the pointer stops at the screen's edge.
  mouse.bind("move_to_directinput")(Json{display.width() + 500, -40, false});
  EXPECT_EQ(probe.pointer(), (CursorPoint{display.width() - 1, 0}));
  // Smoothed absolute targets: the first one is taken as is.
  mouse.bind("move_to")(Json{300, 310});
  EXPECT_EQ(probe.pointer(), (CursorPoint{300, 310}));
}

TEST(X11Input, ClicksAndTheWheelReachAWindow) {
  std::shared_ptr<X11InputBackend> x11 = X11InputBackend::open();
  ASSERT_NE(x11, nullptr);
  TestWindow window;
  ASSERT_TRUE(window.ok());
  corvane::testing::ScopedConfig settings(Json{{"handlers", {{"scroll", {{"speed", 1}}}}}});
  NoWait mouse(0.2, x11);
  mouse.bind("move_to")(Json{50, 60, false});
  mouse.bind("click")(Json{"left"});
  mouse.bind("click")(Json{"right"});
  mouse.bind("click")(Json{"x1"});
  mouse.bind("scroll")(Json{0, 1});
  mouse.bind("scroll")(Json{0, -2});
  mouse.bind("scroll")(Json{1, 0});
  EXPECT_EQ(window.pressed_buttons(7), (std::vector<unsigned>{1, 3, 8, 4, 5, 5, 7}));
  EXPECT_TRUE(window.keys_down().empty());

  // A scroll of a huge amount (a mode's number times the scroll speed) turns
  // the wheel a thousand clicks at the most, the way asked for, and what it
  // carries over stays right for the next scroll.
  mouse.bind("scroll")(Json{0, 10000000});  // 1.2e9 wheel units: ten million notches
  mouse.bind("scroll")(Json{0, -1});
  const std::vector<unsigned> buttons = window.pressed_buttons(1002);
  ASSERT_EQ(buttons.size(), 1001u) << "a thousand clicks up and one down, nothing more";
  EXPECT_EQ(std::count(buttons.begin(), buttons.end() - 1, 4u), 1000);
  EXPECT_EQ(buttons.back(), 5u);
}

TEST(X11Input, KeyPressesAndTypedTextReachAWindow) {
  std::shared_ptr<X11InputBackend> x11 = X11InputBackend::open();
  ASSERT_NE(x11, nullptr);
  TestWindow window;
  ASSERT_TRUE(window.ok());
  WindowsKeyboard keyboard(x11);

  keyboard.bind("press")(Json{"a"});
  keyboard.bind("press")(Json{"page_down"});
  EXPECT_EQ(window.pressed_keysyms(2), (std::vector<KeySym>{XK_a, XK_Next}));

  // Capitals, punctuation off the base level and letters the layout lacks
  // arrive as the characters themselves.
  keyboard.bind("typewrite")(Json{"Hé! ẞ\xF0\x9F\x98\x80\n"});
  EXPECT_EQ(window.pressed_keysyms(7),
            (std::vector<KeySym>{XK_H, XK_eacute, XK_exclam, XK_space, 0x1001E9E, 0x101F600, XK_Return}));
  EXPECT_TRUE(window.keys_down().empty());
}

// Dictation typing a line break while a command's Enter is still down: the
// line break is a stroke of its own, and Enter is down again afterwards until
// the command lets it go.
TEST(X11Input, TypedTextStrokesAKeyACommandHoldsAndLeavesItHeld) {
  std::shared_ptr<X11InputBackend> x11 = X11InputBackend::open();
  ASSERT_NE(x11, nullptr);
  TestWindow window;
  ASSERT_TRUE(window.ok());
  WindowsKeyboard keyboard(x11);
  const int enter = XKeysymToKeycode(window.display(), XK_Return);
  keyboard.key_down(Key::text("enter"));
  keyboard.typewrite("a\n");
  EXPECT_EQ(window.pressed_keysyms(3), (std::vector<KeySym>{XK_Return, XK_a, XK_Return}));
  EXPECT_EQ(window.keys_down(), std::vector<int>{enter}) << "the command's Enter is still down";
  keyboard.key_up(Key::text("enter"));
  auto released = [&](const XEvent& e) { return e.type == KeyRelease && static_cast<int>(e.xkey.keycode) == enter; };
  EXPECT_TRUE(window.wait_for(released).has_value());
  EXPECT_TRUE(window.keys_down().empty());
}

// Keys pressed and released in any order leave nothing down: a hold repeats
// its press on every activation and ends with one release, and two characters
// beyond 16 bits whose second UTF-16 halves are equal (U+1F600 and U+1FA00)
// share the key id of that half; the second press must not forget the key of
// the first, which nothing would lift then, also after the engine ends.
TEST(X11Input, CharactersPressedBeforeTheirReleaseLeaveNothingDownOnceReleased) {
  std::shared_ptr<X11InputBackend> x11 = X11InputBackend::open();
  ASSERT_NE(x11, nullptr);
  TestWindow window;
  ASSERT_TRUE(window.ok());
  WindowsKeyboard keyboard(x11);
  const std::vector<std::vector<const char*>> cases = {
      {"\xC3\xBC", "\xC3\xBC", "\xC3\xBC"},  // ü, without a key of its own
      {"a", "a"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\xA8\x80"},
  };
  for (const std::vector<const char*>& presses : cases) {
    for (const char* c : presses) keyboard.key_down(Key::text(c));
    EXPECT_FALSE(window.keys_down().empty()) << presses[0];
    for (const char* c : presses) keyboard.key_up(Key::text(c));
    EXPECT_EQ(window.keys_down(), std::vector<int>{}) << presses[0];
  }
}

TEST(X11Input, KeysLeftDownAreLiftedAndSpareCodesEmptiedWhenTheBackendGoes) {
  TestWindow window;
  ASSERT_TRUE(window.ok());
  {
    std::shared_ptr<X11InputBackend> x11 = X11InputBackend::open();
    ASSERT_NE(x11, nullptr);
    WindowsKeyboard keyboard(x11);
    keyboard.key_down(Key::text("shift"));
    keyboard.key_down(Key::text("ü"));
    EXPECT_EQ(window.keys_down().size(), 2u);
  }
  EXPECT_TRUE(window.keys_down().empty());
  // No key code is left carrying the temporary character.
  ::Display* dpy = window.display();
  int min = 0, max = 0;
  XDisplayKeycodes(dpy, &min, &max);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
  ASSERT_NE(map, nullptr);
  int found = 0;
  for (int i = 0; i < (max - min + 1) * per; ++i) found += map[i] == XK_udiaeresis;
  XFree(map);
  EXPECT_EQ(found, 0);
}

TEST(X11Input, TheEnginesDriversDriveTheRealDesktop) {
  // Start-up chooses the X11 backend because a display opens; a mouse action
  // and a keyboard action named as a mode names them reach the desktop.
  corvane::testing::ScopedEnv no_forced_backend("CORVANE_INPUT_BACKEND", std::nullopt);
  corvane::testing::ScopedEnv x11_session("WAYLAND_DISPLAY", std::nullopt);
  platform::install_input_backend(nullptr);
  corvane::testing::ScopedConfig settings(Json{{"mode", "start"}});
  corvane::testing::TempDir dir;
  corvane::testing::write_file(dir / "data" / "modes" / "start.json", "{}");
  corvane::testing::ScopedCwd cwd(dir.path());
  TestWindow window;
  ASSERT_TRUE(window.ok());
  // A real desktop whose /dev/uinput is not writable: the pads are left out,
  // and so are touch and pen, with one message that says why for all three.
  const std::string off = platform::uinput_off_message(EACCES);
  platform::install_uinput_devices(nullptr, off);
  platform::install_pointer_injection(nullptr);
  corvane::testing::ScopedEnv no_forced_pointer("CORVANE_POINTER_INJECTION", std::nullopt);
  ::testing::internal::CaptureStdout();
  setup_drivers(platform_driver_classes("linux"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), off + "\n");
  EXPECT_EQ(platform::input_backend()->name(), "x11");
  EXPECT_EQ(try_driver("touch"), nullptr);
  EXPECT_EQ(try_driver("mouse_pen"), nullptr);

  find_driver("mouse")->bind("move_to")(Json{42, 24, false});
  EXPECT_EQ(window.pointer(), (CursorPoint{42, 24}));
  find_driver("keyboard")->bind("press")(Json{"q"});
  EXPECT_EQ(window.pressed_keysyms(1), (std::vector<KeySym>{XK_q}));

  reset_drivers();
  platform::install_pointer_injection(nullptr);
  platform::install_input_backend(nullptr);
  platform::install_uinput_devices(nullptr);
}

TEST(X11Input, TypedTextArrivesInAToolkitTextField) {
  // A text field of a real toolkit reads keys through its own keyboard map,
  // which must follow the temporary characters.
  int argc = 3;
  char arg0[] = "xtest", arg1[] = "-platform", arg2[] = "xcb";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  std::unique_ptr<QApplication> own;
  if (QApplication::instance() == nullptr) own = std::make_unique<QApplication>(argc, argv);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  QLineEdit field;
  field.setGeometry(0, 0, 300, 40);
  field.show();
  field.activateWindow();
  field.setFocus();
  auto pump = [](int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  pump(300);
  ASSERT_TRUE(field.hasFocus());

  std::shared_ptr<X11InputBackend> x11 = X11InputBackend::open();
  ASSERT_NE(x11, nullptr);
  WindowsKeyboard keyboard(x11);
  const std::string text = "Hello, Wörld! ½ ẞ";
  keyboard.bind("typewrite")(Json{text});
  keyboard.bind("press")(Json{"backspace"});
  for (int i = 0; i < 100 && field.text().toStdString() != "Hello, Wörld! ½ "; ++i) pump(20);
  EXPECT_EQ(field.text().toStdString(), "Hello, Wörld! ½ ");
}

}  // namespace
}  // namespace corvane
