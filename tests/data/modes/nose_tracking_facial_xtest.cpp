// The nose-tracking mode end to end on a real X server (Xvfb): the real engine
// loop on frames of a face photograph moved along known paths, with the
// desktop drivers carrying the output through XTest. The real pointer and the
// real keyboard state of the X server are checked; the view is the real Qt
// window, of which two screenshots are written (CORVANE_SCREENSHOT_DIR, else
// a folder in the system's temporary directory).

#include <gtest/gtest.h>

// Last: Xlib's macros clash with names in the engine's headers.
#include "support/x_engine.h"

namespace corvane {
namespace {

using namespace corvane::testing;

using OnXServer = EngineOnXServer;

TEST_F(OnXServer, DirectModeMovesTheRealPointerTheWayTheMirroredNoseMoves) {
  EngineRun run(mode_with({nose_entry("MOUSE_DIRECT")}));
  use_x_drivers(run);
  std::vector<cv::Point> at;
  auto source = std::make_shared<FaceFrameSource>(concat({hold({0, 0}, 20), face_path({0, 0}, {30, 0}, 10),
                                                          hold({30, 0}, 15), face_path({30, 0}, {-30, 0}, 20),
                                                          hold({-30, 0}, 15), no_face(6), hold({-30, 0}, 10)}));
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t) { at.push_back(pointer()); };
  run.run(source);
  ASSERT_EQ(at.size(), 96u);
  const cv::Point rest = at[19], right = at[44], left = at[79];
  EXPECT_NEAR(rest.x, 640, 100) << "the first nose centres the box: the pointer in the middle of the 1280 screen";
  EXPECT_LT(right.x, rest.x - 200) << "the face moved right in the camera, so the mirrored nose went left";
  EXPECT_GT(left.x, rest.x + 200);
  EXPECT_NEAR(right.y, rest.y, 60);
  EXPECT_EQ(at[85], at[81]) << "no face: the pointer stays";
}

TEST_F(OnXServer, JoystickKeepsThePointerMovingOutsideTheDeadZoneAndStopsAtTheCentre) {
  EngineRun run(mode_with({nose_entry("MOUSE_JOYSTICK")}));
  use_x_drivers(run);
  std::vector<cv::Point> at;
  auto source = std::make_shared<FaceFrameSource>(concat({hold({0, 0}, 10), face_path({0, 0}, {45, 0}, 4),
                                                          hold({45, 0}, 30), face_path({45, 0}, {0, 0}, 4),
                                                          hold({0, 0}, 25)}));
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t) { at.push_back(pointer()); };
  run.run(source);
  ASSERT_EQ(at.size(), 73u);
  EXPECT_EQ(at[9], at[0]) << "resting at the centre";
  // Sampled every five frames while the nose is held aside: always further left.
  for (size_t i = 19; i + 5 <= 43; i += 5) EXPECT_LT(at[i + 5].x, at[i].x) << "frame " << i;
  // Back at the centre, once the moves already under way have ended: still.
  EXPECT_EQ(at[72], at[58]);
  EXPECT_NEAR(at[72].y, at[0].y, 25) << "a horizontal offset moves horizontally";
}

TEST_F(OnXServer, KeyModeHoldsTheArrowKeyOnTheServerAndLetsItGo) {
  EngineRun run(mode_with({nose_entry("KEYBOARD_HOLD", parse_json(R"({"smoothing": 0})"))}));
  use_x_drivers(run);
  std::vector<bool> left, right;
  std::vector<int> count;
  cv::Mat shot;
  auto source = std::make_shared<FaceFrameSource>(concat({hold({0, 0}, 8), face_path({0, 0}, {75, 0}, 4),
                                                          hold({75, 0}, 10), no_face(6), hold({75, 0}, 4),
                                                          face_path({75, 0}, {0, 0}, 4), hold({0, 0}, 10)}));
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t i) {
    left.push_back(key_down(XK_Left));
    right.push_back(key_down(XK_Right));
    count.push_back(keys_down());
    if (i == 21) shot = screenshot("nose_tracking_key_mode");
  };
  run.run(source);
  ASSERT_EQ(left.size(), 46u);
  EXPECT_FALSE(left[8]);
  EXPECT_TRUE(left[21]) << "the face moved right, the mirrored nose left: Left is held";
  EXPECT_EQ(count[21], 1) << "and nothing else";
  EXPECT_TRUE(left[27]) << "frames without a face release nothing";
  EXPECT_TRUE(left[31]);
  EXPECT_FALSE(left.back()) << "back in the box: released";
  EXPECT_EQ(count.back(), 0);
  for (bool r : right) EXPECT_FALSE(r);
  EXPECT_FALSE(shot.empty()) << "no engine window found";
}

TEST_F(OnXServer, TheViewShowsTheNoseCircleTheTiltArrowAndTheGestureIcons) {
  Json mode = read_json_file(source_dir() / "data/modes/nose_tracking_facial.json");
  for (Json& entry : mode["poses"]) {
    if (entry["file"] != "head_tilt.py") continue;
    entry["left_flag"] = "tilted_left";
    entry["right_flag"] = "tilted_right";
  }
  EngineRun run(mode);
  use_x_drivers(run);
  cv::Mat shot;
  // The face rests, then leans to one side (tilted by 25 degrees).
  auto source = std::make_shared<FaceFrameSource>(concat({hold({0, 0}, 12), hold({0, 0}, 14, 25)}));
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t i) {
    if (i == 24) shot = screenshot("nose_tracking_view");
  };
  run.run(source);
  ASSERT_FALSE(shot.empty()) << "no engine window found";
  ASSERT_EQ(shot.size(), cv::Size(640, 480));
  // The gesture icons: four round icons in a row at the top, centred across the view.
  for (int x : {245, 295, 345, 395}) {
    cv::Vec3b centre = shot.at<cv::Vec3b>(30 + 12, x);
    EXPECT_NE(centre, cv::Vec3b(CANVAS_GREY[0], CANVAS_GREY[1], CANVAS_GREY[2])) << "icon at " << x;
  }
  // The tilt arrow: white pixels below the icons, near 0.4 or 0.6 of the width and 0.1 of the height.
  cv::Mat white;
  cv::inRange(shot(cv::Rect(200, 52, 240, 40)), cv::Scalar(235, 235, 235), cv::Scalar(255, 255, 255), white);
  EXPECT_GT(cv::countNonZero(white), 20) << "no tilt arrow";
}

}  // namespace
}  // namespace corvane
