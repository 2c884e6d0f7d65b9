// The touch pinch and the touch pinch with movement on the real touch driver
// and the recording pointer injection: the contacts' state machine, byte for
// byte, a failed press, the release queued behind the actions, the fixed-box
// mapping, and many pinches on the real pool leaving nothing down.
#include "data/poses/plugins/touch_pinch.h"

#include <gtest/gtest.h>

#include "data/poses/plugins/touch_pinch_with_movement.h"
#include "lib/common/thread_pool.h"
#include "support/pointer_records.h"
#include "support/touch_fixture.h"

namespace corvane::plugins::touch_pinch {
namespace {

using namespace corvane::testing;
using touch_pinch_with_movement::TouchPinchWithMovement;

TouchHand open_hand(cv::Point2d palm = {0.5, 0.5}) { return TouchHand{.palm = palm}; }
TouchHand pinched(cv::Point2d palm = {0.5, 0.5}) { return TouchHand{.palm = palm, .index = true}; }
PersonPtr pinching_person() { return person_with_touch_hands(std::nullopt, pinched()); }
cv::Vec3d index_tip(const TouchHand& hand) {
  for (const auto& [name, point] : touch_hand_points(hand))
    if (name == "index_tip") return point;
  return {};
}

struct TouchPinchTest : TouchPoseFixture {
  // The touch frames injected since the last look: each a list of records.
  std::vector<std::vector<Bytes>> frames() {
    std::vector<std::vector<Bytes>> out;
    for (const auto& call : drivers.pointer->calls())
      if (call.kind == platform::PointerRecorder::Kind::InjectTouch && call.accepted) out.push_back(call.records);
    drivers.pointer->clear();
    return out;
  }
  void points(std::pair<int, int> dom, std::pair<int, int> off) {
    drivers.mouse->dom_hand.set({dom.first, dom.second});
    drivers.mouse->off_hand.set({off.first, off.second});
  }
};

TEST_F(TouchPinchTest, APinchPressesAloneThenMovesAndTheOtherHandsPinchAddsContactOne) {
  TouchPinch pose(Side::RIGHT);
  points({100, 200}, {300, 400});
  run_frame(pose, {person_with_touch_hands(pinched(), pinched())});  // both hands start together
  EXPECT_EQ(frames(), (std::vector<std::vector<Bytes>>{{touch_contact_bytes(0, DOWN, 100, 200)}}));
  EXPECT_TRUE(pose.touched());
  points({110, 200}, {310, 400});
  run_frame(pose, {person_with_touch_hands(pinched(), pinched())});
  EXPECT_EQ(frames(), (std::vector<std::vector<Bytes>>{
                          {touch_contact_bytes(0, UPDATE, 110, 200), touch_contact_bytes(1, DOWN, 310, 400)}}));
  run_frame(pose, {person_with_touch_hands(open_hand(), pinched())});  // the other hand opens
  EXPECT_EQ(frames(), (std::vector<std::vector<Bytes>>{
                          {touch_contact_bytes(0, UPDATE, 110, 200), touch_contact_bytes(1, UP, 310, 400)}}));
  // The dominant pinch ends: everything lifts and the cursor goes to the dominant point.
  points({120, 210}, {0, 0});
  run_frame(pose, {person_with_touch_hands(std::nullopt, open_hand())});
  EXPECT_EQ(frames(), (std::vector<std::vector<Bytes>>{{touch_contact_bytes(0, UP, 110, 200)}}));
  EXPECT_FALSE(pose.touched());
  EXPECT_EQ(drivers.input->cursor_position(), (platform::CursorPoint{120, 210}));
  EXPECT_EQ(drivers.mouse->waits(), (std::vector<double>{0.1})) << "the game path's move";
  EXPECT_TRUE(drivers.pointer->contacts_down().empty());
}

TEST_F(TouchPinchTest, OnlyAVisiblePinchingDominantHandTouches) {
  TouchPinch pose(Side::LEFT);
  struct Case {
    const char* what;
    PersonPtr person;
  };
  TouchHand no_wrist = pinched();
  no_wrist.wrist = false;
  const Case cases[] = {
      {"the other hand pinches alone", person_with_touch_hands(std::nullopt, pinched())},
      {"the dominant hand without its wrist", person_with_touch_hands(no_wrist, std::nullopt)},
      {"the dominant hand open", person_with_touch_hands(open_hand(), pinched())},
      {"no hands", person_with_touch_hands(std::nullopt, std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run_frame(pose, {c.person});
    EXPECT_TRUE(frames().empty());
  }
  // The wrist lost in the middle of a pinch ends the touch at once.
  run_frame(pose, {person_with_touch_hands(pinched(), std::nullopt)});
  ASSERT_EQ(frames().size(), 1u);
  run_frame(pose, {person_with_touch_hands(no_wrist, std::nullopt)});
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_TRUE(drivers.pointer->contacts_down().empty());
}

TEST_F(TouchPinchTest, AFailedPressLeavesThePoseUntouchedSoTheNextFramePressesAgain) {
  TouchPinch pose(Side::RIGHT);
  drivers.pointer->refuse(platform::PointerRecorder::Kind::InjectTouch);
  EXPECT_TRUE(pose.activate(pinching_person()));
  EXPECT_THROW(pose.action(pinching_person(), nullptr), InjectionFailed);
  EXPECT_FALSE(pose.touched());
  // The pinch ends right after: nothing to lift, and the cursor is not placed.
  pose.activate(person_with_touch_hands(std::nullopt, open_hand()));
  EXPECT_TRUE(drivers.mouse->waits().empty());
  drivers.pointer->refuse(platform::PointerRecorder::Kind::InjectTouch, platform::ERROR_SUCCESS);
  run_frame(pose, {pinching_person()});
  EXPECT_TRUE(pose.touched());
  // A lift the system refuses is ignored: the pose lets go of its state all the same.
  drivers.pointer->refuse(platform::PointerRecorder::Kind::InjectTouch);
  run_frame(pose, {person_with_touch_hands(std::nullopt, open_hand())});
  EXPECT_FALSE(pose.touched());
  EXPECT_EQ(drivers.mouse->waits().size(), 1u) << "the cursor is still placed";
  drivers.pointer->refuse(platform::PointerRecorder::Kind::InjectTouch, platform::ERROR_SUCCESS);
  release_held_input();  // a swap's release lifts what the driver still holds
  EXPECT_TRUE(drivers.pointer->contacts_down().empty());
}

TEST_F(TouchPinchTest, TheReleaseWaitsBehindThePosesQueuedActions) {
  auto pose = std::make_shared<TouchPinch>(Side::RIGHT);
  BlockedPool pool;
  ASSERT_TRUE(pose->activate(pinching_person()));
  pose->submit_action(pool.pool, pinching_person(), nullptr);
  EXPECT_TRUE(pose->holds_input()) << "the press is on its way";
  pose->activate(person_with_touch_hands(std::nullopt, open_hand()));  // falling edge before the press ran
  EXPECT_TRUE(frames().empty());
  pool.drain();
  const auto f = frames();
  ASSERT_EQ(f.size(), 2u) << "the press, then its lift";
  EXPECT_EQ(f[0], (std::vector<Bytes>{touch_contact_bytes(0, DOWN, 0, 0)}));
  EXPECT_EQ(f[1], (std::vector<Bytes>{touch_contact_bytes(0, UP, 0, 0)}));
  EXPECT_FALSE(pose->holds_input());
}

TEST_F(TouchPinchTest, FramesWithNobodyForLongerThanTheGraceLiftTheContactsWhileTheRunGoesOn) {
  // Nobody in the frame: no check runs, so no falling edge; only the grace lets go.
  const std::vector<std::shared_ptr<TouchPinch>> poses = {
      std::make_shared<TouchPinch>(Side::RIGHT), std::make_shared<TouchPinchWithMovement>(Side::RIGHT)};
  for (const auto& pose : poses) {
    run_frame(*pose, {person_with_touch_hands(pinched(), pinched())});
    ASSERT_FALSE(drivers.pointer->contacts_down().empty());
    clock.advance(0.1);
    run_frame(*pose, {});
    clock.advance(0.9);
    run_frame(*pose, {});
    EXPECT_FALSE(drivers.pointer->contacts_down().empty()) << "lost as long as the grace: still touching";
    clock.advance(0.1);
    run_frame(*pose, {});
    EXPECT_TRUE(drivers.pointer->contacts_down().empty()) << "lifted once the grace has passed";
    EXPECT_FALSE(pose->holds_input());
  }
}

TEST_F(TouchPinchTest, AlternatingPinchesOnTheRealPoolLeaveNothingDown) {
  const std::vector<std::shared_ptr<TouchPinch>> poses = {std::make_shared<TouchPinch>(Side::RIGHT),
                                                          std::make_shared<TouchPinchWithMovement>(Side::RIGHT)};
  for (const auto& pose : poses) {
    ThreadPool pool(5);
    for (int frame = 0; frame < 400; ++frame) {
      // The dominant pinch opens every third frame, the other hand's on its own rhythm.
      const bool dom = frame % 3 != 2, off = frame % 5 < 3;
      const PersonPtr person = person_with_touch_hands(off ? pinched({0.3, 0.4}) : open_hand({0.3, 0.4}),
                                                       dom ? pinched({0.7, 0.6}) : open_hand({0.7, 0.6}));
      if (pose->activate(person)) pose->submit_action(pool, person, nullptr);
    }
    pose->activate(person_with_touch_hands(open_hand(), open_hand()));
    pool.shutdown();
    EXPECT_FALSE(pose->holds_input());
    EXPECT_TRUE(drivers.pointer->contacts_down().empty());
    EXPECT_TRUE(drivers.touch->active_contacts().empty());
  }
}

TEST_F(TouchPinchTest, WithMovementTheFingertipMapsThroughTheFixedBoxAndCarriesTheCursor) {
  TouchPinchWithMovement pose(Side::RIGHT);
  struct Case {
    cv::Vec3d tip;
    std::pair<int, int> screen;
  };
  for (const Case& c : {Case{{0.5, 0.5, 0}, {960, 540}}, Case{{0.1, 0.1, 0}, {0, 0}}, Case{{0.125, 0.125, 0}, {0, 0}},
                        Case{{0.9, 0.95, 0}, {1920, 1080}}, Case{{0.25, 0.75, 0}, {320, 900}},
                        Case{{0.3, 0.2, 0}, {448, 108}}, Case{{0.2003, 0.5, 0}, {192, 540}}}) {
    EXPECT_EQ(pose._scale_to_screen(c.tip), c.screen) << c.tip;
  }
  // Open hand: the cursor follows the fingertip and nothing touches.
  const TouchHand dom_open = open_hand({0.5, 0.6});
  run_frame(pose, {person_with_touch_hands(std::nullopt, dom_open)});
  const auto at = pose._scale_to_screen(index_tip(dom_open));
  EXPECT_EQ(drivers.input->cursor_position(), (platform::CursorPoint{at.first, at.second}));
  EXPECT_TRUE(frames().empty());
  // Pinched: a contact under the fingertip; the other hand's fingertip is contact 1 when it pinches too.
  const TouchHand dom_pinch = pinched({0.5, 0.6}), off_pinch = pinched({0.3, 0.6});
  run_frame(pose, {person_with_touch_hands(off_pinch, dom_pinch)});
  run_frame(pose, {person_with_touch_hands(off_pinch, dom_pinch)});
  const auto d = pose._scale_to_screen(index_tip(dom_pinch));
  const auto o = pose._scale_to_screen(index_tip(off_pinch));
  EXPECT_EQ(frames(), (std::vector<std::vector<Bytes>>{
                          {touch_contact_bytes(0, DOWN, d.first, d.second)},
                          {touch_contact_bytes(0, UPDATE, d.first, d.second), touch_contact_bytes(1, DOWN, o.first, o.second)}}));
  // The end lifts both and leaves the cursor where the check put it: no game-path move.
  run_frame(pose, {person_with_touch_hands(off_pinch, open_hand({0.5, 0.6}))});
  EXPECT_EQ(frames().back().size(), 2u);
  EXPECT_TRUE(drivers.mouse->waits().empty());
  EXPECT_TRUE(drivers.pointer->contacts_down().empty());
}

}  // namespace
}  // namespace corvane::plugins::touch_pinch
