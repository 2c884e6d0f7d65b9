// The shipped dictation mode end to end through the real speech module and
// recogniser: the real engine loop, speech controller, sub-modes and keyboard
// driver on a recording input backend; the audio is a WAV file spoken by
// espeak-ng and the recogniser is scripted by block. A command fires once
// although its phrase stays current for many frames; after "start dictation"
// the next utterance is typed corrected and capitalised with a line break;
// the microphone then stalls and shutdown still ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/system.h"
#include "lib/modules/speech/speech_module.h"
#include "lib/platform/input_recorder.h"
#include "support/engine_run.h"
#include "support/nose_tracking_fixture.h"
#include "support/speech.h"
#include "support/watchdog.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using platform::ScriptedRecogniser;

TEST(SpeechRecogniserEndToEnd, ACommandFiresOnceAndDictationIsTypedThenAStalledMicrophoneStillShutsDown) {
  EngineRun run(read_json_file(source_dir() / "data/modes/speech_dictation.json"),
                parse_json(R"({"speech": {"enabled": true, "backend": "vosk", "language": "english",
                               "speaker": {"model": "spk", "enabled": false}}})"));
  // The model folders the recogniser checks; the scripted recogniser reads neither.
  std::filesystem::create_directories(run.dir() / "data/ml_models/speech/english");
  std::filesystem::create_directories(run.dir() / "data/ml_models/speech/spk");

  auto recorder = std::make_shared<platform::InputRecorder>();
  run.classes.display = [] { return std::make_shared<Display>(1920, 1080); };
  run.classes.keyboard = [recorder] { return std::make_shared<WindowsKeyboard>(recorder); };
  run.classes.mouse = [] { return std::make_shared<GameMouse>(); };
  run.classes.system = [] { return std::make_shared<WindowsSystem>(); };
  auto window = std::dynamic_pointer_cast<platform::FakeWindowBackend>(run.window);

  auto recogniser = std::make_shared<ScriptedRecogniser>(std::map<std::size_t, ScriptedRecogniser::Result>{
      {0, {false, R"({"partial": "press"})"}},
      {1, {true, R"({"text": "press enter"})"}},
      {2, {true, R"({"text": "start dictation"})"}},
      {3, {true, R"({"text": "hello world"})"}},
  });
  const std::filesystem::path wav = std::filesystem::path(CORVANE_TEST_DATA) / "speech/dictation.wav";
  const std::size_t file_blocks = 6;  // 43,779 samples in blocks of 8000

  // Each block waits until what the one before should cause has been seen, as
  // a user waits for the engine; "press enter" stays the phrase for 20 frames.
  std::atomic<int> frames_at_enter{-1};
  std::atomic<int> enters_before_dictation{-1};
  auto enter_presses = [&] {
    int n = 0;
    for (const auto& input : recorder->inputs())
      if (input.type == platform::INPUT_KEYBOARD && input.ki.vk == platform::vk::RETURN &&
          !(input.ki.flags & platform::KEYEVENTF_KEYUP))
        ++n;
    return n;
  };
  auto ready = [&](std::size_t n) {
    switch (n) {
      case 2:
        if (enter_presses() == 0) return false;
        if (frames_at_enter.load() < 0) frames_at_enter.store(window->polls());
        return window->polls() >= frames_at_enter.load() + 20;
      case 3:
        if (!palu_controller().transcription_enabled()) return false;
        enters_before_dictation.store(enter_presses());
        return true;
      case 4:
        return recorder->typed_text().size() > 1;
      default:
        return true;
    }
  };
  std::shared_ptr<SpeechModule> speech;
  run.modules = [&](const std::string& name) -> ModulePtr {
    if (name != "speech") return Processor::default_module_factory(name);
    speech = std::make_shared<SpeechModule>([&] {
      PALU::Parts parts;
      parts.audio = [&] { return platform::open_wav_audio_input(wav, {ready, false}); };
      parts.recogniser = [&](const std::filesystem::path& model, int samplerate) {
        EXPECT_EQ(model, run.dir() / "data/ml_models/speech/english");
        EXPECT_EQ(samplerate, 22050);
        return std::make_unique<SharedRecogniser>(recogniser);
      };
      return std::make_unique<PALU>(parts);
    });
    return speech;
  };

  // Ends the engine once the file has been heard and a few frames more have passed.
  std::atomic<bool> finished{false};
  std::thread watcher([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int frames_at_end = -1;
    while (!finished.load() && std::chrono::steady_clock::now() < limit) {
      if (recogniser->blocks() >= file_blocks) {
        if (frames_at_end < 0) frames_at_end = window->polls();
        if (window->polls() >= frames_at_end + 5) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    system_driver().exit();
  });
  must_finish("the engine with a stalled microphone", [&] { run.run(std::make_shared<FaceFrameSource>(hold({0, 0}, 100000))); },
              std::chrono::seconds(60));
  finished.store(true);
  watcher.join();

  ASSERT_TRUE(speech) << "the mode loads the speech module";
  EXPECT_EQ(recogniser->blocks(), file_blocks) << "every block of the file, then nothing";
  EXPECT_EQ(enters_before_dictation.load(), 1) << "the command fired once";
  EXPECT_EQ(recorder->typed_text(), "\nHello world\n");
  EXPECT_TRUE(palu_controller().transcription_enabled());
  EXPECT_FALSE(speech->palu().is_running()) << "closed with the engine";
  EXPECT_TRUE(recorder->keys_down().empty());
}

}  // namespace
}  // namespace corvane
