// The left click pinch: a click on every frame of a visible, pinched hand.

#include "data/poses/plugins/hand_left_click.h"

#include <gtest/gtest.h>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct LeftClick : HandPoseFixture {};

TEST_F(LeftClick, APinchHeldForFiveFramesClicksFiveTimesAndOnlyThatHandCounts) {
  auto pose = build("hand_left_click", R"({"file": "hand_left_click.py", "name": "hand_left_click", "hand": "Left",
                                            "enabled": true, "action": {"class": "mouse", "method": "hold"}})");
  EXPECT_EQ(pose->event_name(), "hand_left_click");
  for (int i = 0; i < 5; ++i) run_frame(*pose, {person_with(left_hand().pinch("index"), std::nullopt)});
  run_frame(*pose, {person_with(left_hand(), right_hand().pinch("index"))});
  run_frame(*pose, {person_with(std::nullopt, right_hand().pinch("index"))});
  // Without its wrist the hand is not visible.
  HandShape no_wrist = left_hand().pinch("index");
  PointMap points = hand_points(no_wrist);
  points.erase(points.begin());
  auto person = std::make_shared<Person>();
  person->set_hands(std::make_shared<Hands>(Hands::from_points(points, std::nullopt)));
  run_frame(*pose, {person});
  EXPECT_EQ(mouse->log.entries().size(), 5 * 3u) << "five clicks: down, wait, up";
  EXPECT_TRUE(mouse->held().empty());
}

}  // namespace
}  // namespace corvane
