#pragma once
// Speech recogniser test parts: an audio input the test feeds block by block
// (and can make fail), the folders a recogniser checks, and a recogniser
// built from scripted parts.


#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/modules/speech/palu.h"
#include "lib/modules/speech/speech_module.h"
#include "lib/modules/speech/utils.h"
#include "support/temp_dir.h"

namespace corvane::testing {

// What happens to a ManualAudioInput, shared with the test after the
// recogniser took the input.
struct AudioLog {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> calls;  // "open", "start", "stop", "close"
  platform::AudioInput::BlockCallback callback;
  bool started = false;
  std::vector<int> fail_opens_at;  // these opens (1 = the first) throw OSError
  int opens = 0;
  bool fail_stop = false;

  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return calls;
  }
  // Delivers one block of `frames` samples of `value` when started; false when not.
  bool push(std::int16_t value, std::size_t frames = 4) {
    std::vector<std::int16_t> block(frames, value);
    std::lock_guard lock(mu);
    if (!started) return false;
    callback(block.data(), block.size(), 0);
    return true;
  }
  // Waits (bounded) until `calls` has `n` entries.
  bool wait_for_calls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, limit, [&] { return calls.size() >= n; });
  }
  bool wait_started(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, limit, [&] { return started; });
  }
};

class ManualAudioInput : public platform::AudioInput {
 public:
  explicit ManualAudioInput(std::shared_ptr<AudioLog> log, double rate = 16000) : log_(std::move(log)), rate_(rate) {}
  double default_samplerate() const override { return rate_; }
  void open(int, std::size_t, BlockCallback callback) override {
    std::lock_guard lock(log_->mu);
    note("open");
    const int nth = ++log_->opens;
    if (std::find(log_->fail_opens_at.begin(), log_->fail_opens_at.end(), nth) != log_->fail_opens_at.end()) {
      throw OSError("the microphone is busy");
    }
    log_->callback = std::move(callback);
  }
  void start() override {
    std::lock_guard lock(log_->mu);
    note("start");
    log_->started = true;
  }
  void stop() override {
    std::lock_guard lock(log_->mu);
    note("stop");
    log_->started = false;
    if (log_->fail_stop) throw OSError("the microphone went away");
  }
  void close() override {
    std::lock_guard lock(log_->mu);
    note("close");
  }

 private:
  void note(const char* call) {
    log_->calls.push_back(call);
    log_->changed.notify_all();
  }
  std::shared_ptr<AudioLog> log_;
  double rate_;
};

// A data folder with the speech model "english" and the speaker model "spk"
// present, and the settings that name them.
struct SpeechFolders {
  TempDir dir;
  SpeechFolders() {
    std::filesystem::create_directories(dir / "data/ml_models/speech/english");
    std::filesystem::create_directories(dir / "data/ml_models/speech/spk");
  }
  std::filesystem::path data() const { return dir / "data"; }
  static Json settings(const std::string& language = "english", bool speaker_enabled = false) {
    return Json{{"speech",
                 {{"backend", "vosk"},
                  {"language", language},
                  {"speaker", {{"model", "spk"}, {"enabled", speaker_enabled}}}}}};
  }
};

// Hands a recogniser the test keeps (to read what it was fed) to a PALU, which owns its recogniser.
struct SharedRecogniser : platform::SpeechRecogniser {
  explicit SharedRecogniser(std::shared_ptr<platform::SpeechRecogniser> r) : r(std::move(r)) {}
  bool accept(const char* d, std::size_t n) override { return r->accept(d, n); }
  std::string result() override { return r->result(); }
  std::string partial_result() override { return r->partial_result(); }
  void attach_speaker_model(const std::filesystem::path& f) override { r->attach_speaker_model(f); }
  std::shared_ptr<platform::SpeechRecogniser> r;
};

// The parts of a recogniser that hears `log`'s blocks through `recogniser`,
// checks `folders` and types into `typed`.
inline PALU::Parts scripted_parts(const SpeechFolders& folders, PaluController& controller,
                                  std::shared_ptr<AudioLog> log, std::shared_ptr<platform::SpeechRecogniser> recogniser,
                                  std::function<void(const std::string&)> typewrite = [](const std::string&) {}) {
  PALU::Parts parts;
  parts.audio = [log] { return std::make_unique<ManualAudioInput>(log); };
  parts.recogniser = [recogniser](const std::filesystem::path&, int) {
    return std::make_unique<SharedRecogniser>(recogniser);
  };
  parts.typewrite = std::move(typewrite);
  parts.controller = &controller;
  parts.data_dir = folders.data();
  return parts;
}

// A speech module whose recogniser hears nothing, for tests that need the
// module to exist. Puts the speech settings it needs into the current
// configuration (in memory).
inline std::shared_ptr<SpeechModule> quiet_speech_module() {
  static SpeechFolders folders;
  static PaluController controller;
  config().set("speech/backend", "vosk");
  config().set("speech/language", "english");
  config().set("speech/speaker/model", "spk");
  return std::make_shared<SpeechModule>([] {
    return std::make_unique<PALU>(scripted_parts(folders, controller, std::make_shared<AudioLog>(),
                                                 std::make_shared<platform::ScriptedRecogniser>()));
  });
}

}  // namespace corvane::testing
