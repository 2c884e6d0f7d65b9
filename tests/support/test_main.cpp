#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "lib/common/leak_suppressions.h"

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
  return RUN_ALL_TESTS();
}
