#pragma once
// The speech recogniser: microphone audio to phrases on the recogniser
// thread, and the transformation of a final phrase into the text that
// transcription types.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/json.h"
#include "lib/drivers/palu_controller.h"
#include "lib/platform/audio_input.h"
#include "lib/platform/dialogs.h"
#include "lib/platform/speech_recogniser.h"

namespace corvane {

// The speaker that identification names, when it is enabled and running.
struct SpeakerLabel {
  std::string id;    // "" when unknown: shown as "-"
  std::string name;  // "" when unknown: shown as "Unknown"
};

// The text to type for the final phrase `phrase`, given the controller's
// tables as one snapshot:
//   1. every phrase correction, in order (a regular-expression substitution
//      of every match);
//   2. the words (split at single spaces) replaced by their word corrections,
//      each looked up once;
//   3. the words that are not empty joined with one space;
//   4. each enabled plug-in sub-mode, in registration order;
//   5. the first character upper-cased (its full upper-case form), " i " and
//      "i'" upper-cased before the last two characters and " i" as the last
//      two, and a line break added;
//   6. with `speaker`, "[<id>] <name>: " in front.
// A phrase that steps 1 to 4 leave empty gives "": there is nothing to type.
// Positions count characters (code points), not bytes. Errors of a plug-in
// sub-mode reach the caller; ValueError when the phrase is not valid UTF-8.
std::string transform_phrase(const std::string& phrase, const SpeechTables& tables,
                             const std::optional<SpeakerLabel>& speaker = std::nullopt);

class Speaker;
class SpeakersConfig;

// The recogniser. Its loop (run) runs on the recogniser thread the speech
// module starts; the audio source's thread only queues blocks; the module
// pool reads current_phrase(); the main thread builds it and ends it.
//
// Each queued block gives one result: a partial one (the words so far) sets
// the current phrase for fast commands; a final one sets it too and, while
// transcription is on and the command rules allow it, is corrected and typed.
// Speaker identification, when enabled and running, vets final results and
// may hold back a speaker; the audio stream is closed around its boxes.
//
// end() wakes the loop wherever it waits (paused, or for a block that may
// never come), so closing never hangs on a silent or stalled microphone.
class PALU {
 public:
  // 8000 frames a block whatever the rate: half a second at 16 kHz.
  static constexpr std::size_t BLOCK_FRAMES = 8000;

  // What a recogniser is made of. Empty members take the real ones: the
  // default microphone, the speech library next to the program, the driver
  // hub's controller and keyboard, the process-wide dialogs and database.
  struct Parts {
    std::function<std::unique_ptr<platform::AudioInput>()> audio;
    std::function<std::unique_ptr<platform::SpeechRecogniser>(const std::filesystem::path& model, int samplerate)>
        recogniser;
    std::function<void(const std::string&)> typewrite;
    PaluController* controller = nullptr;
    std::shared_ptr<platform::DialogService> dialogs;
    SpeakersConfig* database = nullptr;
    // The folder "data" of the working directory when empty.
    std::filesystem::path data_dir;
  };

  // Reads "speech/language" and "speech/speaker/model" (bare folder names
  // under <data>/ml_models/speech), checks the data and speaker model folders,
  // opens the audio source, loads the speech model and, when speaker
  // identification is enabled, the speaker model (otherwise the first start
  // of identification loads it). Errors: FileNotFoundError
  // for a missing folder, ValueError for a setting that is absent or not a
  // bare folder name, OSError for no input device, no library, no model.
  PALU();
  explicit PALU(Parts parts);
  ~PALU();
  PALU(const PALU&) = delete;
  PALU& operator=(const PALU&) = delete;

  // The recogniser thread's body: starts the stream, serves requests and
  // results until end(), stops the stream. An error that leaves the loop is
  // written to the error stream and ends this thread only.
  void run();
  // Ends the loop, waking it wherever it waits; before run(), run() returns at
  // once. Safe from any thread.
  void end();
  bool is_running() const { return is_running_.load(); }
  // True: stops hearing (the loop waits, the stream is closed); false: resumes.
  void pause_palu(bool value);

  // The last phrase accepted, read whole; "" before the first.
  std::string current_phrase() const;
  // The text transcription types for a final phrase (see transform_phrase).
  std::string transform_phrase(const std::string& phrase);

  int samplerate() const { return samplerate_; }
  bool dysarthric_mode() const { return dysarthric_mode_; }
  Speaker& speaker() { return *spk_; }
  PaluController& controller() { return controller_; }

  // The error box for `error`: "Continue without Speech" ends the recogniser
  // and writes "speech/speaker/enabled" false to the configuration file, then
  // returns; any other answer rethrows `error`.
  void palu_error(std::exception_ptr error);

  // The audio source's callback: queues a copy of the block, never waits.
  void on_block(const void* samples, std::size_t frames, unsigned status);
  // One step of the loop: the next queued block's result, acted on. Waits for
  // a block while running; returns at once when ended with none queued.
  void perform_action();

 private:
  std::optional<Json> next_result();
  void regular_action(const Json& result);
  void start_audio_recording();
  void stop_audio_recording();
  void set_current_phrase(std::string phrase);
  // Waits while paused; false once ended.
  bool wait_while_paused();
  bool speaker_running();
  // Before a start of speaker identification: attaches the speaker model if
  // construction did not (identification was off then). False, after a
  // message, when the model cannot be loaded; identification then stays off.
  bool attach_speaker_model_for_start();

  Parts parts_;
  PaluController& controller_;
  std::unique_ptr<platform::AudioInput> audio_;
  std::unique_ptr<platform::SpeechRecogniser> recogniser_;
  std::unique_ptr<Speaker> spk_;
  int samplerate_ = 0;
  bool dysarthric_mode_ = false;
  std::filesystem::path speaker_dir_;
  bool speaker_model_attached_ = false;  // recogniser thread (and construction) only
  bool stream_open_ = false;  // recogniser thread (or a pausing caller) only

  std::recursive_mutex lock_;  // end() and the error box's continue path
  std::mutex stream_mu_;       // one stream operation at a time

  // The hand-over between the audio thread, end() and the loop.
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::vector<char>> queue_;
  bool paused_ = true;  // the pause flag is clear until run() sets it
  std::atomic<bool> is_running_{false};
  bool ended_ = false;  // a recogniser runs once: end() before run() means never

  mutable std::mutex phrase_mu_;
  std::string current_phrase_;
};

}  // namespace corvane
