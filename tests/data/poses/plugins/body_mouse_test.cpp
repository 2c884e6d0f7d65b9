// The body-point mouse: which point steers, and the point mapped through its
// fixed box only while it lies inside, borders included, truncated, with the
// dot following the point everywhere.

#include "data/poses/plugins/body_mouse.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/body_fixture.h"
#include "support/pointer_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::body_mouse::BodyMouse;

// Feeds single body points to the mouse pose and compares the cursor move it sends, as text, with
// "(none)" standing for no move. The entry picks the point that steers, the right wrist by
// default. A point inside the fixed box is scaled to the whole screen, while the dot drawn for the
// box is updated even outside it, so the two are checked separately.
PersonPtr wrist_at(double x, double y) { return person_with_body({{"right_wrist", Point(x, y, 0)}}); }

struct BodyMouseTest : PointerFixture {};

TEST_F(BodyMouseTest, TheEntryNamesThePointThatSteers) {
  struct Case {
    const char* entry;
    const char* landmark;
  };
  // Null and an empty text fall back to the default like an absent key. The last entry shows that
  // "action" and "view_element" are accepted without effect.
  const Case cases[] = {
      {"{}", "right_wrist"},
      {R"({"landmark": null})", "right_wrist"},
      {R"({"landmark": ""})", "right_wrist"},
      {R"({"landmark": "left_elbow", "action": {"class": "mouse", "method": "click", "args": ["left"]},
           "view_element": {"file": "nothing.py"}})", "left_elbow"},
  };
  for (const Case& c : cases) {
    auto pose = BodyMouse::from_kwargs(parse_json(c.entry));
    EXPECT_EQ(pose->landmark(), c.landmark) << c.entry;
    EXPECT_FALSE(pose->method()) << "an \"action\" fires nothing";
  }
  try {
    BodyMouse::from_kwargs(parse_json(R"({"landmark": 5})"));
    ADD_FAILURE() << "built";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), R"(The body-point mouse "landmark" must be a text, not 5)");
  }

  auto elbow = BodyMouse::from_kwargs(parse_json(R"({"landmark": "left_elbow"})"));
  // The middle of the box lands on the middle of the screen: (460 - 320) / 280 and (300 - 200) /
  // 200 are both 0.5, giving 960 and 540.
  EXPECT_EQ(move_for(*elbow, person_with_body({{"left_elbow", Point(460, 300, 0)}})), "move_to 960.0 540.0");
  EXPECT_EQ(move_for(*elbow, wrist_at(460, 300)), "(none)") << "another point";
}

// The box (320, 200) to (600, 400) on a 1920 x 1080 screen.
TEST_F(BodyMouseTest, OnlyAPointInsideTheBoxMovesTheCursorTruncated) {
  struct Case {
    cv::Point2d at;
    const char* move;
  };
  // Truncation shows at (599.9, 399.9): 279.9 / 280 * 1920 is about 1919.3 and 199.9 / 200 * 1080
  // about 1079.5, sent as 1919 and 1079. The borders themselves still move the cursor; half a
  // pixel beyond does not.
  const Case cases[] = {
      {{460, 300}, "move_to 960.0 540.0"},      {{320, 200}, "move_to 0.0 0.0"},
      {{600, 400}, "move_to 1920.0 1080.0"},    {{599.9, 399.9}, "move_to 1919.0 1079.0"},
      {{600, 300}, "move_to 1920.0 540.0"},     {{600.5, 300}, "(none)"},
      {{319.5, 300}, "(none)"},                 {{460, 400.25}, "(none)"},
  };
  auto pose = std::make_shared<BodyMouse>();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.at));
    EXPECT_EQ(move_for(*pose, wrist_at(c.at.x, c.at.y)), c.move);
    EXPECT_EQ(pose->box()->point(), cv::Point(static_cast<int>(c.at.x), static_cast<int>(c.at.y)))
        << "the dot follows the point, inside the box or not";
  }
  EXPECT_EQ(move_for(*pose, person_with_body({})), "(none)") << "no body";
  EXPECT_EQ(move_for(*pose, person_with_body({{"left_wrist", Point(460, 300, 0)}})), "(none)");
  // Left there by the last case, (460, 400.25), which was outside the box and sent no move.
  EXPECT_EQ(pose->box()->point(), cv::Point(460, 400)) << "the dot stays where the point was last seen";
}

}  // namespace
}  // namespace corvane
