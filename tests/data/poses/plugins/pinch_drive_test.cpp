// Pinch steering: the pinch table, both hands required, presses once per
// pinch with a bound press, and no backlog behind a long pinch.

#include "data/poses/plugins/pinch_drive.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/game_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::pinch_drive::PinchDrive;
using Strings = std::vector<std::string>;

// Both hands are present and open in a person built by pinching(); the two flags only choose which
// of them pinches, so a missing hand has to be built by hand.
struct Pinch : GameFixture {
  std::shared_ptr<PinchDrive> make(const char* entry = "{}") { return PinchDrive::from_kwargs(parse_json(entry)); }
  static PersonPtr pinching(bool left, bool right) {
    return person_with_hands(open_hand(Side::LEFT, left), open_hand(Side::RIGHT, right));
  }
};

TEST_F(Pinch, EitherPinchDrivesForwardAndOneHandAloneSteers) {
  struct Case {
    PersonPtr person;
    bool check;
    Strings keys;
  };
  const Case cases[] = {
      {pinching(false, false), false, {}},
      {pinching(true, false), true, {"down w", "wait 0.1", "up w", "down a", "wait 0.1", "up a"}},
      {pinching(false, true), true, {"down w", "wait 0.1", "up w", "down d", "wait 0.1", "up d"}},
      {pinching(true, true), true, {"down w", "wait 0.1", "up w"}},
      {person_with_hands(open_hand(Side::LEFT, true), nullptr), false, {}},  // both hands must be seen
      {person_with_hands(nullptr, nullptr), false, {}},
  };
  // A new pose for each case keeps pinch state from carrying over, while the keyboard is shared
  // and needs its log cleared.
  for (const Case& c : cases) {
    auto pose = make();
    keyboard->log.clear();
    run_frame(*pose, {c.person});
    EXPECT_EQ(pose->is_active(), c.check);
    EXPECT_EQ(keyboard->log.entries(), c.keys);
    EXPECT_TRUE(keyboard->held().empty()) << "every press lets its key go";
  }
}

TEST_F(Pinch, ABoundPressMakesThePressesRunOncePerPinch) {
  auto pose = make(R"({"hand": "Left", "action": {"class": "keyboard", "method": "press", "args": ["w"]}})");
  EXPECT_EQ(pose->hand(), Side::LEFT);
  // Three held frames give one press of "w"; only the open frame after them lets the fifth frame
  // press again, hence two presses in the log.
  for (int i = 0; i < 3; ++i) run_frame(*pose, {pinching(true, true)});
  run_frame(*pose, {pinching(false, false)});
  run_frame(*pose, {pinching(true, true)});
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down w", "wait 0.1", "up w", "down w", "wait 0.1", "up w"}))
      << "the operation itself never runs";
}

TEST_F(Pinch, ALongPinchQueuesNoBacklog) {
  auto pose = make();
  {
    // The inner scope matters: the queued action runs by the time the pool is destroyed, so the
    // log is read only after the closing brace.
    BlockedPool blocked;
    for (int frame = 0; frame < 90; ++frame) {  // 3 s at 30 frames a second, the worker busy
      // Frames 0 to 88 pinch left and frame 89 pinches right, so "d" instead of "a" in the log
      // proves that the newest frame won.
      ASSERT_TRUE(pose->activate(pinching(frame < 89, frame == 89)));
      // No person is passed here, so the keys must follow from what activate() saw just before.
      pose->submit_action(blocked.pool, nullptr, nullptr);
    }
    // Letting go ends the activation but does not cancel the action already waiting.
    EXPECT_FALSE(pose->activate(pinching(false, false)));
  }
  // Only the newest frame's action waited: one press of "w" and one of "d".
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down w", "wait 0.1", "up w", "down d", "wait 0.1", "up d"}));
}

TEST_F(Pinch, AHandThatNamesNoSideIsRefused) {
  try {
    make(R"({"hand": "middle"})");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "The pinch steering \"hand\" must be \"left\" or \"right\", not 'middle'");
  }
  // An empty name counts as no side given, unlike an unknown one, which throws.
  EXPECT_EQ(make(R"({"hand": ""})")->hand(), std::nullopt);
}

}  // namespace
}  // namespace corvane
