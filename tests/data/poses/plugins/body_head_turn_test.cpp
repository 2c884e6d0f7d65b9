// Body head turn: which side a nose beyond an ear gives, the one-second
// spacing of accepted turns, the side flags, the entry, and held input.

#include "data/poses/plugins/body_head_turn.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "support/body_fixture.h"
#include "support/pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::body_head_turn::BodyHeadTurn;
using Strings = std::vector<std::string>;

// The ears at x 250 and 350; the nose at x.
PersonPtr nose_at(double x) { return person_with_head(x, 250, 350); }
// With the ears at 250 and 350, 240 and 360 lie 10 pixels beyond the left and the right ear, and
// 300 lies midway between them.
const double LEFT_TURN = 240, RIGHT_TURN = 360, FACING = 300;

// Runs the pose on the fixture's hand-driven clock, so that the one-second spacing is tested
// without waiting. The turn clock is set outside any pose and therefore shared: it must be in
// place before make(), because a pose counts its first second from its build, and the destructor
// resets it for the tests that follow. Tests go through frame() for the whole cycle, or call
// activate() and submit_action() themselves when the action has to run late.
struct BodyHeadTurnTest : PoseFixture {
  BodyHeadTurnTest() { plugins::body_head_turn::set_turn_clock(clock.clock()); }
  ~BodyHeadTurnTest() override { plugins::body_head_turn::set_turn_clock(nullptr); }

  std::shared_ptr<BodyHeadTurn> make(const std::string& json) { return BodyHeadTurn::from_kwargs(parse_json(json)); }
  // Both sides press a key of their own and mirror their state into a flag.
  std::shared_ptr<BodyHeadTurn> both_sides() {
    return make(R"({"left": {"action": {"class": "keyboard", "method": "press", "args": ["q"]}, "flag": "turned_left"},
                    "right": {"action": {"class": "keyboard", "method": "press", "args": ["e"]}, "flag": "turned_right"}})");
  }
  // One frame; whether the pose fired.
  bool frame(BodyHeadTurn& pose, const PersonPtr& person) {
    // The action runs at once on this thread, between the check and the tick. The clock is read
    // for the tick only afterwards, so time spent in a press is already in it.
    const bool fired = pose.activate(person);
    if (fired) pose.action(person, nullptr);
    pose.tick({{0, person}}, clock.now, release_after_lost);
    return fired;
  }
  Strings presses() {
    Strings keys;
    // Keeps the "down " entries and cuts those five characters, so "down q" becomes "q"; waits and
    // releases are left out. Clearing the log makes each call report the presses since the one
    // before.
    for (const std::string& entry : keyboard->log.entries())
      if (entry.rfind("down ", 0) == 0) keys.push_back(entry.substr(5));
    keyboard->log.clear();
    return keys;
  }
};

TEST_F(BodyHeadTurnTest, TheNoseMustLieStrictlyBeyondAnEarAndAMissingPointKeepsTheSide) {
  auto pose = make("{}");
  clock.advance(1.0);
  struct Case {
    PersonPtr person;
    std::optional<Side> side;
  };
  // The ears themselves count as facing: 250 gives no side while 249.9 gives LEFT. The last case
  // has to end on LEFT, because the loop over the missing points expects to find that side
  // unchanged.
  const Case cases[] = {
      {nose_at(249.9), Side::LEFT},  {nose_at(250), std::nullopt}, {nose_at(300), std::nullopt},
      {nose_at(350), std::nullopt},  {nose_at(350.1), Side::RIGHT},
      // Only x counts.
      {person_with_body({{"nose", Point(240, 900, 0)}, {"left_ear", Point(250, 0, 0)}, {"right_ear", Point(350, 0, 0)}}),
       Side::LEFT},
  };
  for (const Case& c : cases) {
    // A full second before each check keeps the spacing rule from refusing a turn, so the position
    // alone decides.
    clock.advance(1.0);
    pose->activate(c.person);
    EXPECT_EQ(pose->side(), c.side) << c.person->str();
  }
  // Without the nose or an ear the check is false and the side stays what it was.
  const PersonPtr missing[] = {
      person_with_body({{"left_ear", Point(250, 100, 0)}, {"right_ear", Point(350, 100, 0)}}),
      person_with_body({{"nose", Point(240, 100, 0)}, {"right_ear", Point(350, 100, 0)}}),
      person_with_body({{"nose", Point(240, 100, 0)}, {"left_ear", Point(250, 100, 0)}}),
  };
  for (const PersonPtr& person : missing) {
    clock.advance(1.0);
    EXPECT_FALSE(pose->activate(person));
    EXPECT_EQ(pose->side(), Side::LEFT);
  }
}

