// Head drive: which of "w", "a" and "d" each frame leaves held, the entry's
// keys, the face it shows, and letting go (fish face, lost face, the strand).

#include "data/poses/plugins/head_drive.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/nose_tracking_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::head_drive::HeadDrive;
using Keys = std::set<Key>;
using Strings = std::vector<std::string>;

const Key W = Key::text("w"), A = Key::text("a"), D = Key::text("d");
// Turn thresholds that let a straight face count as turned both ways at once.
const HeadThresholds OVERLAPPING{0.01, -0.01, -0.3, 0.3};
// A turn measure below the first number steers left and one above the second steers right. Here 0
// lies between them and steers neither way; with the overlapping pair it is both below 0.01 and
// above -0.01, so it steers both ways. The last two numbers do the same for the tilt.
const HeadThresholds SHIPPED{-0.015, 0.015, -0.3, 0.3};

// The classifier and the thresholds belong to Head as a whole and not to one pose, so whatever a
// test sets here would reach the next test if it were not put back.
struct HeadDrivePose : PoseFixture {
  ScopedHeadThresholds thresholds;
  std::shared_ptr<ScriptedClassifier> classifier = std::make_shared<ScriptedClassifier>();
  // Member initialisers run before the constructor's body, so this keeps the old classifier before
  // the scripted one takes its place. The destructor hands it back.
  std::shared_ptr<const FacialGestureClassifier> previous = Head::classifier();

  HeadDrivePose() { Head::set_classifier(classifier); }
  ~HeadDrivePose() override { Head::set_classifier(previous); }

  std::shared_ptr<HeadDrive> make(const std::string& json) { return HeadDrive::from_kwargs(parse_json(json)); }
  // The label stays until the next call, so a test sets it before the frame it is meant for.
  void fish(bool on) { classifier->label = class_of(on ? "fish_face" : "resting"); }
};

TEST_F(HeadDrivePose, ShowFaceMustBeABooleanAndOnlyTiltSelectsTilt) {
  // The key is required and must be a real boolean: a missing key, a number, a text and null all
  // get the same message.
  for (const char* entry : {R"({})", R"({"show_face": 1})", R"({"show_face": "true"})", R"({"show_face": null})"}) {
    try {
      make(entry);
      ADD_FAILURE() << entry;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "show_face must be a boolean value") << entry;
    }
  }
  EXPECT_TRUE(make(R"({"show_face": false})")->view_elements().empty());
  auto shown = make(R"({"show_face": true, "action": {"class": "keyboard", "method": "hold", "args": ["x"]}})");
  ASSERT_EQ(shown->view_elements().size(), 1u);
  EXPECT_EQ(shown->view_element(), shown->face_element());
  EXPECT_EQ(shown->face_element()->face_colour(), cv::Scalar(0, 255, 0));
  EXPECT_EQ(shown->face_element()->thickness(), 1);
  EXPECT_FALSE(shown->method()) << "an \"action\" is ignored";

  using plugins::Steering;
  EXPECT_EQ(make(R"({"show_face": false, "method": "tilt"})")->steering(), Steering::tilt);
  // Only the exact text "tilt" selects tilt. Another letter case, a trailing space or a value of
  // the wrong type is not refused but means turn.
  for (const char* entry : {R"({"show_face": false})", R"({"show_face": false, "method": "Tilt"})",
                            R"({"show_face": false, "method": "tilt "})", R"({"show_face": false, "method": 1})"}) {
    EXPECT_EQ(make(entry)->steering(), Steering::turn) << entry;
  }
}

TEST_F(HeadDrivePose, EachFrameLeavesTheKeysOfItsFishFaceAndSides) {
  struct Row {
    bool fish;
    double turn;  // the frame's turn measure
    HeadThresholds thresholds;
    bool check;
    Keys held;
  };
  // A fish face drops "w" but leaves the steering working. With the head straight as well there is
  // nothing left to hold: the check answers false, yet the keys must still come up, so the letting
  // go happens inside activate() and not in action().
  const Row rows[] = {
      {false, 0.0, SHIPPED, true, {W}},
      {false, -0.05, SHIPPED, true, {W, A}},
      {false, 0.05, SHIPPED, true, {W, D}},
      {false, 0.0, OVERLAPPING, true, {W, A, D}},
      {true, 0.0, SHIPPED, false, {}},
      {true, -0.05, SHIPPED, true, {A}},
      {true, 0.05, SHIPPED, true, {D}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "fish " << row.fish << " turn " << row.turn);
    auto pose = make(R"({"show_face": false})");
    // All three held to begin with.
    Head::set_thresholds(OVERLAPPING);
    fish(false);
    run_frame(*pose, {person_with_turn(0.0)});
    // Beginning with all three down means each row also proves which keys are released, not just
    // which are pressed.
    ASSERT_EQ(keyboard->held(), (Keys{W, A, D}));

    Head::set_thresholds(row.thresholds);
    fish(row.fish);
    auto person = person_with_turn(row.turn);
    const bool fired = pose->activate(person);
    EXPECT_EQ(fired, row.check);
    if (fired) pose->action(person, nullptr);
    EXPECT_EQ(keyboard->held(), row.held);
    // The keyboard is shared by all the rows, so each pose lets go before the next one starts.
    pose->release_held();
  }
}

