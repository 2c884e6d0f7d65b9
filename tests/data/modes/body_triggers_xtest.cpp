// The body-trigger mode on a real X server (Xvfb) in the real engine loop,
// with scripted body points: the target, the dial that a wrist held in it
// shows, and the two tranche lights, written as a screenshot; no key is left
// down afterwards.

#include <gtest/gtest.h>

#include "lib/drivers/flags.h"
#include "support/scripted_body.h"
// Last: Xlib's macros clash with names in the engine's headers.
#include "support/x_engine.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using OnXServer = EngineOnXServer;

TEST_F(OnXServer, TheWristInTheTargetShowsTheDialBesideTheTrancheLights) {
  EngineRun run(read_json_file(source_dir() / "data/modes/body_triggers.json"));
  use_x_drivers(run);
  auto shown_body = std::make_shared<ShownBody>();
  auto shown_hands = std::make_shared<ShownHands>();
  run.modules = scripted_body_modules(shown_body, shown_hands);
  shown_body->show(detected_body({{"nose", {320, 150, 0}}, {"right_shoulder", {400, 250, 0}}, {"right_wrist", {400, 50, 0}}}));
  cv::Mat shot;
  bool dial_flag = false;
  auto source = std::make_shared<FaceFrameSource>(no_face(120));
  source->pace = std::chrono::milliseconds(20);
  source->on_frame = [&](size_t i) {
    auto flags = std::dynamic_pointer_cast<Flags>(find_driver("flags"));
    if (!dial_flag && flags && flags->is_set("key_dial")) dial_flag = true;
    if (i == 100) shot = screenshot("body_triggers_dial");
  };
  run.run(source);
  ASSERT_FALSE(shot.empty()) << "no engine window found";
  EXPECT_TRUE(dial_flag) << "the wrist held in the target sets the dial's flag";
  const cv::Vec3b red_lamp(60, 60, 220), pale(210, 225, 235);
  EXPECT_GT(pixels_near(shot, cv::Rect(130, 410, 60, 60), red_lamp), 300) << "the left tranche's light";
  EXPECT_GT(pixels_near(shot, cv::Rect(450, 410, 60, 60), red_lamp), 300) << "the right tranche's light";
  EXPECT_GT(pixels_near(shot, cv::Rect(470, 47, 60, 60), pale), 50) << "the dial's key target, ringed";
  EXPECT_EQ(keys_down(), 0) << "no key left down";
}

}  // namespace
}  // namespace corvane
