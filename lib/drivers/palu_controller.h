#pragma once
// The speech controller as the mode controller and the processor meet it: the
// phrase sets and sub-mode tables that mode loads fill in, the sub-mode
// switches, and the operations mode files name.
//
// This is the part the mode loaders need. Transcription, speaker
// identification and the status texts belong to the speech subsystem, which
// builds them on this class; until then those operations only keep their
// switches.
//
// The speech recogniser thread reads the sets, tables and switches while a
// mode load on another thread writes them: every access is indivisible, and a
// set that a load rebuilds is published whole.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/common/json.h"
#include "lib/drivers/base/driver.h"
#include "lib/drivers/submodes.h"
#include "lib/gestures/base/speech_command.h"

namespace corvane {

// A set of phrases shared with the recogniser thread.
class PhraseSet {
 public:
  void add(const std::string& phrase);
  bool contains(const std::string& phrase) const;
  std::set<std::string> snapshot() const;
  // Publishes `phrases` as the whole new content.
  void replace(std::set<std::string> phrases);

 private:
  mutable std::mutex mu_;
  std::set<std::string> phrases_;
};

class PaluController : public Driver, public SpeechCommandFlags {
 public:
  // `locked_speaker`: the setting "speech/speaker/locked", read once by the hub.
  explicit PaluController(Json locked_speaker = nullptr);

  std::string class_name() const override { return "PaluController"; }
  DriverRole role() const override { return DriverRole::SpeechController; }
  const OperationTable& operations() const override { return palu_operations(); }
  static const OperationTable& palu_operations();

  // Phrases of the loaded speech commands: a final phrase among them is not
  // typed while transcribing with the speech-commands sub-mode on.
  PhraseSet phrases_to_ignore;
  // Commands that may fire (and are not typed) while transcribing.
  PhraseSet transcription_always_allowed_commands;
  // Commands that bypass the speaker check; rebuilt for every mode load.
  PhraseSet spkid_always_allowed_commands;

  std::string remove_locked_speaker_speech_trigger() const;
  void set_remove_locked_speaker_speech_trigger(const std::string& phrase);

  // Sub-mode tables, by name. set_* replaces an entry of that name.
  std::map<std::string, JsonSubmodePtr> json_submodes() const;
  std::map<std::string, PluginSubmodePtr> plugin_submodes() const;
  JsonSubmodePtr json_submode(const std::string& name) const;
  PluginSubmodePtr plugin_submode(const std::string& name) const;
  void set_json_submode(const std::string& name, JsonSubmodePtr submode);
  void set_plugin_submode(const std::string& name, PluginSubmodePtr submode);

  // The speech-commands sub-mode: while transcribing, a command phrase said
  // on its own acts as a command instead of being typed.
  bool speech_command_submode_enabled() const override { return speech_command_submode_.load(); }
  void set_speech_command_submode_enabled(bool on) { speech_command_submode_.store(on); }

  // Switch the file and plug-in sub-modes of each name on (off), and the
  // speech-commands switch for "speech_commands".
  void enable_submodes(const std::vector<std::string>& names);
  void disable_submodes(const std::vector<std::string>& names);

  // What speech commands read while matching.
  bool transcription_enabled() const override { return transcribing.load(); }
  bool transcription_always_allowed(const std::string& phrase) const override {
    return transcription_always_allowed_commands.contains(phrase);
  }

  // The switches of the speech subsystem's operations.
  std::atomic<bool> transcribing{false};
  std::atomic<bool> identifying_speaker{false};
  std::atomic<bool> speaker_id_enabled{false};
  Json locked_speaker() const;
  void remove_locked_speaker();

 private:
  void switch_submodes(const std::vector<std::string>& names, bool on);

  std::atomic<bool> speech_command_submode_{false};
  mutable std::mutex mu_;  // the fields below
  std::string remove_trigger_;
  std::map<std::string, JsonSubmodePtr> json_submodes_;
  std::map<std::string, PluginSubmodePtr> plugin_submodes_;
  Json locked_speaker_;
};

}  // namespace corvane
