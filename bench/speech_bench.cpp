// Cost of the phrase transformation on a 20-word phrase with 200 phrase
// patterns and 1,000 word corrections enabled (target: median <= 1 ms), with
// and without the digits sub-mode, and of the rebuild that enabling the
// sub-mode makes (every pattern compiled).
#include <benchmark/benchmark.h>

#include "data/speech_submodes/plugins/digits.h"
#include "lib/drivers/palu_controller.h"
#include "lib/modules/speech/palu.h"

namespace corvane {
namespace {

// A file sub-mode with 200 patterns (two-word phrases, a quarter with a
// group) and 1,000 word corrections.
JsonSubmodePtr large_submode() {
  Json single = Json::object(), multiple = Json::object();
  for (int i = 0; i < 1000; ++i) single["word" + std::to_string(i)] = "w" + std::to_string(i);
  for (int i = 0; i < 200; ++i) {
    if (i % 4 == 0) {
      multiple["say (\\w+) " + std::to_string(i)] = "\\1-" + std::to_string(i);
    } else {
      multiple["phrase " + std::to_string(i)] = "p" + std::to_string(i);
    }
  }
  return std::make_shared<JsonSubmode>(single, multiple);
}

const std::string PHRASE =
    "so i think word7 and word512 make phrase 13 with twenty one apples phrase 199 then say this 8 word999";

void BM_TransformPhrase(benchmark::State& state) {
  PaluController palu;
  std::vector<std::string> enabled = {"large"};
  if (state.range(0) != 0) enabled.push_back("digits");
  palu.load_submodes({{"large", large_submode()}}, {{"digits", std::make_shared<submodes::DigitsSubmode>()}}, enabled);
  const auto tables = palu.tables();
  for (auto _ : state) benchmark::DoNotOptimize(transform_phrase(PHRASE, *tables));
}
BENCHMARK(BM_TransformPhrase)->Arg(0)->Arg(1)->ArgName("digits")->Unit(benchmark::kMicrosecond);

void BM_EnableLargeSubmode(benchmark::State& state) {
  PaluController palu;
  palu.load_submodes({{"large", large_submode()}}, {}, {});
  for (auto _ : state) {
    palu.enable_submodes({"large"});
    palu.disable_submodes({"large"});
  }
}
BENCHMARK(BM_EnableLargeSubmode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
