#pragma once
// Streaming speech recognition: blocks of 16-bit mono samples in, one JSON
// result per block out ({"partial": ...} while an utterance goes on,
// {"text": ..., "spk": [...]} when a block ends it).
//
// Forms:
//   - the offline speech library (libvosk.so), loaded at run time with dlopen
//     through our own declarations of the few calls we make, so the engine
//     builds and runs without it and says clearly when it is missing;
//   - a scripted form with results by block number, for tests and benchmarks.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::platform {

class SpeechRecogniser {
 public:
  virtual ~SpeechRecogniser() = default;
  // Feeds one block (`bytes` bytes of samples); true when the block ended an
  // utterance, so result() holds its final result. RuntimeError when the
  // recogniser fails on it.
  virtual bool accept(const char* data, std::size_t bytes) = 0;
  virtual std::string result() = 0;
  virtual std::string partial_result() = 0;
  // From now on final results carry the speaker's voice vector ("spk").
  // OSError naming the folder when it is not a speaker model.
  virtual void attach_speaker_model(const std::filesystem::path& folder) = 0;
};

// The set-up command that installs the speech library and the speaker model.
inline constexpr const char* SPEECH_SETUP_COMMAND = "bash scripts/setup.sh";

// "libvosk.so" in the folder of the running program, where the build puts it.
std::filesystem::path default_speech_library();

// A speaker model loaded through the library; freed when the last holder lets go.
class SpeakerModel;
// OSError as open_vosk_recogniser's, naming the folder when it is not a speaker model.
std::shared_ptr<SpeakerModel> load_vosk_speaker_model(const std::filesystem::path& library,
                                                      const std::filesystem::path& folder);

// A recogniser on the speech model in `model` at `samplerate`, through the
// library `library` (loaded once per process; its own logging is switched off
// then). OSError naming the file and the set-up command when the library or
// one of its calls is missing, and naming the folder when it is not a model.
std::unique_ptr<SpeechRecogniser> open_vosk_recogniser(const std::filesystem::path& library,
                                                       const std::filesystem::path& model, int samplerate);

// Results by block number (counted from 0 over the recogniser's life): a
// scripted block gives its result, every other block the empty partial
// result. Keeps every block it was fed, in order.
class ScriptedRecogniser : public SpeechRecogniser {
 public:
  struct Result {
    bool final = false;
    std::string json;
  };
  explicit ScriptedRecogniser(std::map<std::size_t, Result> script = {}) : script_(std::move(script)) {}

  bool accept(const char* data, std::size_t bytes) override;
  std::string result() override;
  std::string partial_result() override;
  void attach_speaker_model(const std::filesystem::path& folder) override;

  std::size_t blocks() const;
  std::vector<char> bytes() const;  // every block fed, concatenated
  std::vector<std::filesystem::path> speaker_models() const;

 private:
  mutable std::mutex mu_;
  std::map<std::size_t, Result> script_;
  std::size_t fed_ = 0;
  std::string last_;
  std::vector<char> bytes_;
  std::vector<std::filesystem::path> speaker_models_;
};

}  // namespace corvane::platform
