// Head turn: the ring of turn measures, the shares that set the side flags,
// its thresholds and its entry.

#include "data/poses/plugins/head_turn.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/nose_tracking_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::head_turn::HeadTurn;

// Measures against the fixture's thresholds, -0.015 and 0.015.
const double BELOW_LEFT = -0.05, ABOVE_RIGHT = 0.05, STRAIGHT = 0.0;

// The turn thresholds outlive a single pose, so the fixture drops them before and after each test.
// With nullopt stored, the next pose that is built reads them again from that test's own settings,
// and values one test sets by hand cannot reach the next.
struct HeadTurnPose : PoseFixture {
  HeadTurnPose() { plugins::head_turn::set_turn_thresholds(std::nullopt); }
  ~HeadTurnPose() override { plugins::head_turn::set_turn_thresholds(std::nullopt); }
  // The default entry names both flags. A test passes its own JSON when a flag has to be missing
  // or of the wrong kind.
  std::shared_ptr<HeadTurn> make(const std::string& json = R"({"left_flag": "L", "right_flag": "R"})") {
    return HeadTurn::from_kwargs(parse_json(json));
  }
  // The flags as (L, R); unset flags read false.
  std::pair<bool, bool> sides() { return {flags->is_set("L"), flags->is_set("R")}; }
};

