// Object tracking end to end on a real X server (Xvfb) through the Qt windows:
// the person is selected with real key presses and a real drag in the window
// "Select Face to Track", then the view shows the tracking box and the patch
// over the rolling ball, and Esc ends the engine. With CORVANE_TRACKING_SCREENSHOT
// set, the view's picture is saved there.
#include <gtest/gtest.h>

#include <future>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lib/drivers/hub.h"
#include "lib/engine.h"
#include "lib/object_tracking/object_tracking.h"
#include "support/engine_run.h"
#include "support/fake_events.h"
#include "support/scoped_config.h"
#include "support/scoped_cwd.h"
#include "support/tracking_scene.h"
#include "support/x11.h"

namespace corvane {
namespace {

using namespace corvane::testing;

const char* const VIEW_TITLE = "Corvane Tracking Test v1";

// The id of the visible window titled `title`, waiting up to 20 s; empty when none showed.
std::string window_id(const std::string& title) {
  std::string id = capture("timeout 20 xdotool search --sync --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
  id.erase(id.find_last_not_of('\n') + 1);
  return id;
}

bool xdotool(const std::string& args) { return std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()) == 0; }

double share_of(const cv::Mat& area, const cv::Scalar& colour) {
  cv::Mat mask;
  cv::inRange(area, colour, colour, mask);
  return static_cast<double>(cv::countNonZero(mask)) / static_cast<double>(area.total());
}

TEST(TrackingOnXServer, TheSelectedPersonIsTrackedAndTheBallCovered) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  Json settings = engine_settings();
  settings["version"] = "1";
  settings["object_tracking"] = true;
  settings["view"] = parse_json(R"({"window_name": "Corvane Tracking Test", "width": 640, "height": 480,
      "transparency": 0, "window_position": [40, 30]})");
  ScopedConfig config(settings);
  ScopedCwd cwd(config.dir().path());
  std::filesystem::create_directories(config.dir() / "data");
  std::filesystem::copy(std::filesystem::path(CORVANE_SOURCE_DIR) / "data/assets", config.dir() / "data/assets",
                        std::filesystem::copy_options::recursive);
  write_tiny_darknet(config.dir() / "data/yolo");
  auto controller = std::make_shared<TestModeController>();
  auto system = std::make_shared<RecordingSystem>();
  install_mode_controller(controller);
  install_system_driver(system);

  // A camera at about 30 frames a second. However the script goes wrong, the
  // run ends: the exit flag after 20 s of frames, no picture after 40 s.
  auto scene = std::make_shared<TrackingSceneSource>();
  scene->pace = std::chrono::milliseconds(30);
  scene->last_frame = 600;
  scene->stop_after = 1200;
  scene->on_end = [&] { system->exit(); };

  // The user, on another thread: s, a drag around the person, Enter; then,
  // once the view has shown a few frames, a look at it and Esc.
  cv::Mat shown;
  auto user = std::async(std::launch::async, [&] {
    std::string select = window_id(ObjectTracking::SELECT_WINDOW);
    if (select.empty()) return std::string("no selection window");
    const cv::Rect person = TrackingScene::PERSON;
    xdotool("mousemove --sync --window " + select + " 320 240");
    xdotool("key s");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    xdotool("mousemove --sync --window " + select + " " + std::to_string(person.x - 6) + " " +
            std::to_string(person.y - 6));
    xdotool("mousedown 1");
    for (int step = 1; step <= 4; ++step) {
      xdotool("mousemove --sync --window " + select + " " + std::to_string(person.x - 6 + step * (person.width + 12) / 4) +
              " " + std::to_string(person.y - 6 + step * (person.height + 12) / 4));
    }
    xdotool("mouseup 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    xdotool("key Return");
    std::string view = window_id(VIEW_TITLE);
    if (view.empty()) return std::string("no view window");
    int start = scene->reads.load();
    for (int i = 0; i < 400 && scene->reads.load() < start + 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    shown = grab_window(std::stoul(view));
    xdotool("mousemove --sync --window " + view + " 320 240");
    xdotool("key Escape");
    return std::string();
  });

  ::testing::internal::CaptureStdout();
  {
    Corvane cx(scene, platform::window_backend(), [](const std::string&) -> ModulePtr { return nullptr; });
    setup_run_close(cx);
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(user.get(), "");
  EXPECT_FALSE(system->exit_flag.load()) << "Esc ended the engine";
  install_mode_controller(nullptr);
  install_system_driver(nullptr);

  ASSERT_EQ(shown.size(), cv::Size(640, 480));
  if (const char* path = std::getenv("CORVANE_TRACKING_SCREENSHOT")) cv::imwrite(path, shown);
  cv::Mat picture;
  cv::flip(shown, picture, 1);  // the view mirrors the picture
  const cv::Rect person = TrackingScene::PERSON;
  EXPECT_GT(share_of(picture(person), cv::Scalar(200, 0, 200)), 0.5) << "the person shows";
  cv::Rect around(person.x - 20, person.y - 20, person.width + 40, person.height + 40);
  EXPECT_GT(share_of(picture(around), cv::Scalar(255, 0, 0)), 0.01) << "the tracking box";
  // The ball rolls on: wherever it is now, no green is left right of the person.
  cv::Rect right_side(person.br().x + 40, 0, 640 - person.br().x - 40, 480);
  EXPECT_LT(share_of(picture(right_side), cv::Scalar(0, 220, 0)), 0.002) << "the ball is covered";
  EXPECT_LT(share_of(picture(right_side), cv::Scalar(40, 40, 40)), 0.97) << "by patches";
}

}  // namespace
}  // namespace corvane
