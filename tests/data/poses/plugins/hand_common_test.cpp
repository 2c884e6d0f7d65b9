// The latch shared by the pinch and hand-shape poses, frame by frame in level
// and edge mode, and the finger names of the pinch holds.

#include "data/poses/plugins/hand_common.h"

#include <gtest/gtest.h>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct Latches : HandPoseFixture {};

// One frame of a latch script:
//   p  the hand shows the member's gesture (and the wrist condition holds)
//   o  the hand is seen without the gesture
//   n  only the other hand is seen
//   b  the gesture, but the body lacks its nose
//   l  the gesture with the wrist exactly level with the nose
//   -  nobody in the frame
PersonPtr latch_frame(const std::string& unit, char step) {
  if (step == 'n') return person_with(left_hand(), std::nullopt);
  const bool closed_member = unit == "hand_closed";
  const bool gesture = step != 'o';
  HandShape hand = right_hand();
  if (unit == "hand_pinch") {
    if (gesture) hand.pinch("index");
  } else {
    // hand_closed shows a fist; the others an open hand.
    hand.closed = gesture == closed_member;
  }
  // Frame pixels, y downward: hand_closed wants the wrist below the nose, hand_index_stretched above it.
  double wrist_y = unit == "hand_closed" ? 300 : 40;
  if (step == 'l') wrist_y = 100;
  PointMap body{{"nose", Point(320, 100, 0)}, {"right_wrist", Point(300, wrist_y, 0)}};
  if (step == 'b') body.erase(body.begin());
  return person_with(std::nullopt, hand, body);
}

TEST_F(Latches, LevelFiresOnEveryFrameOfTheGestureEdgeOncePerGestureAndAHoldEndsWithIt) {
  struct Row {
    const char* unit;
    bool key_hold;
    const char* frames;
    const char* held;  // after each frame: H the key is held, . not
  };
  const Row rows[] = {
      {"hand_pinch", true, "ppop", "HH.H"},
      {"hand_pinch", false, "ppop", "H..H"},
      // A hand lost while pinched: edge mode fires again only after an open frame.
      {"hand_pinch", false, "pnpop", "H...H"},
      {"hand_pinch", true, "pnp", "H.H"},
      // Nobody in the frame: no check runs, the hold stays within the grace.
      {"hand_pinch", true, "p--p", "HHHH"},
      {"hand_closed", true, "pbp", "H.H"},
      {"hand_closed", false, "pbp", "H.."},
      {"hand_closed", false, "plp", "H.."},
      {"hand_closed", true, "lpl", ".H."},
      {"hand_closed", false, "opop", ".H.H"},
      {"hand_unclosed", false, "popp", "H.H."},
      {"hand_unclosed", true, "popp", "H.HH"},
      {"hand_index_stretched", false, "lpbp", ".H.."},
      {"hand_index_stretched", true, "lpbp", ".H.H"},
      {"hand_index_stretched", false, "pop", "H.H"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.unit) + (row.key_hold ? " level " : " edge ") + row.frames);
    keyboard->release_all();
    auto pose = build(row.unit, std::string(R"({"hand": "right", "key_hold": )") + (row.key_hold ? "true" : "false") +
                                    R"(, "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})");
    std::string held;
    for (const char* step = row.frames; *step != '\0'; ++step) {
      clock.advance(0.1);
      if (*step == '-') {
        run_frame(*pose, {});
      } else {
        run_frame(*pose, {latch_frame(row.unit, *step)});
      }
      held += keyboard->held().empty() ? '.' : 'H';
    }
    EXPECT_EQ(held, row.held);
  }
}

TEST_F(Latches, AnActionThatHoldsNothingRunsOnEveryFrameOfALevelGesture) {
  auto pose = build("hand_pinch", R"({"hand": "right", "key_hold": true,
                                      "action": {"class": "mouse", "method": "scroll", "args": [0, 1]}})");
  for (int i = 0; i < 3; ++i) run_frame(*pose, {latch_frame("hand_pinch", 'p')});
  run_frame(*pose, {latch_frame("hand_pinch", 'o')});
  EXPECT_EQ(mouse->log.entries(), std::vector<std::string>(3, "scroll 0.0 1.0"));
}

TEST_F(Latches, TheClosedAndPointingHandsLoadTheBodyModuleTheOthersDoNot) {
  for (const char* unit : {"hand_closed", "hand_index_stretched"}) {
    EXPECT_EQ(build(unit, R"({"hand": "left"})")->force_load_modules(), std::vector<std::string>{"body"}) << unit;
  }
  for (const char* unit : {"hand_pinch", "hand_unclosed"}) {
    EXPECT_TRUE(build(unit, R"({"hand": "left"})")->force_load_modules().empty()) << unit;
  }
}

TEST_F(Latches, ALatchOnTheLeftHandWatchesOnlyTheLeftHand) {
  auto pose = build("hand_pinch", R"({"hand": "LEFT", "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})");
  run_frame(*pose, {person_with(std::nullopt, right_hand().pinch("index"))});
  EXPECT_TRUE(keyboard->held().empty());
  run_frame(*pose, {person_with(left_hand().pinch("index"), right_hand())});
  EXPECT_FALSE(keyboard->held().empty());
}

TEST(Fingers, TheFiveFingerNamesAndNothingElse) {
  using plugins::hand_common::Finger;
  EXPECT_EQ(plugins::hand_common::validate_finger("index"), Finger::index);
  EXPECT_EQ(plugins::hand_common::validate_finger("thumb"), Finger::thumb);
  for (const char* name : {"thumbs", "Index", ""}) {
    try {
      plugins::hand_common::validate_finger(name);
      ADD_FAILURE() << name;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), std::string("Invalid finger: ") + name);
    }
  }
}

}  // namespace
}  // namespace corvane
