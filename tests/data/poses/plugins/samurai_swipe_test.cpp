// The samurai swipe: the dominant hand tried first, each side steering through
// its own box (drawn from the first frame), the thumb's spread holding the
// left button once and letting it up at the threshold, and the button let go
// when the steering hand leaves.

#include "data/poses/plugins/samurai_swipe.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/pointer_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::samurai_swipe::SamuraiSwipe;

using Calls = std::vector<std::string>;

// A flat hand whose middle fingertip lies at `tip` (it is (1, -6) units of
// 1/16 from the palm centre), its thumb spread by `spread` little fingers.
GridHand flat(cv::Point2d tip, std::optional<double> spread = 0.0) {
  // With tip (0.75, 0.75) the palm is put at (0.6875, 1.125), below the frame's lower edge. That
  // does no harm here, because the expected moves follow from the fingertip.
  return {.palm = {tip.x - 0.0625, tip.y + 0.375}, .spread = spread};
}
// Keeps the fingertip exactly where flat() puts it and drops the ring finger alone. A test that
// swaps flat for bent therefore changes whether the hand counts as stretched, not where it points.
GridHand bent(cv::Point2d tip) {
  GridHand s = flat(tip);
  s.ring = false;
  return s;
}

struct SamuraiSwipeTest : PointerFixture {
  // The mixed spelling "Right" beside "left" is deliberate: the hand names are read without regard
  // to case. The threshold of 0.5 is the one the spread tests below step around.
  std::shared_ptr<SamuraiSwipe> pose = build(R"({"dom_hand": "Right", "off_hand": "left", "sensitivity": 0.5})");

  // Draws once before a test body starts, so the first frame() of a test already follows a draw.
  SamuraiSwipeTest() { draw(*pose); }
  static std::shared_ptr<SamuraiSwipe> build(const char* entry) { return SamuraiSwipe::from_kwargs(parse_json(entry)); }
  // One frame with `person` (none: nobody in the frame); the calls it made.
  Calls frame(const PersonPtr& person) {
    // The result is dropped on purpose: this empties the record, so that the return value holds
    // this frame's calls and not those of an earlier step.
    calls();
    run_frame(*pose, person ? std::vector<PersonPtr>{person} : std::vector<PersonPtr>{});
    draw(*pose);
    return calls();
  }
};

TEST_F(SamuraiSwipeTest, EachSideSteersThroughItsOwnBoxShownFromTheFirstFrame) {
  // Before any hand: the dominant side's box is the one drawn.
  cv::Mat shown(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  // Hidden elements are skipped, so a pixel changed in `shown` proves that its box was marked
  // visible before a hand had been seen.
  for (const auto& e : pose->view_elements())
    if (e->visible) e->update(shown);
  // at() takes the row first: this is x = 320, y = 360, half way down the left edge of a box that
  // spans 320..640 by 240..480.
  EXPECT_EQ(shown.at<cv::Vec3b>(360, 320), cv::Vec3b(230, 230, 230)) << "the right box's left edge";
  EXPECT_EQ(shown.at<cv::Vec3b>(360, 0), cv::Vec3b(0, 0, 0)) << "the left box is not drawn";

  struct Case {
    const char* what;
    PersonPtr person;
    const char* move;
    Side box;
  };
  // A box is 320 by 240 pixels of a 640x480 frame, so a pixel counts 6 across and 4.5 down on the
  // 1920x1080 screen. Tip (0.75, 0.875) is pixel (480, 420); less the right box's corner (320,
  // 240) that is (160, 180), hence 960 and 810. A tip left of its box is held at 0. In
  // person_with_grid_hands the left hand comes first.
  const Case cases[] = {
      {"right hand, box centre", person_with_grid_hand(Side::RIGHT, flat({0.75, 0.75})),
       "move_to_directinput 960.0 540.0 True", Side::RIGHT},
      {"right hand left of its box", person_with_grid_hand(Side::RIGHT, flat({0.25, 0.75})),
       "move_to_directinput 0.0 540.0 True", Side::RIGHT},
      {"right hand at the far corner", person_with_grid_hand(Side::RIGHT, flat({1.0, 1.0})),
       "move_to_directinput 1920.0 1080.0 True", Side::RIGHT},
      {"both stretched: the dominant hand", person_with_grid_hands(flat({0.25, 0.75}), flat({0.75, 0.875})),
       "move_to_directinput 960.0 810.0 True", Side::RIGHT},
      {"dominant bent: the other hand with its own box", person_with_grid_hands(flat({0.25, 0.75}), bent({0.75, 0.75})),
       "move_to_directinput 960.0 540.0 True", Side::LEFT},
      {"truncated: 65.625 x 6 = 393.75", person_with_grid_hand(Side::LEFT, flat({0.1025390625, 0.75})),
       "move_to_directinput 393.0 540.0 True", Side::LEFT},
  };
  // The rows share one pose and run in order: steering passes from right to left at the fifth row,
  // which makes the visible boxes swap, and the last row leaves LEFT as the steering hand for the
  // checks after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Calls made = frame(c.person);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.front(), c.move);
    EXPECT_EQ(pose->current_hand(), c.box);
    EXPECT_TRUE(pose->box_of(c.box)->visible);
    EXPECT_FALSE(pose->box_of(opposite(c.box))->visible);
  }
  // The left hand is in the frame but bent, so the cursor stays put, and the steering hand is
  // remembered instead of being reset.
  EXPECT_EQ(frame(person_with_grid_hand(Side::LEFT, bent({0.25, 0.75}))), Calls{}) << "no stretched hand";
  EXPECT_EQ(pose->current_hand(), Side::LEFT);
}

