// The hand mouse: the hand named in any letter case steers through its own
// box, other keys are ignored, and the palm maps onto the screen unrounded,
// clamped to its edges, in the pixels of the frame the box is drawn on.

#include "data/poses/plugins/hand_mouse.h"

#include <gtest/gtest.h>

#include "support/pointer_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::hand_mouse::HandMouse;

struct HandMouseTest : PointerFixture {};

TEST_F(HandMouseTest, AnyLetterCaseOfTheHandSteersWithThatHandThroughItsBox) {
  struct Case {
    const char* entry;
    Side hand;
    cv::Point corner;
  };
  const Case cases[] = {
      {R"({"hand": "right", "name": "hand_mouse"})", Side::RIGHT, {320, 240}},
      {R"({"hand": "Right", "name": "hand_mouse", "file": "hand_mouse.py", "enabled": true,
           "action": {"class": "mouse", "method": "click", "args": ["left"]}})", Side::RIGHT, {320, 240}},
      {R"({"hand": "LEFT", "name": "hand_mouse"})", Side::LEFT, {0, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto pose = HandMouse::from_kwargs(parse_json(c.entry));
    EXPECT_EQ(pose->hand(), c.hand);
    EXPECT_EQ(pose->name(), "hand_mouse") << "the pose keeps its name";
    EXPECT_FALSE(pose->method()) << "an \"action\" binds nothing";
    const AOIElement::Box box = pose->box()->box();
    EXPECT_EQ(cv::Point(box.x, box.y), c.corner);
    EXPECT_EQ(cv::Size(box.width, box.height), cv::Size(320, 240));
    draw(*pose);
    // The palm at the box's centre, shown with both hands: the pose's own hand steers.
    const double x = c.hand == Side::RIGHT ? 0.75 : 0.25;
    const GridHand steering{.palm = {x, 0.75}}, other{.palm = {1 - x, 0.25}};
    const PersonPtr both = c.hand == Side::RIGHT ? person_with_grid_hands(other, steering) : person_with_grid_hands(steering, other);
    EXPECT_EQ(move_for(*pose, both), "move_to 960.0 540.0");
    EXPECT_EQ(move_for(*pose, person_with_grid_hand(opposite(c.hand), steering)), "(none)") << "the other hand alone";
  }
  try {
    HandMouse::from_kwargs(parse_json(R"({"hand": "both"})"));
    ADD_FAILURE() << "built";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), R"(The hand mouse "hand" must be "left" or "right", not 'both')");
  }
}

TEST_F(HandMouseTest, ThePalmMapsUnroundedAndClampedToTheScreensEdges) {
  struct Case {
    cv::Point2d palm;
    double unit;
    const char* move;
  };
  const Case cases[] = {
      {{0.75, 0.75}, 1.0 / 16, "move_to 960.0 540.0"},
      {{0.5, 0.5}, 1.0 / 16, "move_to 0.0 0.0"},
      {{0.25, 0.25}, 1.0 / 16, "move_to 0.0 0.0"},
      {{1.0, 1.0}, 1.0 / 16, "move_to 1920.0 1080.0"},
      {{1.5, 0.25}, 1.0 / 16, "move_to 1920.0 0.0"},
      // (486.25 - 320) x 6 = 997.5: fractions reach the driver.
      {{0.759765625, 0.75}, 1.0 / 16, "move_to 997.5 540.0"},
      // The far box, 192 x 144 at (384, 288): (486.25 - 384) x 10.
      {{0.759765625, 0.75}, 1.0 / 64, "move_to 1022.5 540.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.palm));
    auto pose = std::make_shared<HandMouse>(Side::RIGHT);
    draw(*pose);
    EXPECT_EQ(move_for(*pose, person_with_grid_hand(Side::RIGHT, {.palm = c.palm, .unit = c.unit})), c.move);
  }
  // A camera frame of 1280 x 960 under a 640 x 480 view: the box's centre is (480, 360) of that frame.
  auto pose = std::make_shared<HandMouse>(Side::RIGHT);
  draw(*pose, {1280, 960});
  EXPECT_EQ(move_for(*pose, person_with_grid_hand(Side::RIGHT, {.palm = {0.375, 0.375}})), "move_to 960.0 540.0");
}

}  // namespace
}  // namespace corvane
