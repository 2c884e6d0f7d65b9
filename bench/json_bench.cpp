// How reading, merging and comparing JSON objects scale with their number of
// keys. Each benchmark times an object of N keys and one of 4N in turn and
// reports the ratio of their times ("ratio_4n"): about 4 when the work is
// linear, about 16 when it is quadratic. A mode file of many keys is read on
// the frame loop (R reloads it), so only linear work keeps the view answering.

#include <benchmark/benchmark.h>

#include <chrono>

#include "lib/common/json.h"
#include "lib/config.h"

namespace corvane {
namespace {

// {"k<first>": <first>, ...} up to k<last> (either way round), and, with
// `repeats`, every tenth key again at the end. Built as text: assigning keys
// one by one to an ordered object would itself take quadratic time.
std::string object_text(int first, int last, bool repeats = false) {
  std::string text = "{";
  const int step = first <= last ? 1 : -1;
  for (int i = first; i != last + step; i += step) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  if (repeats) {
    for (int i = first; i != last + step; i += 10 * step) text += "\"k" + std::to_string(i) + "\": -1, ";
  }
  return text + "\"end\": 0}";
}

// Times `work(n)` and `work(4n)` once each per iteration; the benchmark's own
// time is their sum.
template <class Work>
void time_both(benchmark::State& state, Work&& work) {
  const int n = static_cast<int>(state.range(0));
  double small = 0, large = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    work(0);
    auto t1 = std::chrono::steady_clock::now();
    work(1);
    auto t2 = std::chrono::steady_clock::now();
    small += std::chrono::duration<double>(t1 - t0).count();
    large += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio_4n"] = small > 0 ? large / small : 0;
  state.counters["ms_4n"] = benchmark::Counter(large * 1e3 / static_cast<double>(state.iterations()));
  state.SetLabel(std::to_string(n) + " and " + std::to_string(4 * n) + " keys");
}

void BM_ParseObjectScaling(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string texts[] = {object_text(0, n - 1, true), object_text(0, 4 * n - 1, true)};
  time_both(state, [&](int which) { benchmark::DoNotOptimize(parse_json(texts[which])); });
}
BENCHMARK(BM_ParseObjectScaling)->Arg(20000)->Unit(benchmark::kMillisecond);

// A mode's settings merged over a configuration of as many keys, half of them new.
void BM_DeepMergeScaling(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Json bases[2], locals[2];
  for (int which = 0; which < 2; ++which) {
    const int keys = which == 0 ? n : 4 * n;
    bases[which] = parse_json(object_text(0, keys - 1));
    locals[which] = parse_json(object_text(keys / 2, keys + keys / 2 - 1));
  }
  time_both(state, [&](int which) {
    Json base = bases[which];
    Config::deep_merge(base, locals[which]);
    benchmark::DoNotOptimize(base);
  });
}
BENCHMARK(BM_DeepMergeScaling)->Arg(20000)->Unit(benchmark::kMillisecond);

// Two objects of the same keys in opposite orders.
void BM_DeepEqualScaling(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Json forward[2], backward[2];
  for (int which = 0; which < 2; ++which) {
    const int keys = which == 0 ? n : 4 * n;
    forward[which] = parse_json(object_text(0, keys - 1));
    backward[which] = parse_json(object_text(keys - 1, 0));
  }
  time_both(state, [&](int which) { benchmark::DoNotOptimize(deep_equal(forward[which], backward[which])); });
}
BENCHMARK(BM_DeepEqualScaling)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane
