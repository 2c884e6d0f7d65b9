#pragma once
// The shipped dictation mode run end to end through the real speech module
// and recogniser: the real engine loop, speech controller and keyboard
// driver; the audio is tests/fixtures/speech/dictation.wav (six blocks) and
// the recogniser is scripted by block:
//   0 partial "press", 1 final "press enter", 2 final "start dictation",
//   3 final "hello world", 4 and 5 nothing said.
// Each block waits until the one before has taken effect, as a user waits
// for the engine: "press enter" stays the phrase for 20 frames after
// `command_fired` says so; "hello world" waits for transcription to be on.
// After the file the microphone stalls; the engine is ended a few frames
// after the last block, and its shutdown must still finish (bounded).

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/system.h"
#include "lib/modules/speech/speech_module.h"
#include "support/engine_run.h"
#include "support/pose_fixture.h"
#include "support/speech.h"
#include "support/watchdog.h"

namespace corvane::testing {

struct DictationRun {
  static constexpr std::size_t FILE_BLOCKS = 6;  // 43,779 samples in blocks of 8000

  // `keyboard` makes the hub's keyboard; `command_fired` tells when "press enter" took effect.
  DictationRun(std::function<std::shared_ptr<WindowsKeyboard>()> keyboard, std::function<bool()> command_fired)
      : run(read_json_file(source_dir() / "data/modes/speech_dictation.json"),
            parse_json(R"({"speech": {"enabled": true, "backend": "vosk", "language": "english",
                           "speaker": {"model": "spk", "enabled": false}}})")),
        command_fired_(std::move(command_fired)) {
    // The model folders the recogniser checks; the scripted recogniser reads neither.
    std::filesystem::create_directories(run.dir() / "data/ml_models/speech/english");
    std::filesystem::create_directories(run.dir() / "data/ml_models/speech/spk");
    run.classes.display = [] { return std::make_shared<Display>(1920, 1080); };
    run.classes.keyboard = std::move(keyboard);
    run.classes.mouse = [] { return std::make_shared<GameMouse>(); };
    run.classes.system = [] { return std::make_shared<WindowsSystem>(); };
    window = std::dynamic_pointer_cast<platform::FakeWindowBackend>(run.window);
    run.modules = [this](const std::string& name) -> ModulePtr {
      if (name != "speech") return Processor::default_module_factory(name);
      speech = std::make_shared<SpeechModule>([this] {
        PALU::Parts parts;
        parts.audio = [this] {
          return platform::open_wav_audio_input(std::filesystem::path(CORVANE_TEST_DATA) / "speech/dictation.wav",
                                                {[this](std::size_t n) { return ready(n); }, false});
        };
        parts.recogniser = [this](const std::filesystem::path& model, int samplerate) {
          model_seen = model;
          samplerate_seen = samplerate;
          return std::make_unique<SharedRecogniser>(recogniser);
        };
        return std::make_unique<PALU>(parts);
      });
      return speech;
    };
  }

  void go() {
    std::atomic<bool> finished{false};
    std::thread watcher([&] {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      int frames_at_end = -1;
      while (!finished.load() && std::chrono::steady_clock::now() < limit) {
        if (recogniser->blocks() >= FILE_BLOCKS) {
          if (frames_at_end < 0) frames_at_end = window->polls();
          if (window->polls() >= frames_at_end + 5) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      system_driver().exit();
    });
    must_finish("the engine with a stalled microphone",
                [&] { run.run(std::make_shared<FaceFrameSource>(hold({0, 0}, 100000))); }, std::chrono::seconds(60));
    finished.store(true);
    watcher.join();
  }

  EngineRun run;
  std::shared_ptr<platform::FakeWindowBackend> window;
  std::shared_ptr<platform::ScriptedRecogniser> recogniser =
      std::make_shared<platform::ScriptedRecogniser>(std::map<std::size_t, platform::ScriptedRecogniser::Result>{
          {0, {false, R"({"partial": "press"})"}},
          {1, {true, R"({"text": "press enter"})"}},
          {2, {true, R"({"text": "start dictation"})"}},
          {3, {true, R"({"text": "hello world"})"}},
      });
  std::shared_ptr<SpeechModule> speech;
  std::filesystem::path model_seen;
  int samplerate_seen = 0;
  // Set when "hello world" is let through: whatever the test counts by then came before dictation.
  std::function<void()> before_dictation = [] {};

 private:
  bool ready(std::size_t n) {
    switch (n) {
      case 2:
        if (!command_fired_()) return false;
        if (frames_at_command_ < 0) frames_at_command_ = window->polls();
        return window->polls() >= frames_at_command_ + 20;
      case 3:
        if (!palu_controller().transcription_enabled()) return false;
        before_dictation();
        return true;
      default:
        return true;
    }
  }

  std::function<bool()> command_fired_;
  int frames_at_command_ = -1;  // the audio thread's own
};

}  // namespace corvane::testing
