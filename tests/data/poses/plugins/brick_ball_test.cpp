// The brick-ball mouse: the middle fingertip steers, an index pinch holds the
// left button once per pinch, and the button this pose pressed comes up when
// the hand has been gone past the grace, however the frames went.

#include "data/poses/plugins/brick_ball.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/pointer_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::brick_ball::BrickBall;

const GridHand OPEN{.palm = {0.5, 0.5}};
const GridHand PINCH{.palm = {0.5, 0.5}, .spread = 0.0};

struct BrickBallTest : PointerFixture {
  std::shared_ptr<BrickBall> pose = BrickBall::from_kwargs(parse_json(R"({"hand": "Right", "name": "brick_ball"})"));
  // The button calls (moves left out) of one frame.
  std::vector<std::string> buttons(const PersonPtr& person) {
    calls();
    run_frame(*pose, {person});
    std::vector<std::string> made = calls();
    std::erase_if(made, [](const std::string& c) { return c.starts_with("move_to"); });
    return made;
  }
  PersonPtr right(GridHand shape) { return person_with_grid_hand(Side::RIGHT, shape); }
};

using Calls = std::vector<std::string>;

TEST_F(BrickBallTest, TheMiddleFingertipSteersTimesAThousand) {
  // The middle fingertip lies (1, -6) units of 1/16 from the palm centre.
  GridHand s = OPEN;
  s.palm = {0.4375, 0.625};
  EXPECT_EQ(move_for(*pose, right(s)), "move_to 500.0 250.0");
  s.palm = {0.9375, 1.375};
  run_frame(*pose, {right(s)});
  EXPECT_EQ(mouse->log.entries().front(), "move_to 1000.0 1000.0") << "whatever the screen size";
  for (const char* hand : {"right", "RIGHT"}) {
    EXPECT_EQ(BrickBall::from_kwargs(Json{{"hand", hand}})->hand(), Side::RIGHT);
  }
  for (const char* entry : {R"({"hand": "both"})", R"({"hand": 5})", "{}"}) {
    EXPECT_THROW(BrickBall::from_kwargs(parse_json(entry)), ValueError) << entry;
  }
}

TEST_F(BrickBallTest, OnePressPerPinchAndTheFoldedHandKeepsItsDrag) {
  EXPECT_EQ(buttons(right(OPEN)), Calls{}) << "nothing held: the release sends nothing";
  EXPECT_EQ(buttons(right(PINCH)), Calls{"down left"});
  EXPECT_EQ(buttons(right(PINCH)), Calls{});
  EXPECT_EQ(buttons(right(PINCH)), Calls{});
  EXPECT_EQ(buttons(right(OPEN)), Calls{"up left"});
  EXPECT_EQ(buttons(right(OPEN)), Calls{});

  GridHand folded = PINCH;
  folded.pinky = false;
  EXPECT_EQ(buttons(right(folded)), Calls{}) << "a pinch alone does nothing without the three fingers";
  EXPECT_EQ(buttons(right(PINCH)), Calls{"down left"});
  EXPECT_EQ(buttons(right(folded)), Calls{}) << "folding a finger while pinched keeps the button down";
  EXPECT_TRUE(pose->holds_input());
  EXPECT_EQ(buttons(right(OPEN)), Calls{"up left"}) << "stretched again with the index open: released";
  EXPECT_FALSE(pose->holds_input());
}

TEST_F(BrickBallTest, TheButtonComesUpOnceTheHandHasBeenGonePastTheGrace) {
  buttons(right(PINCH));
  ASSERT_EQ(mouse->held(), std::set<std::string>{"left"});
  // The other hand only, then nobody: both count as the hand gone.
  clock.advance(0.1);
  EXPECT_EQ(buttons(person_with_grid_hand(Side::LEFT, OPEN)), Calls{});
  clock.advance(0.5);
  run_frame(*pose, {});
  EXPECT_EQ(calls(), Calls{}) << "a short loss changes nothing";
  clock.advance(0.6);
  run_frame(*pose, {});
  EXPECT_EQ(calls(), Calls{"up left"});
  EXPECT_FALSE(pose->holds_input());
  clock.advance(2);
  run_frame(*pose, {});
  EXPECT_EQ(calls(), Calls{}) << "once";
}

}  // namespace
}  // namespace corvane
