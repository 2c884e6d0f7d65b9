// The hit trigger pose: which point it times, the dwell on a fake clock,
// toggles and the flag-following picture, its defaults and refusals, and
// letting go once the body is gone.

#include "data/poses/plugins/hit_trigger.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/body_people.h"
#include "support/pose_fixture.h"
#include "support/scoped_cwd.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::hit_trigger::HitTrigger;

// Each pose gets the fixture's fake clock, so time passes only where a test advances it and a
// dwell can be measured without waiting. The working directory is the source tree for the length
// of a test.
struct HitTriggerPose : PoseFixture {
  ScopedCwd cwd{source_dir()};

  std::shared_ptr<HitTrigger> make(const char* entry) { return HitTrigger::from_kwargs(parse_json(entry), clock.clock()); }
  // The nose stays at (320, 100), which is 220 pixels from the target at (100, 100) that these
  // tests use and so well outside a radius of 40.
  static PersonPtr wrists(Point left, Point right) {
    return person_with_body({{"nose", {320, 100, 0}}, {"left_wrist", left}, {"right_wrist", right}});
  }
  // Whole entries are compared, so "down e" counts the presses and leaves out the matching "up e".
  int count(const std::string& entry) const {
    auto e = keyboard->log.entries();
    return static_cast<int>(std::count(e.begin(), e.end(), entry));
  }
};

// The points lie at distances 10, 50 and 10 from pos, the last on the opposite side. With equal
// distances the running choice has to stay, so the order of the names in an entry decides a tie.
TEST_F(HitTriggerPose, CloserKeepsTheEarlierOnATieAndSkipsAMissingCandidate) {
  const cv::Point2d pos(100, 100), near(110, 100), far(150, 100), tie(90, 100);
  using P = std::optional<cv::Point2d>;
  struct Case {
    P candidate, closest, expected;
    const char* why;
  };
  const Case cases[] = {
      {near, std::nullopt, near, "the first found point starts the choice"},
      {near, far, near, "a nearer candidate wins"},
      {far, near, near, "a farther one loses"},
      {tie, near, near, "a tie keeps the earlier name"},
      {std::nullopt, near, near, "a missing candidate keeps the running choice"},
      {std::nullopt, std::nullopt, std::nullopt, "nothing found yet"},
  };
  for (const Case& c : cases) EXPECT_EQ(HitTrigger::closer(c.candidate, c.closest, pos), c.expected) << c.why;
}

TEST_F(HitTriggerPose, TheRimIsInsideAndTheListedPointNearestTheTargetIsTimed) {
  struct Case {
    const char* landmark;
    Point left, right;
    bool fires;
  };
  // With a radius of 40, x = 140 is exactly on the rim and still counts, while 141 is out. In the
  // third case the left wrist is 400 pixels away and the right one 30, so the choice must fall on
  // the second name of the list.
  const Case cases[] = {
      {R"("left_wrist")", {140, 100, 0}, {500, 100, 0}, true},           // on the rim
      {R"("left_wrist")", {141, 100, 0}, {100, 100, 0}, false},          // just outside; the right is not watched
      {R"(["left_wrist", "right_wrist"])", {500, 100, 0}, {100, 130, 0}, true},
      {R"(["left_wrist", "nose", "right_wrist"])", {100, 100, 0}, {500, 500, 0}, true},  // a point not seen is skipped
      {R"("nose")", {100, 100, 0}, {100, 100, 0}, false},            // the one point is not seen
  };
  for (const Case& c : cases) {
    auto pose = make((std::string(R"({"pos": [100, 100], "radius": 40, "landmark": )") + c.landmark +
                      R"(, "action": {"class": "keyboard", "method": "press", "args": ["e"]}})")
                         .c_str());
    // A stay needs two frames: the first one starts the time and the second finds it used up. The
    // entry names no dwell, and 0.05 s is enough for the default.
    run_frame(*pose, {wrists(c.left, c.right)});
    clock.advance(0.05);
    run_frame(*pose, {wrists(c.left, c.right)});
    EXPECT_EQ(pose->is_active(), c.fires) << c.landmark;
  }
}

TEST_F(HitTriggerPose, LeavingBeforeTheDwellFiresNothingAndTheNextStayStartsFromZero) {
  auto pose = make(R"({"pos": [100, 100], "dwell": 1.0, "action": {"class": "keyboard", "method": "press", "args": ["e"]}})");
  // The other wrist at (0, 0) is about 141 pixels from the target, so it cannot keep a stay going
  // after the left one has left.
  const PersonPtr in = wrists({100, 100, 0}, {0, 0, 0}), out = wrists({300, 300, 0}, {0, 0, 0});
  run_frame(*pose, {in});
  clock.advance(0.9);
  run_frame(*pose, {in});
  run_frame(*pose, {out});
  clock.advance(0.5);
  run_frame(*pose, {in});
  clock.advance(0.9);
  run_frame(*pose, {in});
  EXPECT_EQ(count("down e"), 0) << "two stays of 0.9 s";
  clock.advance(0.2);
  // Five frames past the dwell must still give one press, since the stay has already fired.
  for (int i = 0; i < 5; ++i) run_frame(*pose, {in});
  EXPECT_EQ(count("down e"), 1) << "one press per stay";
}

