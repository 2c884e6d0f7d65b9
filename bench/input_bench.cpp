// The cost of input injection: a smoothed cursor placement (once per camera
// frame in the tracking modes) and typing a phrase (speech transcription), on
// the recorder and, where a display opens, through XTest.

#include <benchmark/benchmark.h>

#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/platform/input_recorder.h"
#include "lib/platform/input_x11.h"

namespace corvane {
namespace {

const std::string PHRASE = "Hello there, this is a short phrase.";  // layout keys and characters
const std::string ACCENTED = "Grüße aus Köln, ça va?";              // characters off the layout

std::shared_ptr<platform::InputBackend> backend(bool x11) {
  if (!x11) return std::make_shared<platform::InputRecorder>();
  return platform::X11InputBackend::open();
}

void BM_MoveToSmoothed(benchmark::State& state) {
  auto input = backend(state.range(0) != 0);
  if (!input) return state.SkipWithError("no X display");
  WindowsMouse mouse(0.2, input);
  int i = 0;
  for (auto _ : state) {
    mouse.move_to(500 + (i % 40) * 3, 400 + (i % 30) * 2, true);
    ++i;
  }
}
BENCHMARK(BM_MoveToSmoothed)->Arg(0)->Arg(1)->ArgName("x11");

void BM_Typewrite(benchmark::State& state) {
  auto input = backend(state.range(0) != 0);
  if (!input) return state.SkipWithError("no X display");
  const std::string& text = state.range(1) != 0 ? ACCENTED : PHRASE;
  WindowsKeyboard keyboard(input);
  for (auto _ : state) {
    keyboard.typewrite(text);
    if (auto* rec = dynamic_cast<platform::InputRecorder*>(input.get())) rec->clear();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Typewrite)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"x11", "accented"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
