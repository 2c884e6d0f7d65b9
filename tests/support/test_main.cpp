#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// Allocations that system libraries keep for the process's whole life
// (fontconfig's caches, Qt's globals) are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt5\nleak:libglib\nleak:libdbus\n";
}
#endif

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  // Unit tests never need a real display; the xserver suite sets DISPLAY itself.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
#ifdef CORVANE_UNIT_TESTS
  // Unit tests never inject input into a real desktop, even where one exists.
  setenv("CORVANE_INPUT_BACKEND", "recorder", 1);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
