// The hand-shape press: member names checked when the mode loads, values
// compared exactly and by kind, and the chosen hand alone.

#include "data/poses/plugins/joystick_press.h"

#include <gtest/gtest.h>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// The gesture is put into the entry as raw JSON text, so a test can pass a value of any kind, also
// one that is not an object. The hand is always written as a string.
struct ShapePress : HandPoseFixture {
  static std::string entry(const std::string& gesture, const char* hand = "right") {
    return std::string(R"({"hand": ")") + hand + R"(", "gesture": )" + gesture +
           R"(, "action": {"class": "keyboard", "method": "hold", "args": ["x"]}})";
  }
};

// Both members have to hold, and the second and third people each break just one of them. The
// pointing hand has three other fingers folded and matches all the same, because members the
// gesture does not name are not compared.
TEST_F(ShapePress, AShapeMatchesOnlyWhenEveryMemberHasItsValueOnTheChosenHand) {
  auto pose = build("joystick_press", entry(R"({"index_stretched": true, "index_pinched": false})", "Right"));
  const HandShape pointing = right_hand().fold({"middle", "ring", "pinky"});
  const struct {
    const char* what;
    PersonPtr person;
    bool matches;
  } cases[] = {
      {"index out, not pinching", person_with_right(pointing), true},
      {"index folded", person_with_right(right_hand().fold({"index"})), false},
      {"index pinching", person_with_right(right_hand().pinch("index")), false},
      {"the shape on the other hand", person_with(HandShape(pointing).at(0.3, 0.7), std::nullopt), false},
      {"no hands", person_without_hands(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(pose->check(c.person), c.matches) << c.what;
}

// A value of the wrong kind does not stop the entry from loading; the pose is built and its check
// is false for this hand.
TEST_F(ShapePress, ABooleanMatchesOnlyAPredicateAndANumberOnlyThatExactMeasure) {
  // This hand is made from the same points as the person's hand below, so its measure is the same
  // double and its text can be expected to match exactly. The factor 1 + 1e-12 is far above the
  // rounding of a double, yet small enough that a comparison with a tolerance would let it
  // through.
  const Hand hand(Side::RIGHT, hand_points(right_hand()));
  const double palm = hand.palm_scalar();
  const struct {
    std::string gesture;
    bool matches;
  } cases[] = {
      {R"({"visible": true})", true},
      {R"({"visible": "true"})", false},
      {R"({"visible": 1})", false},
      {R"({"palm_scalar": )" + float_text(palm) + "}", true},
      {R"({"palm_scalar": )" + float_text(palm * (1 + 1e-12)) + "}", false},
      {R"({"palm_scalar": true})", false},
      {R"({"index_tip": [0.5, 0.5, 0]})", false},
      {R"({"distance": null})", false},
      {"{}", true},
  };
  for (const auto& c : cases) {
    auto pose = build("joystick_press", entry(c.gesture));
    EXPECT_EQ(pose->check(person_with_right(right_hand())), c.matches) << c.gesture;
  }
}

// An empty gesture has nothing to compare, so any right hand in view matches. Three frames with
// the hand give one "down x", the frame without it lets the key go, and the hand's return counts
// as a new start.
TEST_F(ShapePress, AnEmptyShapeWithAOnceOnlyActionFiresOnceEachTimeTheHandComesIntoView) {
  auto pose = build("joystick_press", entry("{}"));
  for (int i = 0; i < 3; ++i) run_frame(*pose, {person_with_right(right_hand())});
  run_frame(*pose, {person_without_hands()});
  run_frame(*pose, {person_with_right(right_hand())});
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down x", "up x", "down x"}));
}

// The helper returns the text of the refusal, or an empty string when the entry loads. Unknown
// members are listed in the order of the entry, "wings" before "tail", and the known one beside
// them is left out.
TEST_F(ShapePress, EntryErrorsNameWhatIsWrong) {
  EXPECT_EQ(refusal<Error>("joystick_press", entry(R"({"index_stretched": true, "wings": 1, "tail": true})")),
            "Gestures not recognized in JoystickButtonPress: wings, tail");
  EXPECT_EQ(refusal<ValueError>("joystick_press", entry("{}", "both")), "hand must be a valid Side value");
  // The gesture is valid here, so the null hand is the only thing that can be refused. It gives
  // the same text as an unknown side.
  EXPECT_EQ(refusal<ValueError>("joystick_press", R"({"hand": null, "gesture": {}})"), "hand must be a valid Side value");
  EXPECT_EQ(refusal<ValueError>("joystick_press", R"({"hand": "left"})"),
            "The joystick press needs \"gesture\": an object of hand members and their values ({} for any hand "
            "that is seen)");
  EXPECT_EQ(refusal<TypeError>("joystick_press", R"({"hand": "left", "gesture": ["index_stretched"]})"),
            "The joystick press \"gesture\" must be an object, not ['index_stretched']");
  // Every name of the hand's table loads.
  Json all = Json::object();
  // The value true does not suit the members that are measures, but loading looks at the names
  // alone, so the whole table must pass.
  for (const std::string& name : plugins::joystick_press::JoystickButtonPress::_get_hand_properties()) all[name] = true;
  EXPECT_EQ(refusal<Error>("joystick_press", entry(all.dump())), "");
}

}  // namespace
}  // namespace corvane
