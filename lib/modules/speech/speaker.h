#pragma once
// Speaker identification: which enrolled speaker said a final phrase, and
// whether that speaker may command the engine.
//
// Each identified result's voice vector is compared by cosine distance with
// every entry of the speaker database. Without a voice lock every speaker may
// command; while the set-up is open, message boxes enrol a new speaker, offer
// to lock speech to the identified voice and to save that lock for the next
// start. With a lock, only the locked speaker's results are verified.
//
// States, as the recogniser sees them:
//   off     not on(), or not enabled(): results are not identified;
//   set-up  on, not locked, set-up not complete: identified, verified, boxes;
//   open    on, not locked, set-up complete: identified and verified;
//   locked  on and locked: verified only for the locked speaker.
//
// Threads: one object per recogniser, used on the recogniser thread only
// (its boxes block that thread). The flags and texts it writes on the speech
// controller are atomic or guarded there, for the view to read.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/json.h"
#include "lib/drivers/palu_controller.h"
#include "lib/modules/speech/utils.h"
#include "lib/platform/dialogs.h"

namespace corvane {

class Speaker {
 public:
  // The dialogs and the database default to the process-wide ones; tests pass their own.
  explicit Speaker(PaluController& controller, std::shared_ptr<platform::DialogService> dialogs = nullptr,
                   SpeakersConfig* database = nullptr);

  // ---- read by the recogniser for every result ----
  // Whether the speaker of the last identified result may command.
  bool verified() const { return verified_; }
  // Reads "speech/speaker/enabled" (missing: false) and shows the controller's
  // "Speaker ID enabled" text exactly while enabled and on.
  bool enabled();
  // Identification runs (the controller's flag).
  bool on() const { return controller_.speaker_id_on.load(); }
  // A voice lock is in force (the controller's flag).
  bool locked() const { return controller_.speaker_id_locked.load(); }
  // The speaker the last identified result matched ("" for none), for the
  // label in front of typed text.
  const std::string& current_id() const { return current_id_; }
  const std::string& current_name() const { return current_name_; }

  // ---- called by the recogniser, which closes the audio stream around them ----
  // Starts identification: resets the state, restores a saved lock (showing
  // "Locked to ...", no box) or else shows the instructions box.
  void start_speaker();
  // Stops it: off, verified, the lock of this run gone (the saved lock stays
  // in the configuration), both speaker texts hidden.
  void stop_speaker();
  // Identifies a final result {"text": ..., "spk": [...]} and updates
  // verified(); while the set-up is open it asks its boxes on this thread.
  // A failure (the database, a box, a write) shows the error box: "Continue
  // without Speaker ID" stops identification and saves it as disabled, and
  // this returns; any other answer throws the failure on to the caller.
  void speaker_identification_action(const Json& result);

  // 1 - (x . y) / |x| / |y| in double precision; NaN when either vector is
  // all zeros (it then matches nothing). The vectors have one length.
  static double cosine_distance(const std::vector<double>& x, const std::vector<double>& y);

  // The acceptance threshold in force (0.6, or 0.8 after a short phrase).
  double threshold() const { return threshold_; }
  bool setup_complete() const { return setup_complete_; }

 private:
  platform::DialogService& dialogs() const;
  SpeakersConfig& database() const;

  void adjust_threshold(const std::string& phrase);
  bool match_with_db(const std::vector<double>& voice);
  // The stored vector of one entry when it can be compared with `length`
  // numbers; otherwise none, said once per entry in the log.
  std::optional<std::vector<double>> usable_vector(const std::string& id, const Json& entry, size_t length);
  void not_locked_process(bool matched);
  void unrecognised_process();
  void add_new_speaker();
  void ask_lock();
  void save_lock_json();
  void ask_try_again();
  // Runs `step`; a failure goes to error().
  void guarded(const std::function<void()>& step);
  // The error box for the failure being handled (see speaker_identification_action).
  void error(const std::exception& failure);

  void popup_alert(const std::string& text, const std::string& title, const std::string& button);
  bool popup_confirm(const std::string& text, const std::string& title);
  // Asks until `accept` takes the answer; returns it without ASCII
  // punctuation. A cancelled prompt throws RuntimeError.
  std::string popup_prompt(const std::string& text, const std::string& title,
                           bool (*accept)(const std::string&));

  void clear_current();
  void clear_locked();

  PaluController& controller_;
  std::shared_ptr<platform::DialogService> dialogs_;
  SpeakersConfig* database_;

  bool verified_ = true;
  double threshold_ = 0.6;
  size_t threshold_word_count_ = 3;
  bool setup_complete_ = false;
  bool enabled_ = false;
  std::string current_id_, current_name_, current_username_;
  std::vector<double> current_vector_;
  std::string locked_id_, locked_name_, locked_username_;
  Json locked_vector_ = Json::array();
  // Entries already reported as unusable, so the log says it once.
  std::vector<std::string> reported_entries_;
};

// Removes the 32 printable ASCII characters that are neither letters, digits
// nor space; every other character (non-ASCII letters, control characters) stays.
std::string remove_ascii_punctuation(const std::string& text);

}  // namespace corvane
