// The face overlays on a real X server (Xvfb), over a face photograph in the
// real engine loop with the real face landmark layer: the cartoon face of the
// head drive mode and the face-mesh outline of nose tracking ("facial_overlay"
// 2), each written as a screenshot; no key is left down afterwards.

#include <gtest/gtest.h>

#include "support/nose_tracking_fixture.h"
// Last: Xlib's macros clash with names in the engine's headers.
#include "support/x_engine.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using OnXServer = EngineOnXServer;

// Where the photograph's face lies in the 640 x 480 view.
const cv::Rect FACE_AREA(170, 40, 300, 330);

TEST_F(OnXServer, HeadDriveShowsTheGreenCartoonFaceOverTheFaceAndLetsGoOfItsKeys) {
  EngineRun run(read_json_file(source_dir() / "data/modes/head_drive.json"));
  use_x_drivers(run);
  auto classifier = std::make_shared<ScriptedClassifier>();  // resting: drive forward
  run.before_loop = [&] { Head::set_classifier(classifier); };
  cv::Mat shot;
  bool w_held = false;
  auto source = std::make_shared<FaceFrameSource>(hold({0, 0}, 20));
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t i) {
    if (i == 15) {
      shot = screenshot("head_drive_cartoon_face");
      w_held = key_down(XK_w);
    }
  };
  run.run(source);
  ASSERT_FALSE(shot.empty()) << "no engine window found";
  EXPECT_TRUE(w_held) << "forward while the face is relaxed";
  const cv::Vec3b green(0, 255, 0);
  EXPECT_GT(pixels_near(shot, FACE_AREA, green, 0), 400) << "eyes, smile and head circle over the face";
  EXPECT_EQ(pixels_near(shot, cv::Rect(0, 0, 150, 480), green, 0), 0) << "nothing green away from the face";
  EXPECT_EQ(keys_down(), 0) << "no key left down";
}

TEST_F(OnXServer, NoseTrackingDrawsTheFaceOutlineOverTheFace) {
  EngineRun run(mode_with({nose_entry("MOUSE_JOYSTICK", parse_json(R"({"facial_overlay": 2, "show_arrows": false})"))}));
  use_x_drivers(run);
  cv::Mat shot;
  auto source = std::make_shared<FaceFrameSource>(hold({0, 0}, 20));
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t i) {
    if (i == 15) shot = screenshot("nose_tracking_face_outline");
  };
  run.run(source);
  ASSERT_FALSE(shot.empty()) << "no engine window found";
  // The iris circles are drawn without anti-aliasing, in the overlay's own colour.
  EXPECT_GT(pixels_near(shot, FACE_AREA, cv::Vec3b(181, 203, 187), 0), 15) << "the irises";
  EXPECT_EQ(keys_down(), 0) << "no key left down";
}

}  // namespace
}  // namespace corvane