TEST_F(HeadDrivePose, AKeyGoesDownOnceWhileItsConditionLastsAndTiltSteersOnlyInTiltMode) {
  auto pose = make(R"({"show_face": false, "method": "tilt"})");
  for (int i = 0; i < 3; ++i) run_frame(*pose, {person_with_tilt(0)});
  for (int i = 0; i < 3; ++i) run_frame(*pose, {person_with_tilt(-0.5)});
  run_frame(*pose, {person_with_tilt(0)});
  // Seven frames make three calls: "w" goes down on the first and stays, "a" goes down on the
  // first of the three tilted frames, since -0.5 is below -0.3, and comes up when the head is
  // straight again.
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down w", "down a", "up a"}));
  EXPECT_EQ(keyboard->held(), Keys{W});

  keyboard->log.clear();
  auto turn = make(R"({"show_face": false, "method": "Tilt"})");
  run_frame(*turn, {person_with_tilt(-0.5)});
  EXPECT_EQ(keyboard->held(), Keys{W}) << "\"Tilt\" steers by turn: a tilted, unturned head goes straight";
  run_frame(*turn, {person_with_turn(-0.05)});
  EXPECT_EQ(keyboard->held(), (Keys{W, A}));
}

TEST_F(HeadDrivePose, TheFaceFollowsTheHeadAndStaysWhereItWasWhileTheFaceIsLost) {
  auto pose = make(R"({"show_face": true})");
  auto person = person_with_turn(0.0);
  run_frame(*pose, {person});
  EXPECT_EQ(pose->face_element()->face_coords(), person->head());
  // The frame without a face stops before the element is updated, so the drawing keeps the
  // coordinates of the last face seen.
  EXPECT_FALSE(pose->activate(person_without_face()));
  EXPECT_EQ(pose->face_element()->face_coords(), person->head());
  EXPECT_EQ(keyboard->held(), Keys{W}) << "a frame without a face changes no key";
}

TEST_F(HeadDrivePose, AFaceLostForLongerThanTheGraceLetsGoOfAllThree) {
  auto pose = make(R"({"show_face": false})");
  Head::set_thresholds(OVERLAPPING);
  run_frame(*pose, {person_with_turn(0.0)});
  ASSERT_EQ(keyboard->held(), (Keys{W, A, D}));
  // The first step of 0 runs the frame that starts the loss; the two halves bring it to exactly
  // one second. The keys go only when the grace is exceeded, so the extra 0.01 afterwards decides
  // it.
  for (double t : {0.0, 0.5, 0.5}) {  // one second without a face: the grace itself
    clock.advance(t);
    run_frame(*pose, {person_without_face()});
  }
  EXPECT_EQ(keyboard->held(), (Keys{W, A, D})) << "a loss as long as the grace changes nothing";
  clock.advance(0.01);
  // A frame with nobody in it continues the same loss as a person without a face; it does not
  // start the time again.
  run_frame(*pose, {});
  EXPECT_EQ(keyboard->held(), Keys{});
  EXPECT_FALSE(pose->holds_input());
}

TEST_F(HeadDrivePose, TheStopOfAFishFaceWaitsBehindTheHoldsQueuedBeforeIt) {
  BlockedPool blocked;
  auto pose = make(R"({"show_face": false})");
  auto turned = person_with_turn(-0.05);
  ASSERT_TRUE(pose->activate(turned));
  // The press is queued but cannot run yet, so the fish face arrives while the keyboard still
  // holds nothing.
  pose->submit_action(blocked.pool, turned, nullptr);
  fish(true);
  EXPECT_FALSE(pose->activate(person_with_turn(0.0))) << "a fish face with the head straight";
  EXPECT_EQ(keyboard->held(), Keys{}) << "nothing has run yet";
  blocked.drain();
  // The stop was queued even though no key was down yet. Skipped for that reason, or sent straight
  // to the keyboard, it would leave "w" and "a" held once the waiting job ran.
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down w", "down a", "up w", "up a"}));
  EXPECT_EQ(keyboard->held(), Keys{});
  EXPECT_FALSE(pose->holds_input());
}

}  // namespace
}  // namespace corvane
