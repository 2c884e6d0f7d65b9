// The engine on a real X server (Xvfb) with no camera: its window shows the
// "No cameras detected" picture and Esc ends it cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <memory>

#include <opencv2/core.hpp>

#include "lib/camera.h"
#include "support/subprocess.h"
#include "support/x11.h"

namespace corvane {
namespace {

using namespace corvane::testing;

TEST(EngineOnXServer, ShowsTheNoCameraPictureAndEndsOnEsc) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  EngineInstall engine;
  engine.write_data(with_person_model(
      R"({"mode": "nose_tracking_facial", "camera": {"source": 0, "width": 640, "height": 480}, "view": {"low_light": true, "brightness_threshold": 40}})"));
  TempDir out;
  Child child(engine.bin() / "corvane", {}, engine.dir().path(), {"QT_QPA_PLATFORM="}, out.path());
  ASSERT_TRUE(child.wait_for_output("[CX Started]\n")) << child.out() << child.err();

  const std::string id = find_engine_window();
  ASSERT_FALSE(id.empty()) << "no visible window";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few frames

  cv::Mat shown = grab_window(std::stoul(id));
  ASSERT_EQ(shown.size(), cv::Size(640, 480));
  // The view mirrors the camera's mirrored picture, so the text reads normally.
  cv::Mat expected = cv::Mat::zeros(480, 640, CV_8UC3);
  put_centered_text(expected, "No cameras detected", 240);
  cv::Mat diff;
  cv::absdiff(shown, expected, diff);
  EXPECT_LT(cv::countNonZero(diff.reshape(1) > 48), 50) << "the window does not show the no-camera picture";
  EXPECT_GT(cv::countNonZero(shown.rowRange(225, 245).reshape(1) > 128), 100) << "no text where it belongs";
  EXPECT_EQ(cv::countNonZero(shown.rowRange(0, 200).reshape(1)), 0);

  // Keys go to the window under the pointer (no window manager).
  std::system(("xdotool mousemove --window " + id + " 320 100 && xdotool key Escape").c_str());
  EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0) << child.err();
  std::string text = child.out();
  size_t started = text.find("[CX Started]\n");
  size_t stopped = text.find("[CX Stopped]\n");
  size_t logger = text.find("[Logger Stopped]\n");
  EXPECT_NE(started, std::string::npos) << text;
  EXPECT_NE(stopped, std::string::npos) << text;
  EXPECT_NE(logger, std::string::npos) << text;
  EXPECT_LT(started, stopped);
  EXPECT_LT(stopped, logger);
  EXPECT_NE(text.find("Detected sources:  []"), std::string::npos) << text;
}

}  // namespace
}  // namespace corvane
