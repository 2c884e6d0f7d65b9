// The hand gesture mode (data/modes/hand_gestures.json, the shipped
// configuration), per camera frame: the processor's pass over every pose of
// the mode for one person with two hands, each frame's hands new (their
// measures are computed afresh, as the hand module's hands are), with the
// landmark module replaced by the ready points; and the making of those hands
// alone, to subtract. Two frames: both hands pinching (the zoom acts) and one
// hand pointing (the swipe counts).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "bench/null_drivers.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/modules/modules.h"
#include "lib/processor.h"
#include "tests/support/hand_shapes.h"

namespace corvane {
namespace {

using bench::NoKeys;
using bench::NoMouse;

// One person with new hands of the given points on every call.
class ReadyHands : public Module {
 public:
  ReadyHands(PointMap left, PointMap right) : left_(std::move(left)), right_(std::move(right)) {}
  std::vector<PersonPtr> process(const cv::Mat&) override { return {make()}; }
  void close() override {}
  PersonPtr make() const {
    auto person = std::make_shared<Person>();
    person->set_hands(std::make_shared<Hands>(Hands::from_points(left_, right_)));
    return person;
  }

 private:
  PointMap left_, right_;
};

std::shared_ptr<ReadyHands> zooming() {
  return std::make_shared<ReadyHands>(testing::hand_points(testing::left_hand().at(0.35, 0.7).pinch("index")),
                                      testing::hand_points(testing::right_hand().at(0.65, 0.7).pinch("index")));
}

std::shared_ptr<ReadyHands> pointing() {
  testing::HandShape right = testing::right_hand().at(0.8, 0.7).fold({"ring", "pinky"});
  return std::make_shared<ReadyHands>(PointMap{}, testing::hand_points(right));
}

struct HandMode {
  std::unique_ptr<Processor> processor;

  explicit HandMode(std::shared_ptr<ReadyHands> hands) {
    std::filesystem::current_path(CORVANE_SOURCE_DIR);
    auto store = std::make_shared<Config>("data/config.json", "/nonexistent/config.local.json");
    store->load();
    install_config(store);
    prepare_person_model(*store);
    // Loaded as the engine loads it, so the mode's "hand" reaches the poses.
    store->set("mode", "hand_gestures");
    auto controller = std::make_shared<ModeController>();
    install_drivers({{"flags", std::make_shared<Flags>()},
                     {"mode_controller", controller},
                     {"display", std::make_shared<Display>(1920, 1080)},
                     {"keyboard", std::make_shared<NoKeys>()},
                     {"mouse", std::make_shared<NoMouse>()}});
    processor = std::make_unique<Processor>([hands](const std::string&) -> ModulePtr { return hands; });
  }
  ~HandMode() {
    processor->close();
    reset_drivers();
  }
};

void run_frames(benchmark::State& state, std::shared_ptr<ReadyHands> hands) {
  HandMode m(hands);
  const cv::Mat image(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  for (auto _ : state) benchmark::DoNotOptimize(m.processor->process(image, nullptr));
}

void BM_HandModeZoomFrame(benchmark::State& state) { run_frames(state, zooming()); }
BENCHMARK(BM_HandModeZoomFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_HandModePointingFrame(benchmark::State& state) { run_frames(state, pointing()); }
BENCHMARK(BM_HandModePointingFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_HandModeHandsAlone(benchmark::State& state) {
  auto hands = zooming();
  for (auto _ : state) benchmark::DoNotOptimize(hands->make());
}
BENCHMARK(BM_HandModeHandsAlone)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace corvane
