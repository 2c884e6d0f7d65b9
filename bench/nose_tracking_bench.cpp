// The nose-tracking mode with facial gestures, per camera frame at 640 x 480:
//  - BM_NoseModeFrame: the whole processing of one frame: the face landmark
//    module on the frame, every pose of the mode (nose tracking in the
//    joystick mode and four facial gestures), and the view's drawing of the
//    mirrored frame with the nose circle, arrows and gesture icons;
//  - BM_NoseModeLandmarks and BM_NoseModePosesAndView: its two parts;
//  - BM_NoseModeFrameToPointer: the time from a frame entering the processor
//    to the pointer event leaving the input layer (the desktop mouse driver
//    over the recording input backend; manual time).
// Frames are a face photograph on a grey canvas; the landmark models run on
// the CPU, so note the machine's load beside the figures.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "bench/stamping_input.h"
#include "data/poses/plugins/head_pose.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/modules/modules.h"
#include "lib/platform/fake_window.h"
#include "lib/processor.h"
#include "lib/view/view.h"
#include "tests/support/face_frames.h"

namespace corvane {
namespace {

using bench::BenchMouse;
using bench::NoKeys;
using bench::Clock;
using bench::StampingInput;

// The shipped configuration and mode, the shipped classifier, a fake window,
// and a processor and view built for the mode.
struct NoseMode {
  std::shared_ptr<StampingInput> input = std::make_shared<StampingInput>();
  std::shared_ptr<BenchMouse> mouse;
  std::unique_ptr<Processor> processor;
  std::unique_ptr<View> view;

  explicit NoseMode(bool mouse_waits = false) : mouse(std::make_shared<BenchMouse>(mouse_waits, input)) {
    std::filesystem::current_path(CORVANE_SOURCE_DIR);
    auto store = std::make_shared<Config>("data/config.json", "/nonexistent/config.local.json");
    store->load();
    install_config(store);
    prepare_person_model(*store);
    plugins::head_pose::HeadPose::set_view_width(std::nullopt);
    Json mode = read_json_file("data/modes/nose_tracking_facial.json");
    auto controller = std::make_shared<ModeController>("nose_tracking_facial", mode);
    install_drivers({{"flags", std::make_shared<Flags>()},
                     {"mode_controller", controller},
                     {"display", std::make_shared<Display>(1920, 1080)},
                     {"keyboard", std::make_shared<NoKeys>()},
                     {"mouse", mouse}});
    processor = std::make_unique<Processor>();
    view = make_view(std::make_shared<platform::FakeWindowBackend>());
    view->load_elements(*processor);
  }
  ~NoseMode() {
    processor->close();
    view->close();
    reset_drivers();
  }
  static cv::Mat rgb(const cv::Mat& bgr) {
    cv::Mat out;
    cv::cvtColor(bgr, out, cv::COLOR_BGR2RGB);
    return out;
  }
};

void BM_NoseModeFrame(benchmark::State& state) {
  NoseMode m;
  const cv::Mat frame = testing::face_frame({20, 0});
  for (auto _ : state) {
    People people = m.processor->process(NoseMode::rgb(frame), m.view.get());
    benchmark::DoNotOptimize(m.view->update(frame, people));
  }
}
BENCHMARK(BM_NoseModeFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_NoseModeLandmarks(benchmark::State& state) {
  NoseMode m;
  const cv::Mat frame = testing::face_frame({20, 0});
  for (auto _ : state) benchmark::DoNotOptimize(m.processor->process_modules(NoseMode::rgb(frame)));
}
BENCHMARK(BM_NoseModeLandmarks)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_NoseModePosesAndView(benchmark::State& state) {
  NoseMode m;
  const cv::Mat frame = testing::face_frame({20, 0});
  People people = m.processor->process_modules(NoseMode::rgb(frame));
  for (auto _ : state) {
    for (const auto& [key, person] : people)
      for (const auto& event : m.processor->events()) m.processor->execute_event(event, person, m.view.get());
    benchmark::DoNotOptimize(m.view->update(frame, people));
  }
}
BENCHMARK(BM_NoseModePosesAndView)->Unit(benchmark::kMillisecond)->MinTime(3.0)->Repetitions(5)->ReportAggregatesOnly(true);

// Frames arrive at the camera's rate (30 per second) and the mouse keeps its
// 0.1 s wait after each game-path move, as in use.
void BM_NoseModeFrameToPointer(benchmark::State& state) {
  NoseMode m(true);
  // The first frame centres the circle; then the nose rests outside the dead
  // zone, so every frame moves the pointer.
  const cv::Mat centre = testing::face_frame({0, 0}), aside = testing::face_frame({40, 0});
  for (int i = 0; i < 2; ++i) m.view->update(centre, m.processor->process(NoseMode::rgb(centre), m.view.get()));
  for (auto _ : state) {
    const cv::Mat rgb = NoseMode::rgb(aside);
    long long before;
    {
      std::lock_guard lock(m.input->mu);
      before = m.input->moves;
    }
    const auto start = Clock::now();
    People people = m.processor->process(rgb, m.view.get());
    const auto left = m.input->wait_after(before);
    state.SetIterationTime(std::chrono::duration<double>(left - start).count());
    m.view->update(aside, people);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(33));
  }
}
BENCHMARK(BM_NoseModeFrameToPointer)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace corvane
