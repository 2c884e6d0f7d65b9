#include <gtest/gtest.h>

#include "lib/common/arith.h"
#include "lib/common/errors.h"
#include "lib/common/text.h"

namespace corvane {
namespace {

// Offsets of targets left of or above the origin must round down, not toward zero.
TEST(FloorDiv, RoundsTowardMinusInfinity) {
  struct Case { long long a, b, q; };
  for (const Case& c : {Case{7, 2, 3}, Case{-7, 2, -4}, Case{7, -2, -4}, Case{-7, -2, 3}, Case{-8, 2, -4},
                        Case{0, 5, 0}, Case{-1, 65536, -1}}) {
    EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << " / " << c.b;
  }
  EXPECT_EQ(floor_div(-3, 2), -2);
  EXPECT_THROW(floor_div(1, 0), ZeroDivisionError);
}

TEST(AsciiLower, LowersOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Left.WAV"), "left.wav");
  EXPECT_EQ(ascii_lower("\xC3\x84Z"), "\xC3\x84z");  // UTF-8 bytes stay as they are
}

TEST(AsciiUpper, UppersOnlyAsciiLetters) {
  EXPECT_EQ(ascii_upper("Mouse_direct"), "MOUSE_DIRECT");
  EXPECT_EQ(ascii_upper("\xC3\xA4z"), "\xC3\xA4Z");  // UTF-8 bytes stay as they are
}

}  // namespace
}  // namespace corvane
