// The hand pinch touch: a tap of the touch driver at the cursor while the
// dominant hand pinches, once per pinch or every frame as the entry's
// operation decides, and its entry keys.
#include "data/poses/plugins/hand_pinch_touch.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/pointer_records.h"
#include "support/touch_fixture.h"

namespace corvane::plugins::hand_pinch_touch {
namespace {

using namespace corvane::testing;

// Taps are read back from the records of the fake pointer driver, so the tests see what would be
// injected and not what the pose reports about itself.
struct HandPinchTouchTest : TouchPoseFixture {
  std::shared_ptr<HandPinchTouch> make(const char* entry) { return HandPinchTouch::from_kwargs(parse_json(entry)); }
  // Runs one frame per character ('p' the dominant hand pinches, 'o' open,
  // '-' no hands) and counts the taps.
  int taps(Pose& pose, const std::string& frames, Side side = Side::RIGHT) {
    for (char f : frames) {
      if (f == '-') {
        run_frame(pose, {person_with_touch_hands(std::nullopt, std::nullopt)});
      } else {
        run_frame(pose, {person_with_touch_hand(side, TouchHand{.index = f == 'p'})});
      }
    }
    int downs = 0;
    // A tap is a contact going down and then up, so counting only the frames whose first contact
    // carries exactly DOWN counts each tap once.
    for (const auto& frame : drivers.pointer->touch_frames(true))
      if (frame.at(0).pointerInfo.pointerFlags == static_cast<std::int32_t>(DOWN)) ++downs;
    // Emptying the records makes each call count from zero. A test that wants to look at the
    // records themselves must run its frames directly.
    drivers.pointer->clear();
    return downs;
  }
};

TEST_F(HandPinchTouchTest, TheBoundOperationDecidesOnceAPinchOrEveryFrame) {
  struct Case {
    const char* entry;
    const char* frames;
    int taps;
  };
  // Without an action every pinched frame taps, so "ppp" gives 3. A click or a hold taps once per
  // pinch: "pppoopp" holds two pinches and gives 2. In "pp-pp" the missing hand ends the first
  // pinch, so the second one taps again.
  const Case cases[] = {
      {"{}", "ppp", 3},
      {R"({"hand": "right", "action": {"class": "mouse", "method": "click", "args": ["left"]}})", "pppoopp", 2},
      {R"({"hand": "right", "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})", "pp-pp", 2},
      {R"({"hand": "right", "action": {"class": "mouse", "method": "move", "args": [1, 1]}})", "pop", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto pose = make(c.entry);
    EXPECT_EQ(taps(*pose, c.frames), c.taps);
    // Every contact that went down was lifted again, whichever operation set the rhythm.
    EXPECT_TRUE(drivers.pointer->contacts_down().empty());
  }
  EXPECT_TRUE(keyboard->log.entries().empty()) << "the bound operation itself never runs";
  EXPECT_TRUE(drivers.input->inputs().empty());
}

TEST_F(HandPinchTouchTest, OnlyTheDominantHandTapsAtTheCursor) {
  // The cursor is placed before the pinch, because the tap takes its position from there.
  drivers.input->set_cursor(300, 200);
  auto right = make("{}");
  EXPECT_EQ(right->dom_hand(), Side::RIGHT) << "no hand given: the right one";
  EXPECT_EQ(taps(*right, "pp", Side::LEFT), 0);
  // Run directly and not through taps(), which would clear the record compared below. The last
  // call is the lift, so it shows the contact ending at the cursor's position.
  run_frame(*right, {person_with_touch_hand(Side::RIGHT, TouchHand{.index = true})});
  EXPECT_EQ(drivers.pointer->calls().back().records.at(0), touch_contact_bytes(0, UP, 300, 200));
  drivers.pointer->clear();
  auto left = make(R"({"hand": "Left"})");
  EXPECT_EQ(taps(*left, "p", Side::LEFT), 1);
}

TEST_F(HandPinchTouchTest, AnActionNamingNoDriverOrOperationIsRefusedNamingTheKey) {
  // The first entry names an unknown driver, the second a known driver with an unknown operation.
  // Both are refused when the pose is built, not at the first pinch.
  for (const char* entry : {R"({"action": {"class": "rocket", "method": "fly"}})",
                            R"({"action": {"class": "touch", "method": "fly"}})"}) {
    try {
      make(entry);
      ADD_FAILURE() << entry;
    } catch (const ValueError& e) {
      // rfind from position 0 can match only at the start, so this checks the prefix and leaves
      // the detail after the colon free.
      EXPECT_EQ(std::string(e.what()).rfind("The hand pinch touch \"action\" names no driver or operation: ", 0), 0u)
          << e.what();
    }
  }
  EXPECT_THROW(make(R"({"hand": "middle"})"), ValueError);
}

}  // namespace
}  // namespace corvane::plugins::hand_pinch_touch
