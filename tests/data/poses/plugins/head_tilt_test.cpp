// Head tilt: the ring of tilt angles, the side's flags, action and arrow.

#include "data/poses/plugins/head_tilt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "support/nose_tracking_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::head_tilt::HeadTilt;
using Strings = std::vector<std::string>;

// Tilts fed to the pose: L counts as left, R as right and U is an upright head on neither side.
const double L = -0.5, R = 0.5, U = 0.0;

// Clears the thresholds set in code before and after each test, since one test sets its own.
// Without them a pose needs the configured ones, as MissingThresholdsAreNamed shows.
struct HeadTiltPose : PoseFixture {
  HeadTiltPose() { plugins::head_tilt::set_tilt_thresholds(std::nullopt); }
  ~HeadTiltPose() override { plugins::head_tilt::set_tilt_thresholds(std::nullopt); }
  std::shared_ptr<HeadTilt> make(const std::string& json) { return HeadTilt::from_kwargs(parse_json(json)); }
  // One camera frame without a pool: the action runs at once and only when activate() fires. The
  // handling of a face lost for some time is reached through run_frame() instead.
  static bool frame(HeadTilt& pose, const PersonPtr& person) {
    bool fired = pose.activate(person);
    if (fired) pose.action(person, nullptr);
    return fired;
  }
  // Gives the arrow a fresh black picture on each update and counts those it painted on. The
  // picture is reshaped to one channel because countNonZero() does not accept three.
  static int drawn_frames(ArrowElement& arrow, int updates) {
    int drawn = 0;
    for (int i = 0; i < updates; ++i) {
      cv::Mat f(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
      arrow.update(f);
      drawn += cv::countNonZero(f.reshape(1)) > 0;
    }
    return drawn;
  }
};

TEST_F(HeadTiltPose, RefusesAnEntryThatDoesNothingAndBadActions) {
  try {
    // Empty objects count as no action, and asking for arrows alone does not make the entry
    // useful.
    make(R"({"left": {}, "right": {}, "show_arrows": true})");
    FAIL();
  } catch (const PoseEmptyError& e) {
    EXPECT_STREQ(e.what(), "No method or flag provided for head tilt.");
  }
  // An unknown driver and a missing method are both KeyErrors; a driver that lacks the named
  // method gives a MissingMemberError.
  EXPECT_THROW(make(R"({"left": {"class": "nothing", "method": "hold"}})"), KeyError);
  EXPECT_THROW(make(R"({"left": {"class": "keyboard"}})"), KeyError);
  EXPECT_THROW(make(R"({"right": {"class": "keyboard", "method": "fly"}})"), MissingMemberError);
  auto flag_only = make(R"({"left_flag": "tilted", "show_arrows": false})");
  EXPECT_FALSE(flag_only->arrow());
  EXPECT_TRUE(flag_only->view_elements().empty());
  auto shown = make(R"({"left_flag": "tilted"})");
  ASSERT_TRUE(shown->arrow());
  // The arrow exists from the start but stays hidden until a side is tilted.
  EXPECT_FALSE(shown->arrow()->visible.load());
  EXPECT_DOUBLE_EQ(shown->arrow()->position_y(), 0.1);
}

TEST_F(HeadTiltPose, ASideWinsWithMoreThanSeventyPerCentOfTheRing) {
  EXPECT_NEAR(HeadTilt::_get_angle(*person_with_tilt(0.4)->head()), 0.4, 1e-9);
  EXPECT_NEAR(HeadTilt::_get_angle(*person_with_tilt(0)->head()), 0.0, 1e-9);
  auto pose = make(R"({"left_flag": "l"})");
  EXPECT_TRUE(pose->check(person_with_tilt(L))) << "the first angle alone decides";
  // Builds a new pose for each sequence, so rings do not mix, and returns the answer for the last
  // angle.
  auto wins = [&](std::initializer_list<double> angles) {
    auto p = make(R"({"left_flag": "l"})");
    bool result = false;
    for (double a : angles) result = p->check(person_with_tilt(a));
    return result && p->left();
  };
  // 4 of 5 is 80 % and wins, while 3 of 5 in the next line is 60 % and does not. 3 of 4 is 75 %,
  // and in the last sequence a single left angle among the newest ones is far too little.
  EXPECT_TRUE(wins({L, L, L, U, L}));
  EXPECT_FALSE(wins({L, L, U, U, L}));
  EXPECT_TRUE(wins({L, L, L, U})) << "3 of 4 while the ring fills";
  EXPECT_FALSE(wins({U, U, U, U, U, L}));
  // An angle equal to a threshold counts toward neither side.
  plugins::head_tilt::set_tilt_thresholds(plugins::head_tilt::TiltThresholds{-0.5, 0.5});
  // Built after the thresholds were changed. The comparison is strict: -0.5 is not below -0.5,
  // though the angle still enters the ring, which is why its size is 1 afterwards.
  auto exact = make(R"({"left_flag": "l"})");
  EXPECT_FALSE(exact->check(person_with_tilt(-0.5)));
  EXPECT_FALSE(exact->check(person_without_face()));
  EXPECT_EQ(exact->ring_size(), 1u) << "a frame without a face leaves the ring alone";
}

TEST_F(HeadTiltPose, AHeldKeyFollowsTheTiltAndTheArrowPointsDownTheSide) {
  auto pose = make(R"({"left": {"class": "keyboard", "method": "hold", "args": ["a"]}})");
  EXPECT_TRUE(frame(*pose, person_with_tilt(L)));
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("a")});
  auto arrow = pose->arrow();
  EXPECT_TRUE(arrow->visible.load());
  EXPECT_DOUBLE_EQ(arrow->position_x(), 0.4);
  // The two arrows mirror each other: 180 - 27.5 = 152.5 for the left side, and 27.5 for the right
  // one in the click test.
  EXPECT_DOUBLE_EQ(arrow->angle(), 152.5);
  // A duration of 0 goes with a hold, whose arrow stays until the tilt ends; the click below gets
  // TRIGGER_ONCE_DURATION.
  EXPECT_EQ(arrow->trigger_duration(), 0);
  EXPECT_FALSE(frame(*pose, person_with_tilt(L))) << "a hold runs once per activation";
  // Neutral again after enough upright frames: released, arrow hidden.
  for (int i = 0; i < 5 && pose->is_active(); ++i) frame(*pose, person_with_tilt(U));
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  EXPECT_FALSE(arrow->visible.load());
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down a", "up a"}));
}

