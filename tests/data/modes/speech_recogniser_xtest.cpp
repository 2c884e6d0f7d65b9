// The dictation mode end to end (see support/dictation_run.h) with the
// keyboard on the real X server: the command's Enter and then the dictated
// text, corrected, capitalised and ended with a line break, reach a window
// that has the focus.

#include <gtest/gtest.h>

#include "lib/drivers/hub.h"
#include "lib/platform/input_x11.h"
#include "support/dictation_run.h"

// Last: Xlib's macros clash with names in the headers above.
#include "support/x11_test_window.h"

namespace corvane {
namespace {

using namespace corvane::testing;

TEST(SpeechRecogniserOnX, DictationIsTypedIntoTheFocusedWindow) {
  std::shared_ptr<platform::X11InputBackend> x11 = platform::X11InputBackend::open();
  ASSERT_NE(x11, nullptr);
  TestWindow window;
  ASSERT_TRUE(window.ok());
  // The window's events are read after the run. Dictation waits until the
  // command's Enter has been pressed and let go (the recogniser thread would
  // otherwise type its line break while that Enter is still down).
  bool enter_held = false;
  DictationRun dictation([x11] { return std::make_shared<WindowsKeyboard>(x11); }, [&] {
    const bool held = !keyboard().held().empty();
    if (held) enter_held = true;
    return enter_held && !held;
  });
  dictation.go();

  ASSERT_TRUE(dictation.speech);
  EXPECT_EQ(window.pressed_keysyms(13),
            (std::vector<KeySym>{XK_Return, XK_H, XK_e, XK_l, XK_l, XK_o, XK_space, XK_w, XK_o, XK_r, XK_l, XK_d,
                                 XK_Return}));
  EXPECT_TRUE(window.keys_down().empty());
}

}  // namespace
}  // namespace corvane
