// The engine's frame loop with object tracking on: the selection before the
// camera, no capture thread, the masked frame to the processor and the view,
// and keys taken by the tracker's own wait handled as the view's.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "lib/drivers/hub.h"
#include "lib/engine.h"
#include "lib/object_tracking/object_tracking.h"
#include "lib/platform/fake_window.h"
#include "support/engine_run.h"
#include "support/fake_events.h"
#include "support/scoped_config.h"
#include "support/scoped_cwd.h"
#include "support/tracking_scene.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Keeps the last picture the processor gave it.
struct RecordingModule : Module {
  std::vector<PersonPtr> process(const cv::Mat& image) override {
    std::lock_guard<std::mutex> lock(mu);
    last = image.clone();
    ++frames;
    return {};
  }
  void close() override {}
  std::mutex mu;
  cv::Mat last;
  int frames = 0;
};

Json tracking_settings(bool on) {
  Json settings = engine_settings();
  settings["object_tracking"] = on;
  return settings;
}

struct TrackingLoop : ::testing::Test {
  explicit TrackingLoop(bool on = true) : settings(tracking_settings(on)) {
    write_tiny_darknet(settings.dir() / "data/yolo");
    install_mode_controller(controller);
    install_system_driver(system);
    // A pose that needs a landmark module, so the processor analyses every frame.
    controller->content.poses = {std::make_shared<FakeEvent>(std::vector<std::string>{"hands"})};
    // However a script goes wrong, the run ends.
    scene->last_frame = 60;
    scene->on_end = [this] { system->exit(); };
  }
  ~TrackingLoop() override {
    cx.reset();  // while its mode controller is still in place
    install_mode_controller(nullptr);
    install_system_driver(nullptr);
  }

  std::unique_ptr<Corvane> build() {
    return std::make_unique<Corvane>(scene, window, [this](const std::string&) -> ModulePtr { return module; });
  }
  // s, a drag around the person, Enter.
  void script_selection() {
    const std::string name = ObjectTracking::SELECT_WINDOW;
    const cv::Rect person = TrackingScene::PERSON;
    window->script_keys({115});
    window->script_mouse(name, platform::LBUTTON_DOWN, person.x - 5, person.y - 5, platform::FLAG_LBUTTON);
    window->script_mouse(name, platform::MOUSE_MOVE, person.br().x + 5, person.br().y + 5, platform::FLAG_LBUTTON);
    window->script_mouse(name, platform::LBUTTON_UP, person.br().x + 5, person.br().y + 5);
    window->script_keys({13});
  }
  // Builds the engine, selects the person (with tracking on), runs the loop
  // with `keys` until it ends. The engine stays for the test to inspect.
  void run(const std::vector<int>& keys) {
    ::testing::internal::CaptureStdout();
    cx = build();
    if (cx->object_tracker() != nullptr) script_selection();
    window->script_keys(keys);  // after the selection's
    setup_run_close(*cx);
    output = ::testing::internal::GetCapturedStdout();
  }

  ScopedConfig settings;
  ScopedCwd cwd{settings.dir().path()};
  std::shared_ptr<TrackingSceneSource> scene = std::make_shared<TrackingSceneSource>();
  std::shared_ptr<platform::FakeWindowBackend> window = std::make_shared<platform::FakeWindowBackend>();
  std::shared_ptr<TestModeController> controller = std::make_shared<TestModeController>();
  std::shared_ptr<RecordingSystem> system = std::make_shared<RecordingSystem>();
  std::shared_ptr<RecordingModule> module = std::make_shared<RecordingModule>();
  std::unique_ptr<Corvane> cx;
  std::string output;
};

struct TrackingOff : TrackingLoop {
  TrackingOff() : TrackingLoop(false) {}
};

// Share of the pixels of `area` that have exactly `colour`.
double share_of(const cv::Mat& area, const cv::Scalar& colour) {
  cv::Mat mask;
  cv::inRange(area, colour, colour, mask);
  return static_cast<double>(cv::countNonZero(mask)) / static_cast<double>(area.total());
}

