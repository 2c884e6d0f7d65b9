#pragma once
// The speech controller, the driver "palu_controller": the speech state the
// engine shares. Whether transcription is on; the speech sub-modes, their
// switches and the correction tables merged from the enabled ones; the command
// phrases that mode loads register; the speaker-identification flags and the
// requests to start or stop it; and four status texts on the view.
//
// It has no thread and never calls the recogniser: it sets flags and publishes
// tables that the recogniser thread reads.
//   - Flags are atomic. A request (start or stop speaker identification) is
//     set by an operation and taken by the recogniser with one exchange, so a
//     request made twice before it was served counts once.
//   - The sub-modes and the correction tables are one immutable snapshot
//     (`SpeechTables`), built aside and published whole; a rebuild that fails
//     (a pattern that does not compile) publishes nothing and changes no
//     switch. The phrase sets are published the same way.
//   - The status texts change under each text element's own guard, which the
//     view's drawing takes too.

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/common/json.h"
#include "lib/common/regex.h"
#include "lib/drivers/base/driver.h"
#include "lib/drivers/submodes.h"
#include "lib/gestures/base/speech_command.h"
#include "lib/view/elements/text.h"

namespace corvane {

class PALU;

// A value shared with other threads and replaced whole: readers take the
// current snapshot and keep it as long as they need it.
template <class T>
class Published {
 public:
  explicit Published(std::shared_ptr<const T> value) : value_(std::move(value)) {}
  std::shared_ptr<const T> load() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void store(std::shared_ptr<const T> value) {
    std::lock_guard lock(mu_);
    value_.swap(value);
  }

 private:
  mutable std::mutex mu_;  // guards the pointer only, never a table being built
  std::shared_ptr<const T> value_;
};

// A set of phrases shared with the recogniser thread; it only grows, except
// through replace().
class PhraseSet {
 public:
  void add(const std::string& phrase);
  bool contains(const std::string& phrase) const;
  std::set<std::string> snapshot() const;
  // Publishes `phrases` as the whole new content.
  void replace(std::set<std::string> phrases);

 private:
  std::mutex write_mu_;  // one writer at a time builds the next set
  Published<std::set<std::string>> phrases_{std::make_shared<const std::set<std::string>>()};
};

// The sub-modes and what transcription applies, as one published snapshot.
struct SpeechTables {
  // Every registered sub-mode, in the order its name was first registered.
  NamedList<JsonSubmodePtr> json_submodes;
  NamedList<PluginSubmodePtr> plugin_submodes;
  // Merged from the enabled file sub-modes in registration order: a later
  // sub-mode's replacement wins; a pattern keeps its first position.
  std::unordered_map<std::string, std::string> single_word_corrections;
  std::vector<std::shared_ptr<const Substitution>> multiple_word_corrections;
  // The plug-in sub-modes enabled when the snapshot was made, in registration order.
  std::vector<PluginSubmodePtr> enabled_plugins;
};

class PaluController : public Driver, public SpeechCommandFlags {
 public:
  // `speaker_id_locked`: the saved voice lock ("speech/speaker/locked").
  explicit PaluController(bool speaker_id_locked = false);

  std::string class_name() const override { return "PaluController"; }
  DriverRole role() const override { return DriverRole::SpeechController; }
  const OperationTable& operations() const override { return palu_operations(); }
  // The operations mode actions name (besides "sleep" and "chain").
  static const OperationTable& palu_operations();

  // ---- transcription ----
  // On: final phrases are typed; shows "Transcription enabled" and the sub-modes line.
  void start_transcription();
  // Off: hides both lines.
  void stop_transcription();
  bool transcription_enabled() const override { return transcription_enabled_.load(); }

  // ---- sub-modes ----
  // Switches each name on (off): the file sub-mode of that name, the plug-in
  // sub-mode of that name (both when both exist) and, for "speech_commands",
  // the speech-commands switch; unknown names are ignored. Then the correction
  // tables and the sub-modes line are rebuilt. All or nothing: a pattern or
  // template that does not compile throws ValueError naming the sub-mode and
  // the pattern, and no switch or table changes.
  void enable_submodes(const std::vector<std::string>& names);
  void disable_submodes(const std::vector<std::string>& names);
  // A mode load: registers `json` and `plugins` (new objects, switched off) in
  // place of the objects of the same names, keeping each name's place, and
  // switches `enabled` on as enable_submodes does; names registered earlier
  // and not given keep their objects. All or nothing as above.
  void load_submodes(NamedList<JsonSubmodePtr> json, NamedList<PluginSubmodePtr> plugins,
                     const std::vector<std::string>& enabled);
  // Rebuild the correction tables from the switches as they are (ValueError
  // as above), and the sub-modes line ("Submodes: a, b"; hidden, text kept,
  // when none is on).
  void update_corrections();
  void update_submodes_text();

  // While transcribing, a command phrase said on its own acts as a command.
  bool speech_command_submode_enabled() const override { return speech_command_submode_enabled_.load(); }
  bool transcription_always_allowed(const std::string& phrase) const override {
    return transcription_always_allowed_commands.contains(phrase);
  }

  // The current snapshot, for the phrase transformation and the recogniser.
  std::shared_ptr<const SpeechTables> tables() const { return tables_.load(); }
  NamedList<JsonSubmodePtr> json_submodes() const { return tables()->json_submodes; }
  NamedList<PluginSubmodePtr> plugin_submodes() const { return tables()->plugin_submodes; }
  JsonSubmodePtr json_submode(const std::string& name) const;
  PluginSubmodePtr plugin_submode(const std::string& name) const;

  // ---- phrases that mode loads register ----
  // Every loaded command phrase: with the speech-commands sub-mode on, such a
  // final phrase is not typed.
  PhraseSet phrases_to_ignore;
  // Commands that switch transcription or sub-modes: they fire while
  // transcribing and are not typed.
  PhraseSet transcription_always_allowed_commands;
  // Commands of speaker identification: they bypass the speaker check.
  PhraseSet spkid_always_allowed_commands;
  // The phrase bound to remove_locked_speaker, for the lock messages.
  std::string remove_locked_speaker_speech_trigger() const;
  void set_remove_locked_speaker_speech_trigger(const std::string& phrase);

  // ---- speaker identification ----
  // enable_speaker_id, then a request to start it.
  void start_speaker_identification();
  // disable_speaker_id, then a request to stop it.
  void stop_speaker_identification();
  // "speech/speaker/enabled" true in memory; the running text shows when
  // identification runs, the locked text when it runs and a lock holds.
  void enable_speaker_id();
  // "speech/speaker/enabled" false in memory; both speaker texts hidden.
  void disable_speaker_id();
  // Clears the saved voice lock: the five "speech/speaker/locked..." keys are
  // committed in one configuration transaction (only they reach the file);
  // then the lock and its text go. When the commit fails, the error reaches
  // the caller and nothing changed.
  void remove_locked_speaker();
  // The recogniser thread takes a request: true once per request made.
  bool take_speaker_id_start_request() { return speaker_id_should_start_.exchange(false); }
  bool take_speaker_id_stop_request() { return speaker_id_should_stop_.exchange(false); }
  bool speaker_id_should_start() const { return speaker_id_should_start_.load(); }
  bool speaker_id_should_stop() const { return speaker_id_should_stop_.load(); }
  // Written by speaker identification: it runs; a voice lock holds.
  std::atomic<bool> speaker_id_on{false};
  std::atomic<bool> speaker_id_locked{false};
  // Shows "Locked to [<id>] <name>" ending at x 635 (x may be negative).
  void update_speaker_id_locked_text(const std::string& id, const std::string& name);

  // ---- status texts, in the order the view lists them ----
  const TextElementPtr transcription_enabled_text;
  const TextElementPtr submodes_enabled_text;
  const TextElementPtr speaker_id_running_text;
  const TextElementPtr speaker_id_locked_text;
  std::vector<ViewElementPtr> status_texts() const;

  // The running recogniser, set by the speech module; not owned, not used here.
  PALU* palu_instance() const { return palu_instance_.load(); }
  void set_palu_instance(PALU* palu) { palu_instance_.store(palu); }

 private:
  // Publishes `next` with the switches `json_on`/`plugin_on` (one per entry)
  // once its tables are built; the caller holds write_mu_.
  void publish(SpeechTables next, const std::vector<bool>& json_on, const std::vector<bool>& plugin_on,
               bool speech_commands_on);
  void switch_submodes(const std::vector<std::string>& names, bool on);
  void update_submodes_text_locked();

  std::atomic<bool> transcription_enabled_{false};
  std::atomic<bool> speech_command_submode_enabled_{false};
  std::atomic<bool> speaker_id_should_start_{false};
  std::atomic<bool> speaker_id_should_stop_{false};
  std::atomic<PALU*> palu_instance_{nullptr};

  std::mutex write_mu_;  // one sub-mode change at a time: switches, tables and their line agree
  Published<SpeechTables> tables_{std::make_shared<const SpeechTables>()};
  mutable std::mutex trigger_mu_;
  std::string remove_trigger_;
};

}  // namespace corvane