// With the build at 0, the turn at 0.99 is refused and the one at 1.00 accepted. The press moves
// the clock to 1.10 and the advance of 0.89 to 1.99, which is 0.99 after the accepted turn and
// still too early; at 2.00 the right turn passes. Exactly one second is therefore enough, and a
// refused turn does not restart the count.
TEST_F(BodyHeadTurnTest, TurnsAreAcceptedOnceASecondCountingFromTheBuild) {
  auto pose = both_sides();
  clock.advance(0.99);
  EXPECT_FALSE(frame(*pose, nose_at(LEFT_TURN))) << "within the first second after the build";
  clock.advance(0.01);
  EXPECT_TRUE(frame(*pose, nose_at(LEFT_TURN))) << "at 1.0 s";
  EXPECT_FALSE(frame(*pose, nose_at(LEFT_TURN))) << "held turned: refused until a second has passed";
  clock.advance(0.89);  // the press of "q" took 0.1 s: the second counts from the accepted turn
  EXPECT_FALSE(frame(*pose, nose_at(RIGHT_TURN)));
  clock.advance(0.01);
  EXPECT_TRUE(frame(*pose, nose_at(RIGHT_TURN)));
  EXPECT_EQ(presses(), (Strings{"q", "e"}));
}

// A side's state and its flag can differ. Each accepted turn toggles its own side's state, writes
// that state into its own flag and clears the other flag, but leaves the other state alone. In the
// fourth step the left flag goes up and the right flag is cleared while the right state stays
// true, so the fifth step toggles right to false.
TEST_F(BodyHeadTurnTest, EachSidesFlagFollowsItsStateAndATurnClearsTheOtherFlag) {
  auto pose = both_sides();
  struct Step {
    double nose;
    bool left_flag, right_flag;
    const char* pressed;
  };
  const Step steps[] = {
      {LEFT_TURN, true, false, "q"},
      {LEFT_TURN, false, false, "q"},
      {RIGHT_TURN, false, true, "e"},
      {LEFT_TURN, true, false, "q"},  // the left state was false: it toggles from there
      {RIGHT_TURN, false, false, "e"},
  };
  for (const Step& s : steps) {
    clock.advance(1.0);
    ASSERT_TRUE(frame(*pose, nose_at(s.nose)));
    EXPECT_EQ(flags->is_set("turned_left"), s.left_flag) << s.nose;
    EXPECT_EQ(flags->is_set("turned_right"), s.right_flag) << s.nose;
    EXPECT_EQ(presses(), Strings{s.pressed});
    // Facing between the steps makes the second left turn a new one and not the first still held.
    frame(*pose, nose_at(FACING));
  }
  // The last right turn cleared the left flag, yet the left state is still true from the fourth
  // step.
  EXPECT_FALSE(pose->open(Side::RIGHT));
  EXPECT_TRUE(pose->open(Side::LEFT));
}

TEST_F(BodyHeadTurnTest, SidesWithOnlyAFlagOrOnlyAnActionDoOnlyThat) {
  auto pose = make(R"({"left": {"flag": "turned_left"},
                       "right": {"action": {"class": "keyboard", "method": "press", "args": ["e"]}},
                       "action": {"class": "keyboard", "method": "press", "args": ["x"]}, "hand": "right"})");
  flags->set("turned_left", true);  // set by something else
  clock.advance(1.0);
  frame(*pose, nose_at(RIGHT_TURN));
  EXPECT_EQ(presses(), Strings{"e"});
  EXPECT_TRUE(flags->is_set("turned_left")) << "the right side has no flag of its own: the left flag stays";
  // The flag is already true before the first left turn. Toggling the flag itself would give false
  // here; copying the side's state, which goes from false to true, gives true.
  for (bool state : {true, false}) {
    clock.advance(1.0);
    frame(*pose, nose_at(LEFT_TURN));
    EXPECT_EQ(presses(), Strings{}) << "the entry's own \"action\" plays no part";
    EXPECT_EQ(flags->is_set("turned_left"), state) << "the flag follows the side's own state";
  }

  // An empty object and null are both accepted as a side without output. The new pose counts its
  // own first second, hence the advance before its frame.
  auto empty = make(R"({"left": {}, "right": null})");
  EXPECT_FALSE(empty->left());
  clock.advance(1.0);
  EXPECT_TRUE(frame(*empty, nose_at(LEFT_TURN))) << "turns only toggle the states";
  EXPECT_TRUE(empty->open(Side::LEFT));
}

