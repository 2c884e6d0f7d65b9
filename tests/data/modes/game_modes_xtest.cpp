// The game-controller elements on a real X server (Xvfb): the real engine loop
// with the steering wheel, the head-tilt arrows and the body joystick in one
// mode, drawn by the real Qt view over frames of a face photograph. The
// window is grabbed and written as a screenshot (CORVANE_SCREENSHOT_DIR, else
// a folder in the system's temporary directory).

#include <gtest/gtest.h>

#include <mutex>

#include "support/game_fixture.h"
// Last: Xlib's macros clash with names in the headers above.
#include "support/x_engine.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct GameElementsOnXServer : EngineOnXServer {};

TEST_F(GameElementsOnXServer, TheViewShowsTheWheelTheTiltArrowsAndTheJoystick) {
  GamePads pads;
  EngineRun run(mode_with({parse_json(R"({"file": "drive.py"})"),
                           parse_json(R"({"file": "head_tilt_joystick.py", "gamepad": "x360"})"),
                           parse_json(R"({"file": "move_joystick.py"})")}));
  use_x_drivers(run);
  run.classes.x360_gamepad = [&pads] { return pads.x360; };

  std::mutex mu;
  cv::Mat shown;
  auto source = std::make_shared<FaceFrameSource>(hold({0, 0}, 24, 12));
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t i) {
    if (i != 20) return;
    std::lock_guard lock(mu);
    shown = screenshot("game_elements");
  };
  run.run(source);

  ASSERT_FALSE(shown.empty()) << "the view's window was not found";

  ASSERT_EQ(shown.size(), cv::Size(640, 480));
  // The wheel at (600, 400): its green spoke to the right (no hands: never turned) and its blue rim.
  EXPECT_GT(pixels_near(shown, {605, 398, 30, 5}, {0, 255, 0}, 10), 40) << "the wheel's spoke";
  EXPECT_GT(pixels_near(shown, {560, 360, 81, 81}, {255, 0, 0}, 10), 150) << "the wheel's rim";
  // The joystick at rest at (100, 250): its pale knob in the middle of the square.
  EXPECT_GT(pixels_near(shown, {120, 270, 20, 20}, {250, 250, 250}, 20), 100) << "the joystick";
  // The amber arrows on both sides of the face (the nose lies near the middle).
  const cv::Vec3b amber(40, 190, 250);
  EXPECT_GT(pixels_near(shown, {120, 0, 200, 300}, amber), 30) << "the left arrow";
  EXPECT_GT(pixels_near(shown, {320, 0, 200, 300}, amber), 30) << "the right arrow";
  EXPECT_TRUE(pads.neutral()) << "the pad neutral at the end";
  EXPECT_EQ(keys_down(), 0) << "no key held at the end";
}

}  // namespace
}  // namespace corvane
