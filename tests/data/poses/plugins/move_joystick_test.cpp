// Body joystick: sectors and their keys, the square's inclusive edges, the
// joystick flag, coming back into a sector after a release, and its entries.

#include "data/poses/plugins/move_joystick.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/game_fixture.h"
#include "support/scoped_cwd.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::move_joystick::Joystick;
using Strings = std::vector<std::string>;

// Drives the body joystick one frame at a time with a left wrist placed in view pixels, and
// compares the key events each frame sends. Unless an entry moves it, the square is 60 x 60 at
// (100, 250) with its centre at (130, 280), so every angle below is measured from there. Held keys
// carry over from one frame to the next, so the order of the frames within a test matters.
struct BodyJoystick : GameFixture {
  // The pictures are found by paths relative to the working directory, such as data/assets/..., so
  // it must be set before a test builds a pose.
  ScopedCwd cwd{source_dir()};  // the joystick's pictures

  std::shared_ptr<Joystick> make(const char* entry = "{}") { return Joystick::from_kwargs(parse_json(entry)); }
  static PersonPtr wrist_at(double x, double y) { return person_with_body_point("left_wrist", cv::Point2d(x, y)); }
  // Clears only the log, not the held keys: the result is what this one frame sent, and an empty
  // list means the keys stayed as they were.
  Strings frame(Joystick& pose, const PersonPtr& person) {
    keyboard->log.clear();
    run_frame(pose, {person});
    return keyboard->log.entries();
  }
};

TEST_F(BodyJoystick, AnEntryWithOnlyItsFileGetsTheDefaults) {
  // Switched off first, so that the check after make proves that building the pose sets the flag.
  flags->set(Joystick::FLAG, false);
  auto pose = make(R"({"file": "move_joystick.py"})");
  EXPECT_TRUE(flags->is_set(Joystick::FLAG)) << "building switches the joystick on";
  EXPECT_EQ(pose->keys().up, "w");
  EXPECT_EQ(pose->keys().right, "d");
  EXPECT_EQ(pose->landmark(), "left_wrist");
  auto e = pose->element();
  EXPECT_EQ(cv::Rect(e->x(), e->y(), e->width(), e->height()), cv::Rect(100, 250, 60, 60));
  EXPECT_EQ(e->center(), cv::Point(130, 280));
  // The centre follows from the entry: 10 + 80 / 2 = 50 and 20 + 80 / 2 = 60.
  auto other = make(R"({"pos": [10, 20, 80, 80]})")->element();
  EXPECT_EQ(cv::Rect(other->x(), other->y(), other->width(), other->height()), cv::Rect(10, 20, 80, 80));
  EXPECT_EQ(other->center(), cv::Point(50, 60));
  // An empty list counts as no position and falls back to the default square.
  EXPECT_EQ(make(R"({"pos": []})")->element()->center(), cv::Point(130, 280));
}

// A change of sector sends only the difference between the old and new key sets, releases before
// holds. From up (w) to up-left (w and a) only a goes down; from left (a) to down-right (s and d)
// a goes up first.
TEST_F(BodyJoystick, EachSectorHoldsItsKeysAndKeysSharedOnTheWayStayDown) {
  auto pose = make();
  EXPECT_EQ(frame(*pose, wrist_at(200, 280)), Strings{"down d"}) << "angle 0, right";
  EXPECT_EQ(frame(*pose, wrist_at(130, 200)), (Strings{"up d", "down w"})) << "angle -90, up";
  EXPECT_EQ(frame(*pose, wrist_at(60, 210)), Strings{"down a"}) << "angle -135, up-left: w stays";
  EXPECT_EQ(frame(*pose, wrist_at(60, 270)), Strings{"up w"}) << "about -171.9, left: a stays";
  // Crossing from -171.9 to 171.9 degrees passes the point where the angle changes sign; both
  // belong to the left sector, so nothing may be sent.
  EXPECT_EQ(frame(*pose, wrist_at(60, 290)), Strings{}) << "about 171.9, still left";
  EXPECT_NEAR(pose->element()->angle(), 171.87, 0.01) << "the arrow turns on every action";
  EXPECT_EQ(frame(*pose, wrist_at(200, 350)), (Strings{"up a", "down s", "down d"}));
  EXPECT_EQ(keyboard->held(), (std::set<Key>{Key::text("s"), Key::text("d")}));
}