TEST_F(BodyHeadTurnTest, BadSidesRefuseTheEntryNamingTheKey) {
  struct Case {
    const char* entry;
    const char* message;  // the start of it
  };
  const Case cases[] = {
      {R"({"left": "q"})", "The body head turn \"left\" must be an object with an \"action\" and a \"flag\", not 'q'"},
      {R"({"right": ["e"]})", "The body head turn \"right\" must be an object with an \"action\" and a \"flag\""},
      {R"({"left": {"action": {"class": "rocket", "method": "fly"}}})",
       "The body head turn \"left\" action names no usable driver operation: "},
      {R"({"left": {"action": {"class": "keyboard"}}})",
       "The body head turn \"left\" action names no usable driver operation: "},
      {R"({"right": {"action": {"class": "keyboard", "method": "fly"}}})",
       "The body head turn \"right\" action names no usable driver operation: "},
      {R"({"right": {"flag": 5}})", "The body head turn \"right\" \"flag\" must be a text, not 5"},
  };
  for (const Case& c : cases) {
    try {
      make(c.entry);
      ADD_FAILURE() << c.entry;
    } catch (const Error& e) {
      // Compares only the start, since the text after "operation: " comes from the failed driver
      // lookup.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  // An action without "args" runs with none.
  auto pose = make(R"({"left": {"action": {"class": "keyboard", "method": "stop_scroll"}}})");
  clock.advance(1.0);
  EXPECT_NO_THROW(frame(*pose, nose_at(LEFT_TURN)));
}

// The queued left action must carry LEFT and true with it. By the time the pool runs, the pose has
// passed through facing and on to a right turn, so an action reading the pose's present side would
// not press "q".
TEST_F(BodyHeadTurnTest, ALateActionUsesTheSideAndStateItsOwnCheckDecided) {
  auto pose = both_sides();
  BlockedPool blocked;
  clock.advance(1.0);
  auto turn = nose_at(LEFT_TURN);
  ASSERT_TRUE(pose->activate(turn));
  pose->submit_action(blocked.pool, turn, nullptr);
  // The next frames, before that action runs: facing, then an accepted right turn.
  EXPECT_FALSE(pose->activate(nose_at(FACING)));
  EXPECT_EQ(pose->side(), std::nullopt);
  // The queued press has not run and so has used no time; this advance alone supplies the full
  // second after the left turn.
  clock.advance(1.0);
  auto right = nose_at(RIGHT_TURN);
  ASSERT_TRUE(pose->activate(right));
  pose->submit_action(blocked.pool, right, nullptr);
  blocked.drain();
  EXPECT_EQ(presses(), (Strings{"q", "e"}));
  EXPECT_FALSE(flags->is_set("turned_left")) << "set by the left turn, cleared by the right one";
  EXPECT_TRUE(flags->is_set("turned_right"));
}

// Covers the two ways a hold ends: the nose lost for longer than the grace, and a direct
// release_held(). Facing again ends nothing, because a turn is a single event and not a position
// that is being held.
TEST_F(BodyHeadTurnTest, AHoldingSideActionIsLetGoWhenTheNoseIsLostAndOnTheReleaseHook) {
  auto pose = make(R"({"left": {"action": {"class": "keyboard", "method": "hold", "args": ["q"]}}})");
  clock.advance(1.0);
  frame(*pose, nose_at(LEFT_TURN));
  frame(*pose, nose_at(FACING));
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("q")}) << "a turn's hold lasts past its frame";
  ASSERT_TRUE(pose->holds_input());
  // Ears out of sight with the nose seen is no loss; nobody for longer than the grace is.
  clock.advance(0.5);
  run_frame(*pose, {person_with_body_point("nose", cv::Point2d(300, 100))});
  // Two seconds without ears in sight. If the ears counted as the tracked point, the key would
  // have been let go by now.
  clock.advance(1.5);
  run_frame(*pose, {person_with_body_point("nose", cv::Point2d(300, 100))});
  EXPECT_TRUE(pose->holds_input());
  clock.advance(0.1);
  run_frame(*pose, {});
  // The nose was last seen 1.2 s ago at this frame, 0.1 s up to the first empty frame and 1.1 s
  // more.
  clock.advance(1.1);
  run_frame(*pose, {});
  EXPECT_FALSE(pose->holds_input());
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  EXPECT_FALSE(pose->open(Side::RIGHT));
  EXPECT_TRUE(pose->open(Side::LEFT)) << "a side's state is a switch, not held input";

  clock.advance(1.0);
  // This turn switches the left state back to false, and the side's action runs all the same: it
  // fires on each accepted turn, whichever way the state goes.
  frame(*pose, nose_at(LEFT_TURN));
  ASSERT_EQ(keyboard->held(), std::set<Key>{Key::text("q")});
  pose->release_held();  // a mode swap, the shutdown
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  EXPECT_FALSE(pose->holds_input());
}

}  // namespace
}  // namespace corvane
