// The two-hand rotation: one fixture per rule and a hand-out with no rule,
// the tilt's chance of the down arrow with an injected generator, and at most
// one press waiting however long the gesture is held.

#include "data/poses/plugins/two_hands_rotation.h"

#include <gtest/gtest.h>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::two_hands_rotation::RotationEvent;
using Direction = RotationEvent::Direction;

// Takes the shape by value, so the caller's hand stays facing the camera and one left_at() result
// can serve both ways round.
HandShape turned(HandShape h) {
  h.facing = false;
  return h;
}
// Both hands' fingertips above the level of 0.6 unless moved lower.
HandShape left_at(double x, double y) { return left_hand().at(x, y); }
HandShape right_at(double x, double y) { return right_hand().at(x, y); }

// The generator is a lambda over this fixture that reads `draw` when it is called, not when the
// pose is built. A test can therefore change `draw` between two checks of one pose, and the pose
// must not outlive the fixture.
struct Rotation : HandPoseFixture {
  double draw = 0.5;  // what the injected generator gives
  std::shared_ptr<RotationEvent> pose() {
    return std::make_shared<RotationEvent>(RotationEvent::Settings{0.6, [this] { return draw; }});
  }
  // Goes through the same Hand type as the pose, so an expected angle starts from the palm centres
  // of the very landmarks the pose is given.
  static Point palm_center(const HandShape& h) { return Hand(h.side, hand_points(h)).palm_center(); }
};

TEST_F(Rotation, EachRuleChoosesItsDirectionAndNoRuleNone) {
  HandShape thumb_up = left_at(0.3, 0.5);
  thumb_up.move("thumb_tip", Point(0.37, 0.2, 0));  // above the little fingertip
  const struct {
    const char* rule;
    HandShape left, right;
    std::optional<Direction> direction;
  } cases[] = {
      {"none: palms facing, each thumb between the little fingers", left_at(0.3, 0.5), right_at(0.7, 0.5), {}},
      {"1: right hand low, left palm away", turned(left_at(0.3, 0.5)), right_at(0.7, 0.95), Direction::down},
      {"1: right hand low, left thumb below its little finger", left_at(0.3, 0.5), right_at(0.7, 0.95), Direction::up},
      {"1: right hand low, left thumb above its little finger", thumb_up, right_at(0.7, 0.95), Direction::down},
      {"1: both low, the left hand decides", turned(left_at(0.3, 0.95)), right_at(0.7, 0.95), Direction::down},
      {"2: left hand low, right palm facing", left_at(0.3, 0.95), right_at(0.7, 0.5), Direction::up},
      {"3: level palms", turned(left_at(0.3, 0.5)), right_at(0.7, 0.5), Direction::right},
      {"3: the right palm steeply below", turned(left_at(0.3, 0.05)), right_at(0.32, 0.55), Direction::down},
      {"3: the right palm left of the left one", turned(left_at(0.7, 0.5)), right_at(0.3, 0.5), Direction::down},
      {"4: level palms", left_at(0.3, 0.5), turned(right_at(0.7, 0.5)), Direction::left},
      {"5: level palms", turned(left_at(0.3, 0.5)), turned(right_at(0.7, 0.5)), Direction::shift_right},
      {"5: the right palm higher", turned(left_at(0.3, 0.5)), turned(right_at(0.7, 0.45)), Direction::shift_left},
      {"5: the right palm lower", turned(left_at(0.3, 0.5)), turned(right_at(0.7, 0.55)), Direction::shift_right},
  };
  // A new pose for each row keeps a direction chosen by one row from showing up in the next, which
  // matters most for the row that expects none.
  for (const auto& c : cases) {
    auto rotation = pose();
    EXPECT_EQ(rotation->check(person_with(c.left, c.right)), c.direction.has_value()) << c.rule;
    EXPECT_EQ(rotation->rotation_direction(), c.direction) << c.rule;
  }
  EXPECT_FALSE(pose()->check(person_with(std::nullopt, right_at(0.7, 0.95)))) << "one hand";
}

// Pins the edge of the comparison: the chance of down is the angle divided by 90, and down needs a
// draw strictly below it. Palms 0.3 apart both ways give 45 degrees, so p is about 0.5.
TEST_F(Rotation, AtFortyFiveDegreesTheDrawDecidesBetweenDownAndTheSideways) {
  const HandShape left = turned(left_at(0.3, 0.2)), right = right_at(0.6, 0.5);
  const double p = RotationEvent::calculate_angle(palm_center(right), palm_center(left)) / 90;
  ASSERT_NEAR(p, 0.5, 0.01);
  auto rotation = pose();
  // The largest double below p still gives down, while p itself gives the sideways key. Both
  // checks use one pose, so the draw is taken again on each check.
  draw = std::nextafter(p, 0.0);
  ASSERT_TRUE(rotation->check(person_with(left, right)));
  EXPECT_EQ(rotation->rotation_direction(), Direction::down);
  draw = p;
  ASSERT_TRUE(rotation->check(person_with(left, right)));
  EXPECT_EQ(rotation->rotation_direction(), Direction::right);
}

// Shift has to be down before the arrow for the two to count as one combination. The keys are let
// up in the order they were pressed, not in reverse.
TEST_F(Rotation, TheActionPressesTheKeysOfTheDirectionTogether) {
  auto rotation = pose();
  run_frame(*rotation, {person_with(turned(left_at(0.3, 0.5)), turned(right_at(0.7, 0.45)))});
  EXPECT_EQ(keyboard->log.entries(),
            (std::vector<std::string>{"down shift", "down left", "wait 0.1", "up shift", "up left"}));
}

// The blocked pool runs nothing until drain(), so presses could pile up behind it as they would
// behind a slow action. Of 59 frames of right and one of left, only the left press may remain.
TEST_F(Rotation, AGestureHeldForSixtyFramesLeavesAtMostOnePressBehindAndTheLastIntentWins) {
  auto rotation = pose();
  BlockedPool actions;
  auto frame = [&](const PersonPtr& person) {
    if (rotation->activate(person)) rotation->submit_action(actions.pool, person, nullptr);
  };
  for (int i = 0; i < 59; ++i) frame(person_with(turned(left_at(0.3, 0.5)), right_at(0.7, 0.5)));  // right
  frame(person_with(left_at(0.3, 0.5), turned(right_at(0.7, 0.5))));                               // left
  // Frames that match no rule add no press, and they must not cancel the waiting one or wipe its
  // direction either.
  for (int i = 0; i < 10; ++i) frame(person_with(left_at(0.3, 0.5), right_at(0.7, 0.5)));          // no rule
  actions.drain();
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down left", "wait 0.1", "up left"}));
}

TEST_F(Rotation, TheEntryIsIgnoredAndTheLevelSettingIsRequired) {
  EXPECT_TRUE(build("two_hands_rotation", R"({"hand": 5, "action": "anything"})"));
  // The pose is built once before this, while the setting still exists. Erasing the whole
  // "rotation" group must still produce a message naming the full path of the setting.
  settings.store().modify_in_memory([](Json& s) { s["hands"].erase("rotation"); });
  EXPECT_EQ(refusal<ValueError>("two_hands_rotation", "{}"),
            "The setting \"hands/rotation/movement_threshold\" is missing in the configuration file '" +
                config().path() + "'");
}

}  // namespace
}  // namespace corvane