// The right edge is 100 + 60 = 160: a wrist at x 160 is inside and lets go, one at 161 is outside
// and holds.
TEST_F(BodyJoystick, TheSquaresEdgesAreInsideAndARestartedSectorHoldsAgain) {
  auto pose = make();
  EXPECT_EQ(frame(*pose, wrist_at(161, 280)), Strings{"down d"}) << "one pixel right of the edge";
  EXPECT_EQ(frame(*pose, wrist_at(160, 280)), Strings{"up d"}) << "on the edge: inside";
  EXPECT_FALSE(pose->is_active());
  EXPECT_EQ(pose->state(), std::nullopt);
  // The sector is the same as before the release, so a pose that still remembered it as current
  // would send nothing here.
  EXPECT_EQ(frame(*pose, wrist_at(200, 280)), Strings{"down d"}) << "out again into the same sector";
  EXPECT_EQ(frame(*pose, person_with_body_point("left_wrist", std::nullopt)), Strings{"up d"}) << "the point lost";
  EXPECT_EQ(pose->element()->point(), pose->element()->center());
  EXPECT_EQ(frame(*pose, wrist_at(130, 200)), Strings{"down w"});
  // The same sector on a second frame: its key is already down and isn't sent again.
  EXPECT_EQ(frame(*pose, wrist_at(130, 200)), Strings{});
}

TEST_F(BodyJoystick, TheFlagOffHidesTheJoystickAndLetsItsKeysUp) {
  auto pose = make();
  frame(*pose, wrist_at(200, 280));
  flags->set(Joystick::FLAG, false);
  // The wrist hasn't moved since the last frame, so the release can only come from the flag.
  EXPECT_EQ(frame(*pose, wrist_at(200, 280)), Strings{"up d"});
  EXPECT_FALSE(pose->element()->visible);
  flags->set(Joystick::FLAG, true);
  EXPECT_EQ(frame(*pose, wrist_at(200, 280)), Strings{"down d"});
  EXPECT_TRUE(pose->element()->visible);
  frame(*pose, person_with_body_point("left_wrist", std::nullopt));
  EXPECT_TRUE(pose->element()->visible) << "a body that leaves keeps the joystick on the view";
}

TEST_F(BodyJoystick, DirectionsBoundToOneKeyHoldItOnceAndTheKeysOfOthersAreLeftAlone) {
  // Up and left share one key, so the up-left sector names it twice but may press it only once.
  auto pose = make(R"({"up": "up", "down": "down", "left": "up", "right": "right"})");
  EXPECT_EQ(frame(*pose, wrist_at(60, 210)), Strings{"down up"});
  // Pressed on the keyboard directly, so the pose has no part in it; letting go must cover the
  // pose's own keys and not everything that is held.
  keyboard->hold({Key::text("x")});  // another pose's key
  frame(*pose, wrist_at(130, 280));
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("x")});
  // A second release, now with nothing of the pose's own held, must still leave x down.
  frame(*pose, person_with_body_point("left_wrist", std::nullopt));
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("x")});
}

TEST_F(BodyJoystick, BadEntriesAreRefusedWhenTheModeLoads) {
  // Building alone must fail, with no frame run. Each pair is an entry and its full message. The
  // sizes tried are 0, just below the range, and the largest 32-bit int, which would overflow once
  // added to the position 2.
  expect_refusals([this](const char* entry) { make(entry); }, {
      {R"({"up": "arrow_up"})",
       "The body joystick \"up\" must name a key (one character, or a key name such as \"left\" or \"space\"), not "
       "'arrow_up'"},
      {R"({"pos": [1, 2, 3, 4, 5]})",
       "The body joystick \"pos\" must be [x, y] or [x, y, width, height] in whole pixels (width and height from 1 "
       "to 2048), not [1, 2, 3, 4, 5]"},
      {R"({"pos": [1, 2, 0, 4]})",
       "The body joystick \"pos\" must be [x, y] or [x, y, width, height] in whole pixels (width and height from 1 "
       "to 2048), not [1, 2, 0, 4]"},
      {R"({"pos": [1, 2, 3, 2147483647]})",
       "The body joystick \"pos\" must be [x, y] or [x, y, width, height] in whole pixels (width and height from 1 "
       "to 2048), not [1, 2, 3, 2147483647]"},
      {R"({"skin": "/tmp/joystick"})",
       "The body joystick \"skin\" must be a picture below data/assets: Invalid asset path '/tmp/joystick': absolute "
       "paths are not allowed"},
      {R"({"skin": "common/nothing"})", "Cannot read the picture 'data/assets/common/nothing_deadzone.png'"},
      {R"({"landmark": 7})", "The body joystick \"landmark\" must be a text, not 7"},
  });
}

// The check may touch only the body: without hands, head or speech it answers false, and without a
// body it throws, which is how the probe learns which part the pose needs.
TEST_F(BodyJoystick, TheModuleProbeFindsTheBody) {
  auto pose = make();
  for (const char* part : {"hands", "head", "speech"}) {
    // A new person for each part, so that only one part is missing at a time.
    auto probe = std::make_shared<Person>();
    probe->remove(part);
    EXPECT_FALSE(pose->check(probe)) << part;
  }
  auto probe = std::make_shared<Person>();
  probe->remove("body");
  EXPECT_THROW(pose->check(probe), MissingMemberError);
}

}  // namespace
}  // namespace corvane
