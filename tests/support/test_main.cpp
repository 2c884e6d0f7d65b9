#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "lib/common/leak_suppressions.h"
#include "lib/platform/window.h"

namespace {

// The GUI calls are process-wide, and the first window binds its thread as the
// GUI thread. Tests run engines and views on threads of their own (a watchdog's,
// say) as well as on the main thread: a binding left to the next test would
// queue that test's window calls for a thread that no longer polls, and the
// test would hang. Each test starts as in a fresh process.
class FreshGuiSessionPerTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { corvane::platform::gui_calls().reset(); }
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  // Unit tests never need a real display; the xserver suite sets DISPLAY itself.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef CORVANE_UNIT_TESTS
  // Unit tests never inject input into a real desktop, even where one exists.
  setenv("CORVANE_INPUT_BACKEND", "recorder", 1);
#endif
  // A kiosk pose's landmark feed takes a free port, never the real one that
  // a running engine or another test program may hold.
  setenv("CORVANE_KIOSK_PORT", "0", 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshGuiSessionPerTest);
  return RUN_ALL_TESTS();
}
