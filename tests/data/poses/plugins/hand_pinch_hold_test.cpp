// The pinch hold: one run of the bound operation per pinch and one release
// when it ends or the hand is lost, in the order the frames decided, and the
// finger names of its entry.

#include "data/poses/plugins/hand_pinch_hold.h"

#include <gtest/gtest.h>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::hand_pinch_hold::HandPinchHold;

constexpr const char* HOLD_A = R"({"hand": "right", "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})";

// p: the index pinched, o: the hand open, n: only the other hand, -: nobody.
PersonPtr pinch_frame(char step, const char* finger = "index") {
  if (step == 'n') return person_with(left_hand().pinch(finger), std::nullopt);
  HandShape hand = right_hand();
  if (step == 'p') hand.pinch(finger);
  return person_with_right(hand);
}

struct PinchHolds : HandPoseFixture {
  // Runs the frames; per frame 1 when the action ran, 0 otherwise, and the
  // keyboard's record after each frame (H held, . not).
  std::pair<std::string, std::string> play(Pose& pose, const std::string& frames) {
    std::string ran, held;
    for (char step : frames) {
      clock.advance(0.1);
      bool acted = false;
      People people;
      if (step != '-') {
        PersonPtr person = pinch_frame(step);
        acted = pose.activate(person);
        if (acted) pose.action(person, nullptr);
        people.emplace_back(0, person);
      }
      pose.tick(people, clock.now, release_after_lost);
      ran += acted ? '1' : '0';
      held += keyboard->held().empty() ? '.' : 'H';
    }
    return {ran, held};
  }
};

TEST_F(PinchHolds, TheTransitionTable) {
  auto pose = build("hand_pinch_hold", HOLD_A);
  // Found and open, the pinch begins and goes on, ends, the hand is lost
  // while nothing is held and then while the pinch holds, comes back pinched.
  EXPECT_EQ(play(*pose, "opponpnp"), std::make_pair(std::string("01010101"), std::string(".HH..H.H")));
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down a", "up a", "down a", "up a", "down a"}));
  EXPECT_FALSE(pose->is_active()) << "the pose decides its own edges; the framework's flag stays down";
}

TEST_F(PinchHolds, APinchHeldForAHundredFramesRunsOnceAndEndsOnce) {
  auto pose = build("hand_pinch_hold", HOLD_A);
  EXPECT_EQ(play(*pose, std::string(100, 'p') + "o").first, "1" + std::string(99, '0') + "1");
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down a", "up a"}));
}

TEST_F(PinchHolds, AHandLostBeforeTheQueuedPressRanIsReleasedAfterIt) {
  auto pose = build("hand_pinch_hold", HOLD_A);
  BlockedPool actions;
  PersonPtr pinched = pinch_frame('p');
  ASSERT_TRUE(pose->activate(pinched));
  pose->submit_action(actions.pool, pinched, nullptr);
  EXPECT_FALSE(pose->activate(pinch_frame('n')));
  actions.drain();
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down a", "up a"}));
  EXPECT_TRUE(keyboard->held().empty());
}

TEST_F(PinchHolds, TheReleaseHookLetsGoAndForgetsTheHistory) {
  auto pose = build("hand_pinch_hold", HOLD_A);
  play(*pose, "p");
  ASSERT_TRUE(pose->holds_input());
  pose->release_held();
  EXPECT_TRUE(keyboard->held().empty());
  EXPECT_FALSE(pose->holds_input());
  EXPECT_EQ(play(*pose, "p").second, "H") << "a pinch seen after the release holds again";
  // Without anyone in view the rule lets go once the grace has passed.
  EXPECT_EQ(play(*pose, "--").second, "HH");
  clock.advance(1.0);
  EXPECT_EQ(play(*pose, "-").second, ".");
}

TEST_F(PinchHolds, FingersAreReadInAnyCaseAndTheThumbMeansAnyFingerOnTheThumb) {
  auto middle = build<HandPinchHold>("hand_pinch_hold", R"({"hand": "right", "finger": "Middle"})");
  EXPECT_EQ(middle->finger(), plugins::hand_common::Finger::middle);
  EXPECT_EQ(build<HandPinchHold>("hand_pinch_hold", R"({"hand": "right"})")->finger(), plugins::hand_common::Finger::index);
  EXPECT_EQ(refusal<ValueError>("hand_pinch_hold", R"({"hand": "right", "finger": "thumbs"})"), "Invalid finger: thumbs");
  EXPECT_EQ(refusal<ValueError>("hand_pinch_smooth", R"({"hand": "right", "finger": "Toe"})"), "Invalid finger: toe");
  EXPECT_EQ(refusal<TypeError>("hand_pinch_hold", R"({"hand": "right", "finger": 2})"),
            "The hand pinch hold \"finger\" must be a text, not 2");

  auto thumb = build<HandPinchHold>("hand_pinch_hold", R"({"hand": "right", "finger": "thumb"})");
  const Hand open(Side::RIGHT, hand_points(right_hand()));
  EXPECT_FALSE(thumb->get_pinched(open)) << "an open hand pinches nothing";
  for (const char* finger : {"index", "ring"}) {
    const Hand pinched(Side::RIGHT, hand_points(right_hand().pinch(finger)));
    EXPECT_TRUE(thumb->get_pinched(pinched)) << finger;
  }
}

TEST_F(PinchHolds, WithoutAnActionThePoseFollowsThePinchesAndSendsNothing) {
  auto pose = build("hand_pinch_hold", R"({"hand": "right"})");
  EXPECT_EQ(play(*pose, "popn").first, "1110");
  EXPECT_TRUE(keyboard->log.entries().empty());
  EXPECT_FALSE(pose->holds_input());
}

}  // namespace
}  // namespace corvane
