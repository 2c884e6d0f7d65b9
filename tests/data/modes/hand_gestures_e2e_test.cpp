// The shipped hand gesture mode end to end, headless: the real engine loop,
// the real hand landmark module fed scripted landmarks, and the desktop
// keyboard and mouse on a recording input backend. A right-hand middle pinch
// drags, a right-hand point past the edge presses the arrow key, spreading
// two pinching hands scrolls without a Space, a left-hand middle pinch
// presses Space, and a swap in the middle of a pinch lets go.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/system.h"
#include "lib/modules/hands/hands_module.h"
#include "lib/platform/input_recorder.h"
#include "support/engine_run.h"
#include "support/eventually.h"
#include "support/hand_shapes.h"
#include "support/pose_fixture.h"
#include "support/scripted_hands.h"

namespace corvane {
namespace {

using namespace corvane::testing;

HandShape middle_pinch() { return right_hand().at(0.6, 0.7).pinch("middle"); }
HandShape pointing_at(double x) {
  HandShape h = right_hand().at(x, 0.7).fold({"ring", "pinky"});
  return h.move("middle_tip", Point(x, 0.5, 0));
}

TEST(HandGestures, DragArrowsScrollAndSpaceThenASwapMidPinchLeavesNothingHeld) {
  EngineRun run(read_json_file(source_dir() / "data/modes/hand_gestures.json"));
  write_file(run.dir() / "data/modes/e2e_other.json", encode_config_json(mode_with({})));
  auto recorder = std::make_shared<platform::InputRecorder>();
  record_desktop_input(run.classes, recorder);
  auto hands = std::make_shared<ShownHands>();
  run.modules = scripted_hands_modules(hands);

  std::vector<std::vector<HandShape>> script;
  auto add = [&](int count, std::vector<HandShape> shown) { script.insert(script.end(), count, shown); };
  add(2, {});
  add(6, {middle_pinch()});                 // drag: the left button held...
  add(2, {right_hand().at(0.6, 0.7)});      // ...and let go
  add(8, {pointing_at(0.8)});               // past the right edge: right arrows
  add(2, {pointing_at(0.5)});
  for (int i = 0; i < 8; ++i) {             // both index fingers pinched, moving apart
    const double gap = 0.1 + 0.02 * i;
    script.push_back({left_hand().at(0.5 - gap, 0.7).pinch("index"), right_hand().at(0.5 + gap, 0.7).pinch("index")});
  }
  add(2, {});
  const size_t zoom_end = script.size();
  add(4, {left_hand().at(0.3, 0.7).pinch("middle")});  // Space, once
  add(2, {left_hand().at(0.3, 0.7)});
  add(2, {});
  const size_t swap_at = script.size() + 4;
  add(8, {middle_pinch()});                 // a pinch, and the swap in its middle

  bool held_before_swap = false, let_go_after_swap = false;
  int spaces_after_zoom = -1;
  auto space_downs = [&] {
    int n = 0;
    for (const auto& input : recorder->inputs()) {
      n += input.type == platform::INPUT_KEYBOARD && !(input.ki.flags & platform::KEYEVENTF_KEYUP) &&
           input.ki.vk == platform::vk::SPACE;
    }
    return n;
  };
  auto source = std::make_shared<FaceFrameSource>(no_face(static_cast<int>(script.size())));
  source->pace = std::chrono::milliseconds(20);
  source->on_frame = [&](size_t i) {
    hands->show(detected(script.at(i)));
    auto left_down = [&] { return recorder->buttons_down().count("left") > 0; };
    // The zoom's actions have landed once its hands are gone for two frames.
    if (i == zoom_end) spaces_after_zoom = space_downs();
    if (i == swap_at) {
      held_before_swap = eventually(left_down);
      mode_controller().swap_mode("e2e_other");
    }
    if (i == swap_at + 3) let_go_after_swap = eventually([&] { return !left_down(); });
  };
  run.run(source);

  int left_downs = 0, left_ups = 0, right_arrows = 0;
  for (const auto& input : recorder->inputs()) {
    if (input.type == platform::INPUT_MOUSE) {
      left_downs += (input.mi.flags & platform::MOUSEEVENTF_LEFTDOWN) != 0;
      left_ups += (input.mi.flags & platform::MOUSEEVENTF_LEFTUP) != 0;
    } else if (input.type == platform::INPUT_KEYBOARD && !(input.ki.flags & platform::KEYEVENTF_KEYUP)) {
      right_arrows += input.ki.vk == platform::vk::RIGHT;
    }
  }
  const int spaces = space_downs();
  EXPECT_EQ(left_downs, 2) << "the drag and the pinch cut by the swap";
  EXPECT_EQ(left_ups, 2);
  EXPECT_TRUE(held_before_swap);
  EXPECT_TRUE(let_go_after_swap) << "the swap let go while the pinch went on";
  EXPECT_GE(right_arrows, 1);
  EXPECT_EQ(spaces_after_zoom, 0) << "a zoom pinches both index fingers, which press nothing";
  EXPECT_EQ(spaces, 1) << "the left middle pinch, once";
  EXPECT_GT(recorder->wheel_total(), 0) << "hands moving apart scroll up";
  EXPECT_GT(recorder->hwheel_total(), 0);
  EXPECT_TRUE(recorder->buttons_down().empty());
  EXPECT_TRUE(recorder->keys_down().empty());
}

}  // namespace
}  // namespace corvane