// The share is taken of the measures held so far, not of a full ring. One measure gives 1 of 1, 3
// of 4 gives 75 per cent and 4 of 5 gives 80, and each of these wins. 3 of 5 is 60 per cent and
// leaves the flags as they were.
TEST_F(HeadTurnPose, ASideWinsWithMoreThanSeventyPerCentOfTheRingWithTheFlagsPairedInReverse) {
  struct Case {
    const char* what;
    std::vector<double> measures;
    std::pair<bool, bool> flags;  // (left_flag, right_flag) after the last frame
  };
  // The fourth case starts with five straight frames to fill the ring, because a turned first
  // frame would win at once with 1 of 1. Its last two rings each hold three turned measures of
  // five, so no frame on the way sets a flag either.
  const Case cases[] = {
      {"the first frame decides alone", {BELOW_LEFT}, {false, true}},
      {"below turn_left counts toward the right flag", {BELOW_LEFT, BELOW_LEFT, STRAIGHT, BELOW_LEFT, BELOW_LEFT}, {false, true}},
      {"above turn_right toward the left flag", {ABOVE_RIGHT, ABOVE_RIGHT, ABOVE_RIGHT, STRAIGHT, ABOVE_RIGHT}, {true, false}},
      {"3 of 5 is not enough",
       {STRAIGHT, STRAIGHT, STRAIGHT, STRAIGHT, STRAIGHT, BELOW_LEFT, BELOW_LEFT, STRAIGHT, BELOW_LEFT, STRAIGHT},
       {false, false}},
      {"3 of 4 while the ring fills", {ABOVE_RIGHT, ABOVE_RIGHT, STRAIGHT, ABOVE_RIGHT}, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Flags keep their value until a side wins, so a result of the case before would still be
    // there. The new pose brings an empty ring with it.
    flags->set("L", false);
    flags->set("R", false);
    auto pose = make();
    for (double m : c.measures) run_frame(*pose, {person_with_turn(m)});
    EXPECT_EQ(sides(), c.flags);
  }
  // A measure exactly on a threshold counts toward neither side.
  const PersonPtr on_left = person_with_turn(-0.02), on_right = person_with_turn(0.02);
  // The thresholds are read back from the very people used below, so the comparison meets equal
  // doubles and not values that differ by rounding. If equality counted as turned, the first frame
  // would win with 1 of 1 and its flag would stay set to the end.
  plugins::head_turn::set_turn_thresholds(plugins::head_turn::TurnThresholds{
      HeadTurn::_get_ratio(*on_left->head()), HeadTurn::_get_ratio(*on_right->head())});
  flags->set("L", false);
  flags->set("R", false);
  auto exact = make();
  for (const PersonPtr& p : {on_left, on_right, on_left}) run_frame(*exact, {p});
  EXPECT_EQ(sides(), std::make_pair(false, false));
  EXPECT_NEAR(HeadTurn::_get_ratio(*person_with_turn(0.03)->head()), 0.03, 1e-12);
}

// After the three straight frames the ring holds two turned measures and three straight ones.
// Neither side has its share, so the flag set earlier stays.
TEST_F(HeadTurnPose, FlagsLatchAreSetAgainWhileTurnedAndALostFaceKeepsFlagsAndRing) {
  auto pose = make();
  for (int i = 0; i < 5; ++i) run_frame(*pose, {person_with_turn(ABOVE_RIGHT)});
  EXPECT_EQ(sides(), std::make_pair(true, false));
  flags->set("L", false);  // an on-screen button clears it
  run_frame(*pose, {person_with_turn(ABOVE_RIGHT)});
  EXPECT_TRUE(flags->is_set("L")) << "set again on the next turned frame";
  for (int i = 0; i < 3; ++i) run_frame(*pose, {person_with_turn(STRAIGHT)});
  EXPECT_EQ(sides(), std::make_pair(true, false)) << "a straight head changes no flag";
  // A missing face makes the check false without adding a measure. Were one added, the last entry
  // would no longer be the straight one from the frame before.
  EXPECT_FALSE(pose->check(person_without_face()));
  EXPECT_EQ(pose->ring().size(), 5u);
  EXPECT_EQ(pose->ring().back(), STRAIGHT) << "a frame without a face leaves the ring alone";

  // The module probe: a person without a head part asks for the face module.
  auto probe = std::make_shared<Person>();
  // Taking the head part away altogether differs from a head without a face: the first must throw,
  // the second only answers false.
  probe->remove(Person::Field::head);
  EXPECT_THROW(pose->check(probe), MissingMemberError);
}

// R is set to true beforehand, so a pose that cleared the flag it has no name for would be
// noticed.
TEST_F(HeadTurnPose, AnEntryWithOneFlagTouchesOnlyThatFlag) {
  auto pose = make(R"({"left_flag": "L"})");
  flags->set("R", true);
  run_frame(*pose, {person_with_turn(BELOW_LEFT)});
  EXPECT_EQ(sides(), std::make_pair(false, true)) << "the right side won: L false, R untouched";
  // The ring still holds the first measure, below the threshold. The share for L therefore grows
  // from 1 of 2 over 2 of 3, which is 67 per cent and too little, to 3 of 4, and only the third
  // frame sets it.
  for (int i = 0; i < 3; ++i) run_frame(*pose, {person_with_turn(ABOVE_RIGHT)});
  EXPECT_TRUE(flags->is_set("L")) << "3 of 4";
  EXPECT_TRUE(make("{}")) << "no flags: still a pose";
}

// The blocked pool keeps the action waiting while five later checks fill the ring with the other
// side. An action that read the ring when it ran would find 5 of 5 below the threshold and set R,
// so L shows that it works on the state of its own check.
TEST_F(HeadTurnPose, TheActionJudgesTheRingAsItsOwnCheckLeftIt) {
  BlockedPool blocked;
  auto pose = make();
  auto turned = person_with_turn(ABOVE_RIGHT);
  ASSERT_TRUE(pose->activate(turned));
  pose->submit_action(blocked.pool, turned, nullptr);
  for (int i = 0; i < 5; ++i) pose->check(person_with_turn(BELOW_LEFT));  // later frames: the other side
  blocked.drain();
  EXPECT_EQ(sides(), std::make_pair(true, false));
}

TEST_F(HeadTurnPose, MissingOrNonNumericThresholdsAndNonTextFlagsRefuseTheEntryByName) {
  make();  // reads the thresholds from the fixture's settings
  // The store is changed after the first pose was built. The old value must still be returned,
  // because the thresholds are kept once read.
  settings.store().set("head/turn_left", -1.0);
  EXPECT_EQ(plugins::head_turn::turn_thresholds().left, -0.015) << "read once per run";
  try {
    make(R"({"left_flag": 3})");
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_NE(std::string(e.what()).find("\"left_flag\""), std::string::npos) << e.what();
  }
  struct Case {
    const char* settings;
    const char* key;
  };
  for (const Case& c : {Case{R"({"head": {"turn_right": 0.015}})", "head/turn_left"},
                        Case{R"({"head": {"turn_left": -0.015, "turn_right": "wide"}})", "head/turn_right"}}) {
    ScopedConfig bad(parse_json(c.settings));
    // Without this reset the thresholds read by the first pose would still be in use, and the bad
    // settings would never be looked at.
    plugins::head_turn::set_turn_thresholds(std::nullopt);
    try {
      make();
      ADD_FAILURE() << c.key;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace corvane
