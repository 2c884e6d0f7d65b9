// The double pinch: pinches counted within a window of check calls, and the
// counts its entry must give.

#include "data/poses/plugins/hand_double_pinch.h"

#include <gtest/gtest.h>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct DoublePinch : HandPoseFixture {
  // Pinches beginning at the given calls of check (1-based), open otherwise;
  // the calls on which the pose fired.
  std::vector<int> fired(const std::vector<int>& pinch_starts, int calls, const char* extra = "") {
    // A new pose for every script, so no pinch counted in one carries over into the next.
    auto pose = build("hand_double_pinch", std::string(R"({"hand": "right", "num_frames": 10, "num_repetitions": 2)") +
                                               extra + "}");
    std::vector<int> out;
    for (int call = 1; call <= calls; ++call) {
      const bool starts = std::find(pinch_starts.begin(), pinch_starts.end(), call) != pinch_starts.end();
      // Every call gets a fresh open hand, so a listed call is a pinch one call long, and starts
      // need an open call between them to be separate pinches.
      HandShape hand = right_hand();
      if (starts) hand.pinch("index");
      if (pose->activate(person_with_right(hand))) out.push_back(call);
    }
    return out;
  }
};

TEST_F(DoublePinch, TwoPinchesEightCallsApartFireElevenApartDoNot) {
  // The window is 10 calls: 9 - 1 = 8 falls inside it, 12 - 1 = 11 does not.
  EXPECT_EQ(fired({1, 9}, 12), std::vector<int>{9});
  EXPECT_EQ(fired({1, 12}, 14), std::vector<int>{});
  // After firing, the next firing needs two new pinches.
  EXPECT_EQ(fired({1, 3, 5, 7}, 8), (std::vector<int>{3, 7}));
}

TEST_F(DoublePinch, WithKeyHoldEveryPinchedCallCounts) {
  auto pose = build("hand_double_pinch", R"({"hand": "right", "num_frames": 10, "num_repetitions": 2, "key_hold": true})");
  // This string hides the fixture's method of the same name within the test.
  std::string fired;
  // The hand never opens. Each call adds one pinch, the second reaches the two repetitions and
  // fires, and the count starts over, hence every other call.
  for (int call = 0; call < 6; ++call) fired += pose->check(person_with_right(right_hand().pinch("index"))) ? '1' : '0';
  EXPECT_EQ(fired, "010101");
}

TEST_F(DoublePinch, BothCountsAreRequiredWholeNumbers) {
  const std::pair<const char*, const char*> refused[] = {
      {R"({"hand": "right", "num_repetitions": 2})", "The hand double pinch needs \"num_frames\": a whole number at least 0"},
      {R"({"hand": "right", "num_frames": 10})", "The hand double pinch needs \"num_repetitions\": a whole number"},
      {R"({"hand": "right", "num_frames": -1, "num_repetitions": 2})",
       "The hand double pinch \"num_frames\" must be at least 0, not -1"},
  };
  // A missing count and a negative one are both a ValueError; a value of the wrong kind, as below,
  // is a TypeError.
  for (const auto& [entry, message] : refused) EXPECT_EQ(refusal<ValueError>("hand_double_pinch", entry), message);
  EXPECT_EQ(refusal<TypeError>("hand_double_pinch", R"({"hand": "right", "num_frames": 10, "num_repetitions": 2.5})"),
            "The hand double pinch \"num_repetitions\" must be a whole number, not 2.5");
  // Digits in a text are not converted, just as 2.5 above is not rounded.
  EXPECT_EQ(refusal<TypeError>("hand_double_pinch", R"({"hand": "right", "num_frames": "10", "num_repetitions": 2})"),
            "The hand double pinch \"num_frames\" must be a number, not '10'");
}

}  // namespace
}  // namespace corvane
