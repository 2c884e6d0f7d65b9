// The hand mouse for games (its shipped example mode), detection excluded: a
// scripted hand module hands the processor the same hand landmarks a camera
// frame would give, and the desktop mouse sends the game-path move to the
// recording input layer.
//  - BM_HandMouseLandmarksToPointer: the time from the landmarks reaching the
//    processor (the frame entering it) to the pointer event leaving the input
//    layer, frames spaced so that each finds the pose's previous move done with
//    its 0.1 s wait (manual time);
//  - BM_HandMouseFrame: the whole per-frame cost of the mode: the processor's
//    pass (the pose's check, its decision and the move queued) and the view's
//    drawing of the box and the dot, back to back without the wait.
// Note the machine's load beside the figures.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "bench/stamping_input.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/drivers/palu_controller.h"
#include "lib/modules/modules.h"
#include "lib/platform/fake_window.h"
#include "lib/processor.h"
#include "lib/view/view.h"
#include "tests/support/grid_hands.h"

namespace corvane {
namespace {

using bench::BenchMouse;
using bench::NoKeys;
using bench::Clock;
using bench::StampingInput;

// Finds the right hand with its palm at `palm` on every frame.
class ScriptedHand : public Module {
 public:
  std::vector<PersonPtr> process(const cv::Mat&) override {
    return {testing::person_with_grid_hand(Side::RIGHT, {.palm = {palm.load(), 0.75}})};
  }
  void close() override {}
  std::atomic<double> palm{0.75};
};

struct HandMouseMode {
  std::shared_ptr<StampingInput> input = std::make_shared<StampingInput>();
  std::shared_ptr<BenchMouse> mouse;
  std::shared_ptr<ScriptedHand> hand = std::make_shared<ScriptedHand>();
  std::unique_ptr<Processor> processor;
  std::unique_ptr<View> view;

  explicit HandMouseMode(bool mouse_waits) : mouse(std::make_shared<BenchMouse>(mouse_waits, input)) {
    std::filesystem::current_path(CORVANE_SOURCE_DIR);
    auto store = std::make_shared<Config>("data/config.json", "/nonexistent/config.local.json");
    store->load();
    store->set("speech/enabled", false);
    store->set("mode", "hand_mouse_gaming");
    install_config(store);
    prepare_person_model(*store);
    install_drivers({{"flags", std::make_shared<Flags>()},
                     {"palu_controller", std::make_shared<PaluController>()},
                     {"display", std::make_shared<Display>(1920, 1080)},
                     {"keyboard", std::make_shared<NoKeys>()},
                     {"mouse", mouse}});
    auto controller = std::make_shared<ModeController>();  // reads the shipped mode file
    install_mode_controller(controller);
    processor = std::make_unique<Processor>([this](const std::string&) -> ModulePtr { return hand; });
    controller->processor = processor.get();
    view = make_view(std::make_shared<platform::FakeWindowBackend>());
    view->load_elements(*processor);
  }
  ~HandMouseMode() {
    processor->close();
    view->close();
    reset_drivers();
  }
};

const cv::Mat& frame() {
  static const cv::Mat f(480, 640, CV_8UC3, cv::Scalar::all(128));
  return f;
}

void BM_HandMouseLandmarksToPointer(benchmark::State& state) {
  HandMouseMode m(true);
  // The One Euro filter starts at 0 when the pose is built: a second later its
  // first output lies near the palm, not at the screen's corner, where the
  // game path's fail-safe would refuse every later move.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  m.view->update(frame(), m.processor->process(frame(), m.view.get()));  // the box is drawn once
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  int i = 0;
  for (auto _ : state) {
    m.hand->palm = 0.6 + 0.01 * (i++ % 30);  // a moving palm: every frame has a new target
    const long long before = m.input->count();
    const auto start = Clock::now();
    People people = m.processor->process(frame(), m.view.get());
    const std::optional<Clock::time_point> left = m.input->wait_after(before, std::chrono::seconds(2));
    if (!left) {
      state.SkipWithError("no pointer event left the input layer");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*left - start).count());
    m.view->update(frame(), people);
    // The move's own 0.1 s wait ends before the next frame.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(115));
  }
}
BENCHMARK(BM_HandMouseLandmarksToPointer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_HandMouseFrame(benchmark::State& state) {
  HandMouseMode m(false);
  int i = 0;
  for (auto _ : state) {
    m.hand->palm = 0.6 + 0.01 * (i++ % 30);
    People people = m.processor->process(frame(), m.view.get());
    benchmark::DoNotOptimize(m.view->update(frame(), people));
  }
}
BENCHMARK(BM_HandMouseFrame)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace corvane