// Each stay lasts four frames and ends with one frame outside, where the picture changes. After
// the first release the picture differs from the one at the start, and after the second it is the
// same again, hence the test for an even stay.
TEST_F(HitTriggerPose, AToggleFiresOncePerStayAndSwapsItsPictureOnEveryRelease) {
  auto pose = make(R"({"pos": [100, 100], "toggle": true, "skin": "body_triggers/target.png",
                       "action": {"class": "keyboard", "method": "press", "args": ["e"]}})");
  const cv::Mat normal = pose->element()->image();
  const PersonPtr in = wrists({100, 100, 0}, {0, 0, 0}), out = wrists({300, 300, 0}, {0, 0, 0});
  for (int stay = 1; stay <= 2; ++stay) {
    for (int i = 0; i < 4; ++i) {
      run_frame(*pose, {in});
      clock.advance(0.1);
    }
    run_frame(*pose, {out});
    EXPECT_EQ(count("down e"), stay);
    // The largest difference over all pixels is zero only when the two pictures are equal
    // everywhere.
    EXPECT_EQ(cv::norm(pose->element()->image(), normal, cv::NORM_INF) == 0, stay % 2 == 0)
        << "swapped once per release";
  }
}

// The flag is true before the pose is built, so the first frame meets a set flag and must only
// remember it.
TEST_F(HitTriggerPose, AFlagChangeSeenWhileIdleSwapsTheLookOnceAndTheFirstFrameNever) {
  flags->set("shown", true);
  auto pose = make(R"({"pos": [100, 100], "flag": "shown"})");
  const cv::Scalar idle = pose->element()->default_color();
  const PersonPtr out = wrists({300, 300, 0}, {0, 0, 0});
  run_frame(*pose, {out});
  EXPECT_EQ(pose->element()->default_color(), idle) << "the first frame records the flag";
  flags->set("shown", false);
  // Two frames follow the change on purpose. A pose that swapped on each frame with the flag unset
  // would be back at the idle colour after the second.
  run_frame(*pose, {out});
  run_frame(*pose, {out});
  EXPECT_NE(pose->element()->default_color(), idle) << "one change, one swap";
  flags->set("shown", false);
  run_frame(*pose, {out});
  EXPECT_NE(pose->element()->default_color(), idle) << "storing the same value swaps nothing";
}

// A value that counts as false takes the default before its range is checked. A radius of 0
// therefore becomes 40, while -4 is not false and is refused.
TEST_F(HitTriggerPose, FalseValuesTakeTheDefaultsAndBadEntriesAreRefusedByKey) {
  auto pose = make(R"({"radius": 0, "dwell": 0, "landmark": "", "pos": null, "opacity": 0, "color": []})");
  EXPECT_EQ(pose->element()->radius(), 40);
  EXPECT_EQ(pose->pos(), cv::Point2d(0, 0));
  EXPECT_FALSE(pose->method());
  struct Case {
    const char* entry;
    const char* message;
  };
  // Entries with a null message must be refused with some Error, but their text is not compared.
  const Case cases[] = {
      {R"({"animation": 3})", "The hit trigger \"animation\" must be from 1 to 2, not 3"},
      {R"({"pos": [1]})", "The hit trigger \"pos\" must be two numbers [x, y], not [1]"},
      {R"({"landmark": 5})", "The hit trigger \"landmark\" must be a body point name or a list of them, not 5"},
      {R"({"radius": -4})", "The hit trigger \"radius\" must be from 1 to 1024, not -4"},
      {R"({"skin": "../secret.png"})", nullptr},
      {R"({"skin": "/etc/x.png"})", nullptr},
      {R"({"skin": "body_triggers/none.png"})", nullptr},
      {R"({"action": {"class": "keyboard"}})", nullptr},
  };
  for (const Case& c : cases) {
    try {
      make(c.entry);
      ADD_FAILURE() << c.entry;
    } catch (const Error& e) {
      if (c.message) EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The hold keeps the key down after the dwell, so something has to let it go when the body
// disappears. The key is still down 0.9 s into the absence and up at 1.1 s.
TEST_F(HitTriggerPose, AHeldKeyComesUpWhenThePointLeavesOrNobodyIsSeenForTheGrace) {
  auto pose = make(R"({"pos": [100, 100], "action": {"class": "keyboard", "method": "hold", "args": ["e"]}})");
  const PersonPtr in = wrists({100, 100, 0}, {0, 0, 0});
  run_frame(*pose, {in});
  clock.advance(0.1);
  run_frame(*pose, {in});
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("e")});
  run_frame(*pose, {});
  clock.advance(0.9);
  run_frame(*pose, {});
  EXPECT_FALSE(keyboard->held().empty()) << "within the grace";
  clock.advance(0.2);
  // Advancing the clock alone releases nothing here; the pose is given another empty frame in
  // which to notice that the time is over.
  run_frame(*pose, {});
  EXPECT_TRUE(keyboard->held().empty()) << "nobody for longer than the grace";
}

}  // namespace
}  // namespace corvane