TEST_F(HeadTiltPose, AClickFiresOncePerTiltAndItsArrowHidesItself) {
  auto pose = make(R"({"right": {"class": "mouse", "method": "click", "args": ["right"]}})");
  for (int i = 0; i < 20; ++i) frame(*pose, person_with_tilt(R));
  EXPECT_EQ(mouse->log.entries(), (Strings{"down right", "wait 0.1", "up right"}));
  EXPECT_DOUBLE_EQ(pose->arrow()->position_x(), 0.6);
  EXPECT_DOUBLE_EQ(pose->arrow()->angle(), 27.5);
  EXPECT_EQ(pose->arrow()->trigger_duration(), HeadTilt::TRIGGER_ONCE_DURATION);
  // The arrow hides itself as it is updated: no further frame reaches the pose here, and it still
  // stops after 16 of the 30 updates.
  EXPECT_EQ(drawn_frames(*pose->arrow(), 30), 16);

  auto scroll = make(R"({"right": {"class": "mouse", "method": "scroll", "args": [0, 1]}})");
  for (int i = 0; i < 4; ++i) frame(*scroll, person_with_tilt(R));
  const Strings log = mouse->log.entries();
  // The log still holds the click from the first half, so the scroll entries are counted instead
  // of comparing the whole log.
  EXPECT_EQ(std::count(log.begin(), log.end(), "scroll 0.0 1.0"), 4)
      << "an operation without hold, press or click runs on every tilted frame";
}

