// The inking pen: the palm mapped through its box onto the screen, the depth
// as pressure, the pen moves on the real pen mouse, the pinch cadences of the
// click and the key presses, and the pen lifted when the pose lets go.
#include "data/poses/plugins/inking_pen.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "support/pointer_records.h"
#include "support/touch_fixture.h"

namespace corvane::plugins::inking_pen {
namespace {

using namespace corvane::testing;

// The pose gets a keyboard and a mouse of its own, apart from the fixture's, while its pen goes to
// the recorded pointer driver. The two devices are declared before the pose because members are
// built in that order and the pose is given both.
struct InkingPenTest : TouchPoseFixture {
  std::shared_ptr<RecordingKeyboard> own_keyboard = std::make_shared<RecordingKeyboard>();
  std::shared_ptr<RecordingMouse> own_mouse = std::make_shared<RecordingMouse>();
  std::shared_ptr<HandMouse> pose = std::make_shared<HandMouse>(HandMouse::Settings{Side::RIGHT, own_keyboard, own_mouse});

  // The box is measured in pixels of the frame it was last drawn on, so it has to be drawn once
  // before a palm can be mapped.
  InkingPenTest() { draw(); }
  // The view draws the box on a 640 x 480 frame.
  void draw() {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    pose->box()->update(frame);
  }
  static PersonPtr hand(TouchHand h) { return person_with_touch_hand(Side::RIGHT, h); }
  // Key entries come before mouse entries whatever their real order was, so a result shows the
  // order within one device only. Reading also empties both logs, and the next call returns just
  // what came after.
  std::vector<std::string> own_inputs() {
    std::vector<std::string> all = own_keyboard->log.entries();
    for (const auto& e : own_mouse->log.entries()) all.push_back(e);
    own_keyboard->log.clear();
    own_mouse->log.clear();
    return all;
  }
};

// The full box starts at pixel (320, 240) and is 320 by 240, so one pixel is 6 across and 4.5 down
// on the 1920 x 1080 display. A palm at (0.4, 0.9) is at pixel (256, 432): x lies left of the box
// and becomes 0, and y is (432 - 240) x 4.5 = 864.
TEST_F(InkingPenTest, ThePalmMapsThroughTheBoxOntoTheScreenUnroundedAndClamped) {
  struct Case {
    const char* what;
    double palm_scalar;  // fed to the box first; 0 leaves it
    cv::Point2d palm;
    cv::Point2d target;
  };
  // The order matters, because the box keeps its size from case to case. The small box starts at x
  // = 384, so 0.85 gives (544 - 384) x 10 = 1600, and the full one gives (544 - 320) x 6 = 1344.
  // The scalar 0.3 lies between the one that shrinks the box and the one that restores it, and
  // changes nothing.
  const Case cases[] = {
      {"full box, its centre", 0, {0.75, 0.75}, {960, 540}},
      {"the box's corner", 0, {0.5, 0.5}, {0, 0}},
      {"left of the box", 0, {0.4, 0.9}, {0, 864}},
      {"the far corner is the display size itself", 0, {1.0, 1.0}, {1920, 1080}},
      {"a third of a pixel stays", 0, {0.5 + 1.0 / 640 / 3, 0.5}, {2, 0}},
      {"a small palm shrinks the box about its centre", 0.15, {0.75, 0.75}, {960, 540}},
      {"scale 10 in the small box", 0, {0.85, 0.75}, {1600, 540}},
      {"0.3 keeps the small box", 0.3, {0.85, 0.75}, {1600, 540}},
      {"0.45 restores the full one", 0.45, {0.85, 0.75}, {1344, 540}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.palm_scalar > 0) pose->box()->update_bounds(c.palm_scalar);
    std::optional<PenMove> m = pose->decide(hand(TouchHand{.palm = c.palm}), nullptr);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->x, c.target.x, 1e-9);
    EXPECT_NEAR(m->y, c.target.y, 1e-9);
  }
  // A tolerance of zero asks for exactly 0. The next value shows the factor: -0.02 x 6500 = -130.
  EXPECT_NEAR(pose->decide(hand(TouchHand{.z = 0}), nullptr)->depth, 0, 0);
  EXPECT_NEAR(pose->decide(hand(TouchHand{.z = -0.02}), nullptr)->depth, -130, 1e-9);
  EXPECT_FALSE(pose->decide(person_with_touch_hands(std::nullopt, std::nullopt), nullptr));
}

TEST_F(InkingPenTest, EachActionMovesThePenDrawingOnlyWhileTheIndexPinches) {
  // The palm is at the centre of the box, which maps to (960, 540) whether the box is full or
  // small. The expected point does not depend on the size the hand gives it.
  const TouchHand open{.palm = {0.75, 0.75}, .z = -0.001};
  run_frame(*pose, {hand(open)});
  // Lifted where it was made, then down at the palm's point with pressure int(-6.5).
  EXPECT_EQ(drivers.pointer->pen_frames().size(), 2u);
  const auto calls = drivers.pointer->calls();
  // The depth -0.001 x 6500 = -6.5 loses its fraction toward zero and becomes -6. The record holds
  // it as an unsigned number, so the cast wraps it the same way.
  EXPECT_EQ(calls.back().records.at(0), pen_frame_bytes(DOWN, 960, 540, static_cast<std::uint32_t>(-6)));
  // The log is emptied so that the count below covers the pinching frame alone.
  drivers.pointer->clear();
  TouchHand drawing = open;
  drawing.index = true;
  run_frame(*pose, {hand(drawing)});
  ASSERT_EQ(drivers.pointer->calls().size(), 1u);
  EXPECT_EQ(drivers.pointer->calls()[0].records.at(0), pen_frame_bytes(UPDATE, 960, 540, static_cast<std::uint32_t>(-6)))
      << "in contact, no lift";
  EXPECT_TRUE(pose->holds_input());

  pose->release_held();  // a mode swap, the shutdown
  EXPECT_FALSE(drivers.pointer->pen_in_contact());
  EXPECT_FALSE(pose->holds_input());
  EXPECT_TRUE(own_inputs().empty());
}

// The pen is still down 1.0 s after the last frame with the hand and up at 1.1 s. A left hand in
// view does not count, since the pose follows the right one. Both cases use the same pose, so the
// second also shows that the pen can go down again after such a lift.
TEST_F(InkingPenTest, AHandLostForLongerThanTheGraceLiftsThePenWhileTheRunGoesOn) {
  struct Case {
    const char* what;
    std::vector<PersonPtr> lost;  // the people of a frame without the hand
  };
  const Case cases[] = {
      {"nobody in the frame", {}},
      {"only the other hand", {person_with_touch_hand(Side::LEFT, TouchHand{})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_frame(*pose, {hand(TouchHand{.index = true})});
    ASSERT_TRUE(drivers.pointer->pen_in_contact());
    clock.advance(0.1);
    run_frame(*pose, c.lost);
    clock.advance(0.9);
    run_frame(*pose, c.lost);
    EXPECT_TRUE(drivers.pointer->pen_in_contact()) << "lost as long as the grace: the pen stays down";
    clock.advance(0.1);
    run_frame(*pose, c.lost);
    EXPECT_FALSE(drivers.pointer->pen_in_contact()) << "lifted once the grace has passed";
    EXPECT_FALSE(pose->holds_input());
  }
}

// Only activate is called, so the clicks and key presses come from the check and need no submitted
// action.
TEST_F(InkingPenTest, PinchCadencesClickAndPressKeysAndLeaveNothingDown) {
  struct Case {
    const char* what;
    TouchHand hand;
    int frames;
    std::vector<std::string> inputs;
  };
  const std::vector<Case> cases = {
      {"middle finger: a click on every second frame", {.middle = true}, 5,
       {"down left", "up left", "down left", "up left"}},
      {"ring finger: a press of p on every frame", {.ring = true}, 3,
       {"down p", "up p", "down p", "up p", "down p", "up p"}},
      {"little finger: e on the 15th and 30th", {.pinky = true}, 30, {"down e", "up e", "down e", "up e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < c.frames; ++i) pose->activate(hand(c.hand));
    std::vector<std::string> got = own_inputs();
    EXPECT_EQ(got, c.inputs);
  }
  // Five frames with the middle finger make two clicks and leave a count of 1. Thirty frames with
  // the little finger end exactly on the second press, so that count is back at 0.
  EXPECT_EQ(pose->index_counter(), 1) << "the middle count goes on from where it stood";
  EXPECT_EQ(pose->counter(), 0);
  // Counting goes on across frames without the pinch, and without hands nothing changes.
  pose->activate(hand(TouchHand{}));
  pose->activate(person_with_touch_hands(std::nullopt, std::nullopt));
  // The middle count was left at 1 and neither frame before this one cleared it, so a single pinch
  // reaches the second count, clicks and starts again from 0.
  pose->activate(hand(TouchHand{.index = true, .middle = true, .ring = true}));
  EXPECT_EQ(own_inputs(), (std::vector<std::string>{"down p", "up p", "down left", "up left"}));
  EXPECT_TRUE(pose->index_pinch());
  EXPECT_EQ(pose->index_counter(), 0);
}

// The action names a class that does not exist, and the entry still loads because that key is not
// read.
TEST_F(InkingPenTest, TheHandIsASideInAnyLetterCaseAndOtherKeysAreIgnored) {
  auto built = HandMouse::from_kwargs(parse_json(R"({"hand": "Right", "file": "inking_pen.py", "enabled": true,
                                                     "action": {"class": "nowhere"}})"));
  EXPECT_EQ(built->hand(), Side::RIGHT);
  EXPECT_THROW(HandMouse::from_kwargs(parse_json(R"({"hand": "both"})")), ValueError);
  // The driver is taken away only now, and the hand in the entry is a valid one, so the error can
  // come from nothing but the missing pen.
  install_driver("mouse_pen", nullptr);
  try {
    HandMouse::from_kwargs(parse_json(R"({"hand": "left"})"));
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "The driver 'mouse_pen' is not available on this system");
  }
}

// The pool runs nothing while the 30 moves are handed in, so they pile up behind the first. The
// pen must not replay them all when the pool is let go.
TEST_F(InkingPenTest, MovesWaitingBehindASlowOneGiveWayToTheNewest) {
  BlockedPool pool;
  for (int i = 0; i < 30; ++i) {
    const PersonPtr p = hand(TouchHand{.palm = {0.6 + i * 0.005, 0.75}});
    if (pose->activate(p)) pose->submit_action(pool.pool, p, nullptr);
  }
  pool.drain();
  // At most the first move and the newest ran, each a lift and a landing, the last at the newest target.
  std::vector<int> landings;
  for (const auto& frame : drivers.pointer->pen_frames()) {
    const auto& pen = frame.DUMMYUNIONNAME.penInfo;
    // An open hand lifts the pen before each landing. Only the landings carry the target, so the
    // lifts are left out.
    if (pen.pointerInfo.pointerFlags == static_cast<std::int32_t>(DOWN)) landings.push_back(pen.pointerInfo.ptPixelLocation.x);
  }
  ASSERT_FALSE(landings.empty());
  EXPECT_LE(landings.size(), 2u);
  // Neighbouring moves are 0.005 x 640 x 10 = 32 pixels apart, so the exact value tells the newest
  // move from the one before it, which would land at 896.
  EXPECT_EQ(landings.back(), 928) << "(0.745 x 640 - 384) x 10 in the small box";
}

}  // namespace
}  // namespace corvane::plugins::inking_pen
