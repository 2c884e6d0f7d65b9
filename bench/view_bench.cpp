// What the view adds to every frame: compositing a button skin, and the whole
// pipeline (mirror, elements, landmarks, show, poll) on the scripted backend.
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>

#include "lib/config.h"
#include "lib/modules/body/body_module.h"
#include "lib/modules/hands/hands_module.h"
#include "lib/platform/fake_window.h"
#include "lib/view/elements/fps.h"
#include "lib/view/elements/nose_circle.h"
#include "lib/view/elements/utils.h"
#include "lib/view/gui/button.h"
#include "lib/view/view.h"

namespace {

using namespace corvane;

// The path is built from CORVANE_SOURCE_DIR, so loading does not depend on the working directory.
// IMREAD_UNCHANGED keeps an alpha channel if the PNG has one; the default flag would drop it
// before the blend.
cv::Mat skin() {
  cv::Mat raw = cv::imread(std::string(CORVANE_SOURCE_DIR) + "/data/assets/common/default_trigger.png", cv::IMREAD_UNCHANGED);
  return utils::change_opacity(utils::resize(raw, 80, true), 1.0);
}

void BM_OverlayButtonSkin(benchmark::State& state) {
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
  // Decoded and scaled once, ahead of the loop, so the timing covers the blend alone.
  cv::Mat look = skin();
  for (auto _ : state) {
    // The frame is not reset between iterations, so each blend after the first lands on the
    // previous result.
    utils::overlay_image(frame, look, 300, 200);
    benchmark::DoNotOptimize(frame.data);
  }
}
BENCHMARK(BM_OverlayButtonSkin);

void BM_PressedLook(benchmark::State& state) {
  cv::Mat look = skin();
  // The variant is built anew from the unpressed skin each time, so effects do not pile up.
  for (auto _ : state) benchmark::DoNotOptimize(utils::create_triggered_variant(look).data);
}
BENCHMARK(BM_PressedLook);

// The joystick nose marker on a 640 x 480 frame: two half-transparent circles
// and the nose crosshair.
void BM_NoseCircle(benchmark::State& state) {
  NoseCircleElement circle(cv::Scalar(255, 0, 0), cv::Scalar(0, 255, 0), cv::Scalar(0, 0, 255),
                           cv::Scalar(0, 255, 255));
  // Box and point are set once before the loop; only the drawing from that stored state is timed.
  circle.update_nose_box({0.06, 0.06}, cv::Point2d(0.5, 0.5));
  circle.update_nose_point(cv::Point2d(0.52, 0.5));
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
  for (auto _ : state) {
    circle.update(frame);
    benchmark::DoNotOptimize(frame.data);
  }
}
BENCHMARK(BM_NoseCircle)->Unit(benchmark::kMicrosecond);

// 640 x 480 frame, frame rate, five buttons, one body and one hand drawn.
void BM_ViewUpdate(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "corvane-view-bench";
  std::filesystem::create_directories(dir);
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before load() runs.
  std::ofstream(dir / "config.json") << R"({"view": {"width": 640, "height": 480, "draw_landmarks": true}})";
  auto store = std::make_shared<Config>((dir / "config.json").string(), (dir / "config.local.json").string());
  store->load();
  // Installed before the View and its elements are constructed, so the settings are in place for
  // their constructors.
  install_config(store);
  auto old_cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, hence the saved copy that is put back
  // after the run.
  std::filesystem::current_path(CORVANE_SOURCE_DIR);
  {
    // The inner scope destroys the view and elements before the directory, config and temporary
    // files they ran with are replaced or removed.
    View view(false, std::make_shared<platform::FakeWindowBackend>());
    std::vector<ViewElementPtr> elements = {std::make_shared<FPSElement>()};
    for (int i = 0; i < 5; ++i) {
      ButtonElement::Options o;
      // Centres or corners alike, the x values run 60, 170, 280, 390, 500, all inside the
      // 640-pixel width.
      o.pos = {60 + 110 * i, 420};
      elements.push_back(std::make_shared<ButtonElement>(o));
    }
    view.set_elements(elements);
    auto person = std::make_shared<Person>();
    PointMap body, hand;
    // Points are spread by landmark index so that they do not coincide. Body values are in the
    // hundreds, hand values near 0.5: index 10 gives (270, 190) here and (0.6, 0.4) for the hand.
    for (const auto& [i, name] : BODY_LABEL_MAP) body.emplace_back(name, Point(200 + 7 * i, 100 + 9 * i, 0));
    for (const auto& [i, name] : HAND_LABEL_MAP) hand.emplace_back(name, Point(0.5 + 0.01 * i, 0.5 - 0.01 * i, 0));
    person->set_body(std::make_shared<Body>(body));
    person->set_hands(std::make_shared<Hands>(Hands::from_points(std::nullopt, hand)));
    People people = {{0, person}};
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
    for (auto _ : state) benchmark::DoNotOptimize(view.update(frame, people));
    view.close();
  }
  std::filesystem::current_path(old_cwd);
  // A default config takes over, so benchmarks run later in this process do not inherit the
  // settings above.
  install_config(std::make_shared<Config>());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ViewUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