TEST_F(HeadTiltPose, FlagsLatchPerSide) {
  auto pose = make(R"({"left_flag": "tilted_left"})");
  frame(*pose, person_with_tilt(L));
  frame(*pose, person_with_tilt(L));
  EXPECT_TRUE(flags->is_set("tilted_left"));
  EXPECT_TRUE(pose->arrow()->visible.load());
  // Five upright frames push the left angles out of the ring, so the pose is fully neutral and the
  // flag is kept by the latch alone.
  for (int i = 0; i < 5; ++i) frame(*pose, person_with_tilt(U));
  EXPECT_TRUE(flags->is_set("tilted_left")) << "neutral changes no flag";
  EXPECT_FALSE(pose->arrow()->visible.load());
  // Tilting to the other side is what clears the flag, even though the entry says nothing about
  // the right side.
  for (int i = 0; i < 5; ++i) frame(*pose, person_with_tilt(R));
  EXPECT_FALSE(flags->is_set("tilted_left"));
  EXPECT_FALSE(pose->arrow()->visible.load()) << "the right side has neither flag nor action";
}

TEST_F(HeadTiltPose, LosingTheFaceKeepsArrowAndFlagsAndReleasesTheHold) {
  auto pose = make(R"({"left_flag": "l", "left": {"class": "keyboard", "method": "hold", "args": ["a"]}})");
  frame(*pose, person_with_tilt(L));
  // A frame with a person but no face releases the key inside activate(). The arrow and the flag
  // stay, unlike after a loss past the grace, which hides the arrow.
  EXPECT_FALSE(frame(*pose, person_without_face()));
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  EXPECT_TRUE(pose->arrow()->visible.load());
  EXPECT_TRUE(flags->is_set("l"));
}

// One worker, blocked by a posted task, keeps the action queued while later frames change the
// pose's side. The pool is declared before the promise, so if an ASSERT returns early the promise
// is destroyed first, and breaking it wakes the waiting task.
TEST_F(HeadTiltPose, TheActionActsOnTheSideItsCheckDecided) {
  ThreadPool pool(1);
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  pool.post([released] { released.wait(); });
  auto pose = make(R"({"left_flag": "l", "right_flag": "r"})");
  auto n = person_with_tilt(L);
  ASSERT_TRUE(pose->activate(n));
  pose->submit_action(pool, n, nullptr);
  for (int i = 0; i < 5; ++i) pose->check(person_with_tilt(R));  // later frames: the right side
  // Makes sure the pose has really changed sides; otherwise the checks on the flags below would
  // prove nothing.
  ASSERT_TRUE(pose->right());
  // Has to come before shutdown(), since the single worker is still waiting in the first task and
  // the action is queued behind it.
  go.set_value();
  pool.shutdown();
  EXPECT_TRUE(flags->is_set("l"));
  EXPECT_FALSE(flags->is_set("r"));
  EXPECT_DOUBLE_EQ(pose->arrow()->position_x(), 0.4);
}

TEST_F(HeadTiltPose, MissingThresholdsAreNamed) {
  // With an empty configuration and no thresholds set in code, building the pose fails, and the
  // message names the missing key.
  ScopedConfig bare(parse_json("{}"));
  try {
    make(R"({"left_flag": "l"})");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("head/tilt_left"), std::string::npos) << e.what();
  }
}

TEST_F(HeadTiltPose, AFaceLostForTheGraceLetsGoAndItsOldTiltsAreForgotten) {
  auto pose = make(R"({"left": {"class": "keyboard", "method": "hold", "args": ["q"]}})");
  // Five frames fill the ring with left angles, so any that survived the loss would still count
  // when the face comes back.
  for (int i = 0; i < 5; ++i) run_frame(*pose, {person_with_tilt(L)});
  ASSERT_EQ(keyboard->held(), std::set<Key>{Key::text("q")});
  // After 0.1 + 0.9 = 1.0 s without a face the key is still down; the further 0.1 s lets it go and
  // hides the arrow.
  for (double t : {0.1, 0.9}) {
    clock.advance(t);
    run_frame(*pose, {});
  }
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("q")}) << "a loss as long as the grace changes nothing";
  clock.advance(0.1);
  run_frame(*pose, {});
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  EXPECT_FALSE(pose->arrow()->visible);
  // Four tilted frames in the ring and one upright would still be 80 % left.
  run_frame(*pose, {person_with_tilt(U)});
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down q", "up q"})) << "an upright face fires nothing";
}

}  // namespace
}  // namespace corvane
