// The shipped body-trigger mode end to end, headless: the real engine loop,
// the real body and hand landmark modules fed scripted landmarks, and the
// desktop keyboard on a recording input backend. A wrist held in the target
// shows the dial; the wrist in the dial's key target presses "e" once per
// stay while the "joystick" flag is off; its close target hides the dial and
// gives the joystick back; the fingertip entering each tranche presses its key
// once; hands above the head hold space, and the person leaving lets it up.

#include <gtest/gtest.h>

#include <atomic>

#include "lib/drivers/flags.h"
#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/system.h"
#include "lib/platform/input_recorder.h"
#include "support/engine_run.h"
#include "support/hand_shapes.h"
#include "support/scripted_body.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// A person facing the camera, right shoulder at (400, 250) in view pixels.
PointMap body(Point left_wrist, Point right_wrist) {
  return {{"nose", {320, 150, 0}},         {"left_shoulder", {240, 250, 0}}, {"right_shoulder", {400, 250, 0}},
          {"left_wrist", left_wrist},      {"right_wrist", right_wrist}};
}
const Point LEFT_DOWN{220, 400, 0}, RIGHT_DOWN{420, 400, 0};
// The target sits 200 pixels above the shoulder; the dial then has a ring of
// 200 with its key target at 120 degrees and its close target at 160.
const Point ON_TARGET{400, 50, 0}, ON_KEY{500, 77, 0}, ON_CLOSE{588, 182, 0}, BETWEEN{400, 300, 0};

TEST(BodyTriggers, TargetDialTranchesAndRaisedHandsThenLeavingLetsEveryKeyUp) {
  EngineRun run(read_json_file(source_dir() / "data/modes/body_triggers.json"));
  auto recorder = std::make_shared<platform::InputRecorder>();
  record_desktop_input(run.classes, recorder);
  auto shown_body = std::make_shared<ShownBody>();
  auto shown_hands = std::make_shared<ShownHands>();
  run.modules = scripted_body_modules(shown_body, shown_hands);
  // A body joystick of an earlier mode left switched on; the dial pauses it.
  run.before_loop = [] { shared_driver<Flags>("flags")->set("joystick", true); };

  auto downs = [&](std::uint16_t vk) {
    int n = 0;
    for (const auto& input : recorder->inputs()) {
      n += input.type == platform::INPUT_KEYBOARD && !(input.ki.flags & platform::KEYEVENTF_KEYUP) && input.ki.vk == vk;
    }
    return n;
  };
  auto flag = [](const char* name) {
    auto flags = std::dynamic_pointer_cast<Flags>(find_driver("flags"));
    return flags && flags->is_set(name);
  };

  enum Phase { reach, pick, away, pick_again, close, tranche_left, tranche_right, hands_up, leave, done };
  Phase phase = reach;
  int in_phase = 0;
  bool dial_shown = false, joystick_off_while_picking = true, joystick_back = false, space_held = false;
  int e_after_long_stay = -1;
  auto next = [&](Phase p) {
    phase = p;
    in_phase = 0;
  };
  auto source = std::make_shared<FaceFrameSource>(no_face(1500));
  source->pace = std::chrono::milliseconds(10);
  source->on_frame = [&](size_t) {
    ++in_phase;
    std::vector<HandShape> hands;
    PointMap shown = body(LEFT_DOWN, RIGHT_DOWN);
    switch (phase) {
      case reach:
        shown = body(LEFT_DOWN, ON_TARGET);
        if (flag("key_dial") && in_phase > 5) {
          dial_shown = true;
          next(pick);
        }
        break;
      case pick:
        shown = body(LEFT_DOWN, ON_KEY);
        if (in_phase > 2) joystick_off_while_picking = joystick_off_while_picking && !flag("joystick");
        if (in_phase == 120) {  // well past the dwell: one press however long the stay
          e_after_long_stay = downs('E');
          next(away);
        }
        break;
      case away:
        shown = body(LEFT_DOWN, BETWEEN);
        if (in_phase == 10) next(pick_again);
        break;
      case pick_again:
        shown = body(LEFT_DOWN, ON_KEY);
        if (downs('E') == 2) next(close);
        break;
      case close:
        shown = body(LEFT_DOWN, ON_CLOSE);
        if (!flag("key_dial")) next(tranche_left);
        break;
      case tranche_left:
        hands = {right_hand().move("index_tip", Point(0.25, 0.5, 0))};
        if (in_phase == 3) joystick_back = flag("joystick");
        if (in_phase == 10) next(tranche_right);
        break;
      case tranche_right:
        hands = {right_hand().move("index_tip", Point(0.75, 0.5, 0))};
        if (in_phase == 10) next(hands_up);
        break;
      case hands_up:
        shown = body({220, 100, 0}, {420, 100, 0});
        if (recorder->keys_down().count(platform::vk::SPACE)) {
          space_held = true;
          next(leave);
        }
        break;
      case leave:
        shown = {};
        if (in_phase > 5 && recorder->keys_down().empty()) next(done);
        break;
      case done:
        shown = {};
        system_driver().exit();
        break;
    }
    shown_body->show(detected_body(shown));
    shown_hands->show(detected(hands));
  };
  run.run(source);

  EXPECT_EQ(phase, done) << "the script stopped in phase " << phase;
  EXPECT_TRUE(dial_shown) << "the wrist in the target sets the dial's flag";
  EXPECT_TRUE(joystick_off_while_picking);
  EXPECT_TRUE(joystick_back) << "the hidden dial switches the joystick it paused on again";
  EXPECT_EQ(e_after_long_stay, 1) << "one press per stay";
  EXPECT_EQ(downs('E'), 2);
  EXPECT_EQ(downs('Z'), 1) << "the left tranche, entered once";
  EXPECT_EQ(downs('X'), 1);
  EXPECT_TRUE(space_held);
  EXPECT_TRUE(recorder->keys_down().empty()) << "the person left: every key up";
}

}  // namespace
}  // namespace corvane