TEST_F(TrackingLoop, TheProcessorAndTheViewGetTheMaskedFrameAndEscInTheTrackersWaitEndsTheEngine) {
  // Polls after the selection: each frame the tracker's 30 ms wait, then the
  // view's. The fifth, the tracker's wait of the third frame, takes Esc.
  run({-1, -1, -1, -1, 27});

  EXPECT_EQ(window->state(View::WINDOW_NAME).frames_shown, 3) << "the key was not lost";
  EXPECT_EQ(window->destroyed().front(), ObjectTracking::SELECT_WINDOW);
  EXPECT_EQ(scene->opened, (std::vector<int>{0, 0})) << "the selection's camera 0, then the engine's camera";
  // Without a capture thread every read is the selection's one, the camera's
  // start-up check or a frame the loop processed.
  EXPECT_EQ(scene->reads.load(), 1 + 1 + 3);

  cv::Mat shown = window->state(View::WINDOW_NAME).last_frame;
  cv::Mat unmirrored, analysed;
  cv::flip(shown, unmirrored, 1);
  {
    std::lock_guard<std::mutex> lock(module->mu);
    ASSERT_EQ(module->frames, 3);
    cv::cvtColor(module->last, analysed, cv::COLOR_RGB2BGR);
  }
  EXPECT_EQ(cv::norm(unmirrored, analysed, cv::NORM_INF), 0.0) << "the processor and the view see the same picture";

  // The engine's camera filmed frames 1 to 3 after its start-up check read frame 0.
  const cv::Rect ball = TrackingScene::ball(3) & cv::Rect(0, 0, TrackingScene::WIDTH, TrackingScene::HEIGHT);
  EXPECT_GT(share_of(TrackingScene::frame(3)(ball), cv::Scalar(0, 220, 0)), 0.99);
  EXPECT_LT(share_of(analysed(ball), cv::Scalar(0, 220, 0)), 0.1) << "the ball is covered";
  EXPECT_GT(share_of(analysed(TrackingScene::PERSON), cv::Scalar(200, 0, 200)), 0.5) << "the person shows";
  cv::Rect around_person(TrackingScene::PERSON.x - 20, TrackingScene::PERSON.y - 20, TrackingScene::PERSON.width + 40,
                         TrackingScene::PERSON.height + 40);
  EXPECT_GT(share_of(analysed(around_person), cv::Scalar(255, 0, 0)), 0.01) << "the tracking box";
  const cv::Rect track = *cx->object_tracker()->track_window();
  EXPECT_LT(cv::norm(cv::Point2d((track.tl() + track.br()) / 2) -
                     cv::Point2d((TrackingScene::PERSON.tl() + TrackingScene::PERSON.br()) / 2)),
            10.0)
      << "the tracked window stays on the person";
}

TEST_F(TrackingLoop, KeysTakenByTheTrackersWaitAreTheViewsKeys) {
  struct Case {
    int key;
    int frames;  // shown before the loop ended
    std::vector<int> opened;
  };
  // The key comes in the tracker's wait of the first frame. A digit switches
  // the camera and the run goes on until the film's 60th read: the
  // selection's, the start-up checks of cameras 0 and 1, and 57 frames.
  const std::vector<Case> cases = {{3, 1, {0, 0}}, {17, 1, {0, 0}}, {'1', 57, {0, 0, 1}}};
  for (const Case& c : cases) {
    scene = std::make_shared<TrackingSceneSource>();
    scene->last_frame = 60;
    scene->cameras = 2;
    scene->on_end = [this] { system->exit(); };
    window = std::make_shared<platform::FakeWindowBackend>();
    run({c.key});
    EXPECT_EQ(window->state(View::WINDOW_NAME).frames_shown, c.frames) << c.key;
    EXPECT_EQ(scene->opened, c.opened) << c.key;
  }
}

TEST_F(TrackingLoop, NeverDrawsOnTheCamerasOwnErrorPicture) {
  // The camera gives the selection's picture and its start-up check, then no
  // more: every frame is the camera's error picture, black like the hue of red.
  scene->stop_after = 2;
  ::testing::internal::CaptureStdout();
  cx = build();
  script_selection();
  window->script_keys({-1, -1, -1, -1, 27});
  cx->setup();
  const cv::Mat error_frame = cx->camera().error_frame().clone();
  cv::Mat red = cv::Mat::zeros(180, 1, CV_32F);
  red.at<float>(0) = 255;
  cx->object_tracker()->set_target(red, {200, 150, 200, 150});
  cx->run();
  cx->close();
  ::testing::internal::GetCapturedStdout();
  EXPECT_GT(share_of(window->state(View::WINDOW_NAME).last_frame, cv::Scalar(255, 0, 0)), 0.001)
      << "the shown frames carry the tracked outline";
  EXPECT_EQ(cv::norm(cx->camera().error_frame(), error_frame, cv::NORM_INF), 0.0) << "the camera's own picture";
}

TEST_F(TrackingLoop, MissingDetectorFilesStopTheEngineBeforeItStarts) {
  std::filesystem::remove(settings.dir() / "data/yolo/yolov4-tiny.weights");
  ::testing::internal::CaptureStdout();
  try {
    build();
    ADD_FAILURE() << "the engine was built";
  } catch (const FileNotFoundError& e) {
    EXPECT_NE(std::string(e.what()).find("'data/yolo/yolov4-tiny.weights'"), std::string::npos) << e.what();
  }
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(controller->view, nullptr) << "no pointer to the view that went with the half-built engine";
  EXPECT_EQ(controller->processor, nullptr);
  EXPECT_TRUE(scene->opened.empty());
}

TEST_F(TrackingOff, NoDetectorFileIsRead) {
  std::filesystem::remove_all(settings.dir() / "data/yolo");
  scene->last_frame = 5000;  // the capture thread reads ahead as fast as it can
  run({-1, -1, 27});
  EXPECT_EQ(cx->object_tracker(), nullptr);
  EXPECT_FALSE(window->exists(ObjectTracking::SELECT_WINDOW));
  EXPECT_GT(window->state(View::WINDOW_NAME).frames_shown, 0);
  EXPECT_EQ(scene->opened, std::vector<int>{0});
}

}  // namespace
}  // namespace corvane
