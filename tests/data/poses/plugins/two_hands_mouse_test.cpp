// The two-hands mouse: its blue box, the palm mapped through it at both box
// sizes, and a mapping that never mixes the corner of one size with the other.

#include "data/poses/plugins/two_hands_mouse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/pointer_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::two_hands_mouse::HandMouse;

struct TwoHandsMouseTest : PointerFixture {};

TEST_F(TwoHandsMouseTest, TheBlueBoxCoversThreeQuartersAndShrinksForAFarHand) {
  auto pose = HandMouse::from_kwargs(parse_json(R"({"hand": "Right", "name": "two_hands_mouse", "enabled": true})"));
  EXPECT_EQ(pose->hand(), Side::RIGHT);
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  pose->box()->update(frame);
  EXPECT_EQ(frame.at<cv::Vec3b>(300, 160), cv::Vec3b(255, 0, 0)) << "the left edge, in blue";
  EXPECT_EQ(frame.at<cv::Vec3b>(120, 400), cv::Vec3b(255, 0, 0)) << "the top edge";

  struct Case {
    cv::Point2d palm;
    double unit;
    const char* move;
  };
  const Case cases[] = {
      {{0.625, 0.625}, 1.0 / 16, "move_to 960.0 540.0"},
      {{0.25, 0.25}, 1.0 / 16, "move_to 0.0 0.0"},
      {{0.1, 0.1}, 1.0 / 16, "move_to 0.0 0.0"},
      {{1.0, 1.0}, 1.0 / 16, "move_to 1920.0 1080.0"},
      {{0.7, 0.7}, 1.0 / 16, "move_to 1152.0 648.0"},
      // A small hand: 288 x 216 at (256, 192).
      {{0.625, 0.625}, 1.0 / 64, "move_to 960.0 540.0"},
      {{0.7, 0.7}, 1.0 / 64, "move_to 1280.0 720.0"},
      // Between far and near the box keeps its last size.
      {{0.7, 0.7}, 1.0 / 32, "move_to 1280.0 720.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.palm) + " unit " + std::to_string(c.unit));
    EXPECT_EQ(move_for(*pose, person_with_grid_hand(Side::RIGHT, {.palm = c.palm, .unit = c.unit})), c.move);
  }
  EXPECT_EQ(move_for(*pose, person_with_grid_hand(Side::LEFT, {.palm = {0.7, 0.7}})), "(none)") << "the other hand";
}

TEST_F(TwoHandsMouseTest, AMoveNeverMixesTheCornerOfOneBoxSizeWithTheOther) {
  auto pose = std::make_shared<HandMouse>(Side::RIGHT);
  draw(*pose);
  // The palm on the box's centre maps to the screen's centre at either size.
  const PersonPtr centre = person_with_grid_hand(Side::RIGHT, {.palm = {0.625, 0.625}});
  std::atomic<bool> done{false};
  std::thread resizing([&] {
    for (int i = 0; !done.load() && i < 200000; ++i) pose->box()->update_bounds(i % 2 ? 0.1 : 0.5);
  });
  for (int i = 0; i < 2000; ++i) pose->action(centre, nullptr);
  done = true;
  resizing.join();
  const std::vector<std::string> made = calls();
  ASSERT_EQ(made.size(), 2000u);
  for (const std::string& move : made) ASSERT_EQ(move, "move_to 960.0 540.0");
}

}  // namespace
}  // namespace corvane
