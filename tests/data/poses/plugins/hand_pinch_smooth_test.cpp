// The smoothed pinch hold: runs of frames switch it, a lost hand lets go at
// once, and its thresholds are whole numbers.

#include "data/poses/plugins/hand_pinch_smooth.h"

#include <gtest/gtest.h>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::hand_pinch_smooth::HandPinchHold;

// Both presses and releases go through the same pair of calls: activate() answers true on the
// frame the debounced state changes, and action() then does whichever is due. A lost hand is the
// exception, released from inside activate().
struct SmoothPinch : HandPoseFixture {
  // The thresholds are spliced in as raw JSON before the closing brace, so the text must begin
  // with a comma. Left empty, the pose keeps its defaults.
  std::shared_ptr<HandPinchHold> pose(const std::string& thresholds = "") {
    return build<HandPinchHold>("hand_pinch_smooth",
                                R"({"hand": "right", "action": {"class": "mouse", "method": "hold", "args": ["left"]})" +
                                    thresholds + "}");
  }
  // p: pinched, o: open, n: no hand. The check's answers, 1 or 0.
  std::string play(HandPinchHold& hold, const std::string& frames) {
    std::string checks;
    for (char step : frames) {
      PersonPtr person = step == 'n' ? person_without_hands()
                                     : person_with_right(step == 'p' ? right_hand().pinch("index") : right_hand());
      const bool changed = hold.activate(person);
      if (changed) hold.action(person, nullptr);
      checks += changed ? '1' : '0';
    }
    return checks;
  }
};

// A pinched frame zeroes the open count and an open frame zeroes the pinched count. A missing hand
// leaves the pinched count alone: frame 4 keeps it at 1, so frame 5 reaches 2 and presses. Frame
// 14 lets go but keeps the count at 2, so a single pinched frame presses again.
TEST_F(SmoothPinch, TheFifteenFrameTable) {
  auto hold = pose(R"(, "pinch_threshold": 2, "unpinch_threshold": 3)");
  struct Frame {
    char reading;
    long long active_counter, inactive_counter;
    bool on;
    const char* mouse;  // the call this frame made, "" for none
  };
  const Frame frames[] = {
      {'p', 1, 0, false, ""},     {'o', 0, 1, false, ""},      {'p', 1, 0, false, ""},
      {'n', 1, 0, false, ""},     {'p', 2, 0, true, "down left"}, {'o', 0, 1, true, ""},
      {'o', 0, 2, true, ""},      {'p', 1, 0, true, ""},       {'o', 0, 1, true, ""},
      {'o', 0, 2, true, ""},      {'o', 0, 3, false, "up left"}, {'p', 1, 0, false, ""},
      {'p', 2, 0, true, "down left"}, {'n', 2, 0, false, "up left"}, {'p', 3, 0, true, "down left"},
  };
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    // Clearing the log leaves only this frame's call to compare, while the pose itself carries its
    // counts through all the frames.
    mouse->log.clear();
    play(*hold, std::string(1, frames[i].reading));
    const auto d = hold->debouncer();
    EXPECT_EQ(d.active_counter, frames[i].active_counter);
    EXPECT_EQ(d.inactive_counter, frames[i].inactive_counter);
    EXPECT_EQ(d.debounced_state, frames[i].on);
    const std::vector<std::string> log = mouse->log.entries();
    EXPECT_EQ(log.empty() ? "" : log.front(), std::string(frames[i].mouse));
  }
}

TEST_F(SmoothPinch, TheDefaultsPressAtOnceAndAbsorbFourOpenFrames) {
  auto hold = pose();
  // The defaults are 1 and 5. Four open frames fall one short, the pinch in the middle starts the
  // count again, and four more fall short too; the single open frame played next is the fifth and
  // releases.
  EXPECT_EQ(play(*hold, "poooopoooo"), "1000000000");
  EXPECT_EQ(play(*hold, "o"), "1");
  EXPECT_EQ(mouse->log.entries(), (std::vector<std::string>{"down left", "up left"}));
  // A threshold of 0 acts as 1.
  EXPECT_EQ(play(*pose(R"(, "pinch_threshold": 0, "unpinch_threshold": 0)"), "pop"), "111");
}

TEST_F(SmoothPinch, AHandLostWhileOnIsReleasedBehindTheQueuedPress) {
  auto hold = pose();
  BlockedPool actions;
  PersonPtr pinched = person_with_right(right_hand().pinch("index"));
  ASSERT_TRUE(hold->activate(pinched));
  hold->submit_action(actions.pool, pinched, nullptr);
  // The answer is false, so the caller submits nothing; the pose queues the release itself. Sent
  // at once, the release would come before the waiting press and leave the button down.
  EXPECT_FALSE(hold->activate(person_without_hands()));
  actions.drain();
  EXPECT_EQ(mouse->log.entries(), (std::vector<std::string>{"down left", "up left"}));
  EXPECT_TRUE(mouse->held().empty());
  EXPECT_FALSE(hold->holds_input());
}

TEST_F(SmoothPinch, TheReleaseHookLetsGoAndStartsTheRunsAfresh) {
  auto hold = pose(R"(, "pinch_threshold": 2)");
  play(*hold, "pp");
  ASSERT_TRUE(hold->holds_input());
  hold->release_held();
  EXPECT_TRUE(mouse->held().empty());
  // Unlike a lost hand, the hook clears the pinched count. Had it stayed at 2, the first of the
  // next two frames would press.
  EXPECT_EQ(hold->debouncer().active_counter, 0);
  EXPECT_EQ(play(*hold, "pp"), "01") << "two new pinched frames are needed";
}

TEST_F(SmoothPinch, ThresholdsAreWholeNumbers) {
  EXPECT_EQ(refusal<TypeError>("hand_pinch_smooth", R"({"hand": "right", "pinch_threshold": 1.5})"),
            "The hand pinch smooth \"pinch_threshold\" must be a whole number, not 1.5");
  EXPECT_EQ(refusal<TypeError>("hand_pinch_smooth", R"({"hand": "right", "unpinch_threshold": "5"})"),
            "The hand pinch smooth \"unpinch_threshold\" must be a number, not '5'");
  // 7.0 is a whole number written with a fraction point and passes, while 1.5 is refused above.
  const auto d = build<HandPinchHold>("hand_pinch_smooth", R"({"hand": "right", "unpinch_threshold": 7.0})")->debouncer();
  EXPECT_EQ(std::make_pair(d.activate_threshold, d.deactivate_threshold), std::make_pair(1LL, 7LL));
}

}  // namespace
}  // namespace corvane
