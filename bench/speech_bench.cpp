// Cost of the phrase transformation on a 20-word phrase with 200 phrase
// patterns and 1,000 word corrections enabled (target: median <= 1 ms), with
// and without the digits sub-mode, and of the rebuild that enabling the
// sub-mode makes (every pattern compiled). And the recogniser thread's work
// for one block without the speech library (target: median <= 0.2 ms).
#include <benchmark/benchmark.h>

#include "data/speech_submodes/plugins/digits.h"
#include "lib/drivers/palu_controller.h"
#include "lib/modules/speech/palu.h"
#include "support/scoped_config.h"
#include "support/speech.h"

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

// The same result for every block, as a recogniser that costs nothing.
class FixedRecogniser : public platform::SpeechRecogniser {
 public:
  FixedRecogniser(bool final, std::string json) : final_(final), json_(std::move(json)) {}
  bool accept(const char*, std::size_t) override { return final_; }
  std::string result() override { return json_; }
  std::string partial_result() override { return json_; }
  void attach_speaker_model(const std::filesystem::path&) override {}

 private:
  bool final_;
  std::string json_;
};

// One block of 8000 samples queued by the audio callback and taken through
// one step: result read, rules, and for a final phrase while transcribing the
// transformation and a typing call (that types nothing).
void BM_RecogniserBlock(benchmark::State& state) {
  const bool final = state.range(0) != 0;
  testing::ScopedConfig settings(testing::SpeechFolders::settings());
  testing::SpeechFolders folders;
  PaluController controller;
  controller.load_submodes({{"large", large_submode()}}, {}, {"large"});
  controller.start_transcription();
  for (int i = 0; i < 50; ++i) controller.phrases_to_ignore.add("command " + std::to_string(i));
  auto recogniser = std::make_shared<FixedRecogniser>(
      final, final ? Json{{"text", PHRASE}}.dump() : Json{{"partial", "so i think word7 and"}}.dump());
  std::size_t typed = 0;
  PALU palu(testing::scripted_parts(folders, controller, std::make_shared<testing::AudioLog>(), recogniser,
                                    [&](const std::string& text) { typed += text.size(); }));
  std::vector<std::int16_t> block(PALU::BLOCK_FRAMES, 3);
  for (auto _ : state) {
    palu.on_block(block.data(), block.size(), 0);
    palu.perform_action();
  }
  benchmark::DoNotOptimize(typed);
}
BENCHMARK(BM_RecogniserBlock)->Arg(0)->Arg(1)->ArgName("final")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane
