// The walking gesture's per-frame cost: one whole body classified against
// the sample poses (embedding, a weighted distance per sample, the sort, the
// vote) and the smoothing of the votes. The shipped starter set, and the same
// rows repeated to the size of a set users record themselves (two classes of
// 100 rows).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "data/gestures/plugins/walking/classifier.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace corvane::plugins::walking;

const fs::path SHIPPED = fs::path(CORVANE_TEST_DATA) / "../../data/ml_models/body";

// A body models folder whose classes hold the shipped rows repeated to `rows` each.
fs::path repeated_set(int rows) {
  const fs::path dir = fs::temp_directory_path() / ("corvane_walking_bench_" + std::to_string(rows));
  fs::create_directories(dir / "no_equipment");
  for (const char* file : {"idle.csv", "walking.csv"}) {
    std::vector<std::string> lines;
    std::ifstream in(SHIPPED / "no_equipment" / file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::ofstream out(dir / "no_equipment" / file);
    for (int i = 0; i < rows; ++i) out << lines[i % lines.size()] << '\n';
  }
  return dir;
}

void BM_WalkingClassifyAndSmooth(benchmark::State& state) {
  const fs::path folder = state.range(0) == 0 ? SHIPPED : repeated_set(static_cast<int>(state.range(0)));
  const PoseClassification classification(folder);
  EMASmoothing smoothing;
  BodyArray body;
  const PoseSample& shown = classification.samples().back();
  for (int i = 0; i < BODY_POINTS; ++i) body[i] = cv::Point3d(shown.landmarks[i].x, shown.landmarks[i].y, shown.landmarks[i].z);
  for (auto _ : state) {
    std::set<std::string> used = {"idle", "walking"};
    benchmark::DoNotOptimize(smoothing(*classification(body, &used)));
  }
  state.counters["samples"] = static_cast<double>(classification.samples().size());
  if (state.range(0) != 0) fs::remove_all(folder);
}
BENCHMARK(BM_WalkingClassifyAndSmooth)->Arg(0)->Arg(100);

}  // namespace
}  // namespace corvane
