// The exercise poses: one table over the four positions, and their width.

#include "data/poses/plugins/exercise.h"

#include <gtest/gtest.h>

#include "support/body_people.h"
#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Arms hanging: wrists straight below their elbows, the nose above them.
PointMap standing() {
  // Pixel y grows downward, so wrists at 330 hang below elbows at 250, and the nose at 100 is
  // above both. The order of the points matters too: a body derived from this one drops its third
  // entry by position.
  return {{"nose", {320, 100, 0}},        {"left_elbow", {400, 250, 0}}, {"right_elbow", {240, 250, 0}},
          {"left_wrist", {400, 330, 0}},  {"right_wrist", {240, 330, 0}}};
}

struct Exercise : HandPoseFixture {};

TEST_F(Exercise, EachPoseHoldsOnlyInItsPosition) {
  // A left wrist is out at smaller x than its elbow, a right one at larger x.
  const PointMap left_out = with_point(standing(), "left_wrist", {349, 250, 0});     // 51 px out
  // The table expects no pose for this body, so the width itself is not enough: 400 - 349 = 51 is
  // out, 400 - 350 = 50 is not.
  const PointMap left_edge = with_point(standing(), "left_wrist", {350, 250, 0});    // exactly 50
  // 290.5 - 240 = 50.5 has to count as out; a check that cut coordinates to whole pixels would see
  // 50 and fail the rows built on this body.
  const PointMap right_out = with_point(standing(), "right_wrist", {290.5, 250, 0});  // 50.5 px out
  const PointMap both_out = with_point(left_out, "right_wrist", {290.5, 250, 0});
  // 401 is one pixel past the left elbow at 400, on the side away from "out". The one-arm poses
  // ask this of the other wrist, not merely that it isn't out.
  const PointMap left_in_right_out = with_point(right_out, "left_wrist", {401, 330, 0});
  const PointMap right_in_left_out = with_point(left_out, "right_wrist", {239, 330, 0});
  // Level with its elbow in x (240 against 240) is not inside, so even the left-arm pose is
  // expected to stay false.
  const PointMap right_at_elbow = with_point(left_out, "right_wrist", {240, 330, 0});
  // One pixel above the nose is enough (99 < 100); the next body puts a wrist at exactly 100,
  // which is not.
  const PointMap hands_up = with_point(with_point(standing(), "left_wrist", {400, 99, 0}), "right_wrist", {240, 99, 0});
  const PointMap one_level = with_point(hands_up, "right_wrist", {240, 100, 0});
  // Starts from the body that satisfies the left-arm pose, so the missing elbow alone explains the
  // false result.
  PointMap no_elbow = right_in_left_out;
  no_elbow.erase(no_elbow.begin() + 2);  // the right elbow

  struct Row {
    const char* what;
    PointMap body;
    // Expected answers in the order of the four poses built below.
    bool above, both, left, right;
  };
  const Row rows[] = {
      {"standing", standing(), false, false, false, false},
      {"empty body", {}, false, false, false, false},
      {"hands above the nose", hands_up, true, false, false, false},
      {"one wrist level with the nose", one_level, false, false, false, false},
      {"left out by exactly the width", left_edge, false, false, false, false},
      {"both out", both_out, false, true, false, false},
      {"left out, right wrist inside its elbow", right_in_left_out, false, false, true, false},
      {"left out, right wrist at its elbow", right_at_elbow, false, false, false, false},
      {"right out, left wrist inside its elbow", left_in_right_out, false, false, false, true},
      {"left out without the right elbow", no_elbow, false, false, false, false},
  };
  auto above = build("hands_above_head", "{}");
  auto both = build("swim_both_arms", "{}");
  auto left = build("swim_left_arm", "{}");
  auto right = build("swim_right_arm", "{}");
  // The same four poses serve every row, so an answer has to come from the body given and not from
  // the rows before it.
  for (const Row& r : rows) {
    const PersonPtr p = person_with_body(r.body);
    EXPECT_EQ(above->check(p), r.above) << r.what;
    EXPECT_EQ(both->check(p), r.both) << r.what;
    EXPECT_EQ(left->check(p), r.left) << r.what;
    EXPECT_EQ(right->check(p), r.right) << r.what;
  }
}

TEST_F(Exercise, TheWidthIsTheEntrysNumberAndTheScoreStaysZero) {
  auto wide = build<plugins::exercise::SwimPose>("swim_both_arms", R"({"trigger_width": 0})");
  EXPECT_DOUBLE_EQ(wide->trigger_width(), 0);
  // Each wrist is out by a single pixel: 400 - 399 and 241 - 240.
  EXPECT_TRUE(wide->check(person_with_body(with_point(with_point(standing(), "left_wrist", {399, 250, 0}), "right_wrist",
                                                      {241, 250, 0}))))
      << "a width of 0: any wrist outside its elbow";
  EXPECT_DOUBLE_EQ(build<plugins::exercise::SwimPose>("swim_left_arm", "{}")->trigger_width(), 50);
  // Read after a successful check, so a match is shown to leave the score alone.
  EXPECT_EQ(wide->get_score(), 0);
  EXPECT_EQ(refusal<TypeError>("swim_right_arm", R"({"trigger_width": "wide"})"),
            "The swim pose \"trigger_width\" must be a number, not 'wide'");
}

}  // namespace
}  // namespace corvane
