// The kiosk hand mouse per camera frame, with the input driver doing nothing:
//  - BM_KioskAction: the pose's action on one hand (target, step check, the
//    median of 10 distances, the feed's landmark line, the pinch machine);
//  - BM_KioskLandmarkText: the landmark line alone.
#include <benchmark/benchmark.h>

#include "bench/null_drivers.h"
#include "data/poses/plugins/kiosk.h"
#include "lib/drivers/hub.h"
#include "tests/support/hand_shapes.h"

namespace corvane {
namespace {

using plugins::kiosk::HandMouse;

using bench::NoMouse;

PersonPtr open_hand() { return testing::person_with_right(testing::right_hand().at(0.5, 0.6)); }

void BM_KioskAction(benchmark::State& state) {
  install_drivers({{"display", std::make_shared<Display>(1920, 1080)}, {"mouse", std::make_shared<NoMouse>()}});
  HandMouse::Seams seams;
  seams.print = [](const std::string&) {};
  auto pose = std::make_shared<HandMouse>(Side::RIGHT, plugins::kiosk::KioskSettings{}, seams);
  const PersonPtr person = open_hand();
  for (auto _ : state) pose->action(person, nullptr);
  reset_drivers();
}
BENCHMARK(BM_KioskAction)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_KioskLandmarkText(benchmark::State& state) {
  const PersonPtr person = open_hand();
  const Hand& hand = *(*person->hands())[Side::RIGHT];
  for (auto _ : state) benchmark::DoNotOptimize(plugins::kiosk::landmark_text(hand));
}
BENCHMARK(BM_KioskLandmarkText)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace corvane