TEST_F(SamuraiSwipeTest, TheSpreadHoldsTheButtonOnceAndTheThresholdLetsItUp) {
  const cv::Point2d tip{0.75, 0.75};
  auto right = [&](std::optional<double> spread) { return person_with_grid_hand(Side::RIGHT, flat(tip, spread)); };
  // The button goes down when the spread is greater than 0.5 and up when it is 0.5 or less. Both
  // calls are made on the change alone, so the repeated 0.6, the 0.9 and the later 0.25 add
  // nothing to the move.
  EXPECT_EQ(frame(right(0.6)), (Calls{"move_to_directinput 960.0 540.0 True", "down left"})) << "moves first";
  EXPECT_EQ(frame(right(0.6)), (Calls{"move_to_directinput 960.0 540.0 True"}));
  EXPECT_EQ(frame(right(0.9)), (Calls{"move_to_directinput 960.0 540.0 True"}));
  EXPECT_TRUE(pose->click_held());
  EXPECT_EQ(frame(right(0.5)), (Calls{"move_to_directinput 960.0 540.0 True", "up left"})) << "exactly 0.5";
  EXPECT_EQ(frame(right(0.25)), (Calls{"move_to_directinput 960.0 540.0 True"}));

  // Held while the steering hand changes: the state carries over to the other hand.
  frame(right(0.75));
  // The dominant hand bends, so the left hand takes over. Its own spread of 0.75 is above the
  // threshold too, which is why there is neither an "up" nor a second "down".
  EXPECT_EQ(frame(person_with_grid_hands(flat({0.25, 0.75}, 0.75), bent(tip))),
            (Calls{"move_to_directinput 960.0 540.0 True"}));
  EXPECT_TRUE(pose->click_held());
  EXPECT_EQ(frame(person_with_grid_hands(bent({0.25, 0.75}), bent(tip))), Calls{}) << "both bent: nothing changes";
  EXPECT_TRUE(pose->click_held());
  // LEFT has been steering since the handover above, so a frame with the right hand alone counts
  // as the steering hand leaving. Bending, as in the step before, does not.
  EXPECT_EQ(frame(person_with_grid_hand(Side::RIGHT, bent(tip))), Calls{"up left"}) << "the steering hand left";
  EXPECT_FALSE(pose->click_held());
}

TEST_F(SamuraiSwipeTest, AHeldButtonIsLetGoOnceNobodyHasBeenSeenPastTheGrace) {
  frame(person_with_grid_hand(Side::RIGHT, flat({0.75, 0.75}, 0.75)));
  ASSERT_TRUE(pose->holds_input());
  // The gaps add up: the button is still held 0.1 s and 0.6 s after the last sight of the person,
  // and is let go at 1.2 s.
  clock.advance(0.1);
  EXPECT_EQ(frame(nullptr), Calls{}) << "no person: the check never runs";
  clock.advance(0.5);
  EXPECT_EQ(frame(nullptr), Calls{});
  clock.advance(0.6);
  EXPECT_EQ(frame(nullptr), Calls{"up left"});
  EXPECT_FALSE(pose->holds_input());
}

TEST_F(SamuraiSwipeTest, TheEntryNamesBothHandsAndAnOptionalThreshold) {
  // Both sides may name the same hand, and the "hand" and "action" keys have no effect on the
  // result.
  auto same = build(R"({"dom_hand": "RIGHT", "off_hand": "right", "hand": "left", "action": {"class": "mouse"}})");
  EXPECT_EQ(same->dom_hand(), Side::RIGHT);
  EXPECT_EQ(same->off_hand(), Side::RIGHT);
  EXPECT_EQ(same->sensitivity(), std::nullopt);
  // The fixture's constructor drew its own pose, not this one, so it needs a draw before its
  // frame.
  draw(*same);
  run_frame(*same, {person_with_grid_hand(Side::RIGHT, flat({0.75, 0.75}, 5.0))});
  EXPECT_EQ(calls(), Calls{"move_to_directinput 960.0 540.0 True"}) << "without a threshold the button is never held";

  struct Case {
    const char* entry;
    const char* message;
  };
  // Each entry has a single fault, so the message can't depend on which key is checked first. An
  // absent key reads "missing", while a wrong value is repeated in the message.
  const Case cases[] = {
      {R"({"off_hand": "left"})", R"(The samurai swipe "dom_hand" must be "left" or "right", not missing)"},
      {R"({"dom_hand": "up", "off_hand": "left"})", R"(The samurai swipe "dom_hand" must be "left" or "right", not 'up')"},
      {R"({"dom_hand": "left"})", R"(The samurai swipe "off_hand" must be "left" or "right", not missing)"},
      {R"({"dom_hand": "left", "off_hand": "right", "sensitivity": "high"})",
       R"(The samurai swipe "sensitivity" must be a number, not 'high')"},
      {R"({"dom_hand": "left", "off_hand": "right", "sensitivity": 0})",
       R"(The samurai swipe "sensitivity" must be greater than 0, not 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<Error>("samurai_swipe", c.entry), c.message) << c.entry;
}

}  // namespace
}  // namespace corvane
