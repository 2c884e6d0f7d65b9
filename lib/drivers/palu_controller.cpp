/*
 * Keeps the speech state that other threads read, changing it under locks and handing it out as
 * atomic flags or whole snapshots. A sub-mode change copies the current tables, works out the
 * wanted switches in plain vectors and passes both to publish(), which compiles the corrections
 * before it stores a switch. publish() and update_submodes_text_locked() need write_mu_ held by
 * the caller; it is not recursive, so a method holding it must not call one that takes it. Speaker
 * identification is steered by request flags collected later. The operation table at the end wraps
 * these methods for mode actions.
 */
#include "lib/drivers/palu_controller.h"

#include <opencv2/imgproc.hpp>

#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/drivers/base/args.h"
#include "lib/logger.h"

namespace corvane {

// ------------------------------------------------------------------ phrase sets

void PhraseSet::add(const std::string& phrase) {
  // Held from the load to the store: two adds that copied the same old set would otherwise each
  // publish their own copy, and the later one would drop the other's phrase.
  std::lock_guard lock(write_mu_);
  auto current = phrases_.load();
  // A phrase already present leaves the current snapshot in place and saves the copy.
  if (current->count(phrase) != 0) return;
  auto next = std::make_shared<std::set<std::string>>(*current);
  next->insert(phrase);
  phrases_.store(std::move(next));
}

// The pointer from load() lives until the whole expression ends, so a writer that publishes a new
// set meanwhile cannot free the one being searched.
bool PhraseSet::contains(const std::string& phrase) const { return phrases_.load()->count(phrase) != 0; }

std::set<std::string> PhraseSet::snapshot() const { return *phrases_.load(); }

void PhraseSet::replace(std::set<std::string> phrases) {
  // Shares the lock with add(), so an add in progress cannot publish its copy of the old content
  // over the new one.
  std::lock_guard lock(write_mu_);
  phrases_.store(std::make_shared<const std::set<std::string>>(std::move(phrases)));
}

// ------------------------------------------------------------------ tables

namespace {

// Null means that no entry has this name, so T has to be a pointer type.
template <class T>
T find_named(const NamedList<T>& list, const std::string& name) {
  for (const auto& [n, object] : list)
    if (n == name) return object;
  return nullptr;
}

// Puts `object` under `name`: in place of an earlier object of that name, else at the end.
template <class T>
void register_named(NamedList<T>& list, std::string name, T object) {
  // Replacing in place matters because list order decides which correction wins: registering "a"
  // again in [a, b] gives [new a, b], and b still overrides a.
  for (auto& [n, existing] : list) {
    if (n == name) {
      existing = std::move(object);
      return;
    }
  }
  list.emplace_back(std::move(name), std::move(object));
}

// The tables that transcription applies with these switches (one per entry of
// the lists). A pattern or template that does not compile throws ValueError
// naming the sub-mode that gave it.
void build_corrections(SpeechTables& t, const std::vector<bool>& json_on, const std::vector<bool>& plugin_on) {
  // Patterns are gathered as text first and compiled after the merge, so a replacement that a
  // later sub-mode overrides is never compiled.
  struct Phrase {
    std::string pattern, replacement, submode;
  };
  std::vector<Phrase> phrases;
  // Maps a pattern to its index in `phrases`; an index stays valid when push_back moves the
  // elements, a pointer would not.
  std::unordered_map<std::string, size_t> position;
  // `t` starts as a copy of the previous snapshot, so without the clear the words of a sub-mode
  // now off would stay in force.
  t.single_word_corrections.clear();
  for (size_t i = 0; i < t.json_submodes.size(); ++i) {
    if (!json_on[i]) continue;
    const auto& [name, submode] = t.json_submodes[i];
    for (auto it = submode->single_words.begin(); it != submode->single_words.end(); ++it) {
      t.single_word_corrections[it.key()] = it.value().get<std::string>();
    }
    for (auto it = submode->multiple_words.begin(); it != submode->multiple_words.end(); ++it) {
      // emplace leaves an existing key alone and returns its old index. If A gives x=1, y=2 and B
      // gives x=3, the result is x=3, y=2, with x still applied first.
      auto [at, added] = position.emplace(it.key(), phrases.size());
      if (added) {
        phrases.push_back({it.key(), it.value().get<std::string>(), name});
      } else {
        phrases[at->second].replacement = it.value().get<std::string>();
        // The name moves with the replacement, so a compile error blames the sub-mode whose
        // template is in use.
        phrases[at->second].submode = name;
      }
    }
  }
  t.multiple_word_corrections.clear();
  // Every enabled pattern is compiled again on each rebuild. A throw leaves `t` half filled, which
  // is harmless because it is a working copy that then gets dropped.
  for (const Phrase& p : phrases) {
    try {
      t.multiple_word_corrections.push_back(std::make_shared<const Substitution>(p.pattern, p.replacement));
    } catch (const ValueError& e) {
      throw ValueError("The speech sub-mode " + repr_text(Json(p.submode)) + ": " + e.what());
    }
  }
  t.enabled_plugins.clear();
  for (size_t i = 0; i < t.plugin_submodes.size(); ++i)
    if (plugin_on[i]) t.enabled_plugins.push_back(t.plugin_submodes[i].second);
}

// A plain copy of the switches lets a change be worked out, and fail, without touching the atomics
// that other threads read.
template <class T>
std::vector<bool> switches_of(const NamedList<T>& list) {
  std::vector<bool> on;
  for (const auto& [name, object] : list) on.push_back(object->enabled.load());
  return on;
}

// `on` must have one entry per entry of `list`. Names that match nothing change nothing.
template <class T>
void set_switches(const NamedList<T>& list, const std::vector<std::string>& names, bool value, std::vector<bool>& on) {
  for (size_t i = 0; i < list.size(); ++i)
    for (const auto& name : names)
      if (list[i].first == name) on[i] = value;
}

// Used for "speech_commands", whose switch is a flag of the controller and needs no entry in
// either list.
bool lists(const std::vector<std::string>& names, const char* name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

// ------------------------------------------------------------------ construction

PaluController::PaluController(bool speaker_id_locked)
    : speaker_id_locked(speaker_id_locked),
      transcription_enabled_text(std::make_shared<TextElement>("Transcription enabled", cv::Point(5, 470),
                                                               cv::Scalar(0, 0, 255), 0.6)),
      submodes_enabled_text(std::make_shared<TextElement>("", cv::Point(5, 450), cv::Scalar(255, 0, 0), 0.5)),
      speaker_id_running_text(std::make_shared<TextElement>("Speaker ID enabled", cv::Point(450, 22),
                                                            cv::Scalar(0, 0, 255), 0.6)),
      speaker_id_locked_text(std::make_shared<TextElement>("", cv::Point(450, 42), cv::Scalar(255, 0, 0), 0.5)) {
  // A saved lock does not show its text yet; enable_speaker_id() does that once identification
  // runs.
  transcription_enabled_text->visible = false;
  speaker_id_running_text->visible = false;
  speaker_id_locked_text->visible = false;
}

std::vector<ViewElementPtr> PaluController::status_texts() const {
  return {transcription_enabled_text, submodes_enabled_text, speaker_id_running_text, speaker_id_locked_text};
}

// ------------------------------------------------------------------ transcription

void PaluController::start_transcription() {
  // Keeps the flag and the two lines in step when a stop or a sub-mode switch comes from another
  // thread.
  std::lock_guard lock(write_mu_);
  transcription_enabled_.store(true);
  transcription_enabled_text->visible = true;
  update_submodes_text_locked();
}

void PaluController::stop_transcription() {
  std::lock_guard lock(write_mu_);
  transcription_enabled_.store(false);
  transcription_enabled_text->visible = false;
  // Only the line is hidden. The switches keep their values, so the next start shows the same
  // sub-modes again.
  submodes_enabled_text->visible = false;
}

// ------------------------------------------------------------------ sub-modes

JsonSubmodePtr PaluController::json_submode(const std::string& name) const {
  // The returned pointer shares ownership, so the object survives a mode load that replaces it in
  // the tables.
  return find_named(tables()->json_submodes, name);
}

PluginSubmodePtr PaluController::plugin_submode(const std::string& name) const {
  return find_named(tables()->plugin_submodes, name);
}

void PaluController::publish(SpeechTables next, const std::vector<bool>& json_on, const std::vector<bool>& plugin_on,
                             bool speech_commands_on) {
  build_corrections(next, json_on, plugin_on);  // may throw: nothing has changed yet
  // The objects are shared with the older snapshot, so these stores show through it before tables_
  // changes. A reader that needs a consistent set should go by the merged tables and
  // enabled_plugins, not by the switches.
  for (size_t i = 0; i < next.json_submodes.size(); ++i) next.json_submodes[i].second->enabled.store(json_on[i]);
  for (size_t i = 0; i < next.plugin_submodes.size(); ++i) next.plugin_submodes[i].second->enabled.store(plugin_on[i]);
  speech_command_submode_enabled_.store(speech_commands_on);
  tables_.store(std::make_shared<const SpeechTables>(std::move(next)));
}

void PaluController::switch_submodes(const std::vector<std::string>& names, bool on) {
  std::lock_guard lock(write_mu_);
  // Copies the lists and tables but only the pointers to the sub-modes, which is why the wanted
  // switches travel separately until publish() stores them.
  SpeechTables next = *tables();
  std::vector<bool> json_on = switches_of(next.json_submodes);
  std::vector<bool> plugin_on = switches_of(next.plugin_submodes);
  set_switches(next.json_submodes, names, on, json_on);
  set_switches(next.plugin_submodes, names, on, plugin_on);
  // Unless the names include "speech_commands", the flag keeps its value: disabling {"a"} leaves
  // it alone, disabling {"speech_commands"} clears it.
  const bool commands = lists(names, "speech_commands") ? on : speech_command_submode_enabled_.load();
  publish(std::move(next), json_on, plugin_on, commands);
  // Has to follow publish(), since the line is built from the published tables and the stored
  // switches.
  update_submodes_text_locked();
}

void PaluController::enable_submodes(const std::vector<std::string>& names) { switch_submodes(names, true); }
void PaluController::disable_submodes(const std::vector<std::string>& names) { switch_submodes(names, false); }

void PaluController::load_submodes(NamedList<JsonSubmodePtr> json, NamedList<PluginSubmodePtr> plugins,
                                   const std::vector<std::string>& enabled) {
  std::lock_guard lock(write_mu_);
  SpeechTables next = *tables();
  // Registration comes before switches_of so that the vectors match the final lists, which
  // publish() indexes entry by entry. If a name occurs twice in `json`, the later object stays.
  for (auto& [name, object] : json) register_named(next.json_submodes, std::move(name), std::move(object));
  for (auto& [name, object] : plugins) register_named(next.plugin_submodes, std::move(name), std::move(object));
  // Objects not replaced keep their switches; the new ones start off.
  std::vector<bool> json_on = switches_of(next.json_submodes);
  std::vector<bool> plugin_on = switches_of(next.plugin_submodes);
  // Only switches on: with b already on, loading a with `enabled` {a} leaves both on. Had the load
  // also brought a new b, b would end off.
  set_switches(next.json_submodes, enabled, true, json_on);
  set_switches(next.plugin_submodes, enabled, true, plugin_on);
  // A load can turn speech commands on but never off.
  const bool commands = lists(enabled, "speech_commands") || speech_command_submode_enabled_.load();
  publish(std::move(next), json_on, plugin_on, commands);
  update_submodes_text_locked();
}

// Reads the switches from the objects, so it also picks up an `enabled` flag set directly on one.
// The sub-modes line is left alone; update_submodes_text() refreshes it.
void PaluController::update_corrections() {
  std::lock_guard lock(write_mu_);
  SpeechTables next = *tables();
  std::vector<bool> json_on = switches_of(next.json_submodes);
  std::vector<bool> plugin_on = switches_of(next.plugin_submodes);
  publish(std::move(next), json_on, plugin_on, speech_command_submode_enabled_.load());
}

void PaluController::update_submodes_text() {
  std::lock_guard lock(write_mu_);
  update_submodes_text_locked();
}

void PaluController::update_submodes_text_locked() {
  std::vector<std::string> names;
  // Speech commands come first, then file sub-modes, then plug-ins. A name registered in both
  // lists appears twice when both are on.
  if (speech_command_submode_enabled_.load()) names.push_back("speech_commands");
  auto current = tables();
  for (const auto& [name, submode] : current->json_submodes)
    if (submode->enabled.load()) names.push_back(name);
  for (const auto& [name, submode] : current->plugin_submodes)
    if (submode->enabled.load()) names.push_back(name);
  if (names.empty()) {
    submodes_enabled_text->visible = false;  // the old text stays
    return;
  }
  std::string text = "Submodes: ";
  // The separator goes before each name but the first: {speech_commands, a} gives "Submodes:
  // speech_commands, a".
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ", ") + names[i];
  submodes_enabled_text->show(std::move(text));
}

// ------------------------------------------------------------------ phrases

std::string PaluController::remove_locked_speaker_speech_trigger() const {
  // A mutex of its own keeps readers of the phrase from waiting while write_mu_ is held for a
  // table build. The string is copied before the lock is released.
  std::lock_guard lock(trigger_mu_);
  return remove_trigger_;
}

void PaluController::set_remove_locked_speaker_speech_trigger(const std::string& phrase) {
  std::lock_guard lock(trigger_mu_);
  remove_trigger_ = phrase;
}

// ------------------------------------------------------------------ speaker identification

void PaluController::start_speaker_identification() {
  // The setting goes first, so whoever takes the request finds it already on; if setting it
  // throws, no request is made.
  enable_speaker_id();
  speaker_id_should_start_.store(true);
}

void PaluController::stop_speaker_identification() {
  disable_speaker_id();
  // Separate from the start flag: a start and then a stop before either is taken leave both set.
  speaker_id_should_stop_.store(true);
}

void PaluController::enable_speaker_id() {
  config().set("speech/speaker/enabled", true);
  // Read once so that both texts follow the same value. While identification is not running, both
  // stay hidden even though the setting is on.
  const bool on = speaker_id_on.load();
  speaker_id_running_text->visible = on;
  speaker_id_locked_text->visible = on && speaker_id_locked.load();
}

void PaluController::disable_speaker_id() {
  // speaker_id_on is not touched here, because speaker identification itself writes it.
  config().set("speech/speaker/enabled", false);
  speaker_id_running_text->visible = false;
  speaker_id_locked_text->visible = false;
}

void PaluController::remove_locked_speaker() {
  // Only the lock's keys reach the file: values that live only in memory (the
  // override file, the mode's settings, the speaker switch) stay out of it.
  config().transaction([](Config& c) {
    c.set("speech/speaker/locked", false);
    c.set("speech/speaker/locked_details/id", "");
    c.set("speech/speaker/locked_details/name", "");
    c.set("speech/speaker/locked_details/username", "");
    c.set("speech/speaker/locked_details/vector", Json::array());
  });
  // Follows the commit, so an error thrown there leaves the flag in memory agreeing with the saved
  // lock.
  speaker_id_locked.store(false);
  speaker_id_locked_text->visible = false;
}

void PaluController::update_speaker_id_locked_text(const std::string& id, const std::string& name) {
  const std::string text = "Locked to [" + id + "] " + name;
  TextElement& element = *speaker_id_locked_text;
  int baseline = 0;
  // Measured with the element's own font, scale and thickness, or the right edge would miss x 635.
  // A text 120 wide starts at 515, one 700 wide at -65.
  const cv::Size size =
      cv::getTextSize(text, element.font.load(), element.font_scale.load(), element.line_thickness.load(), &baseline);
  element.show(text, cv::Point(635 - size.width, 42));
}

// ------------------------------------------------------------------ operations

namespace {

// Runs a sub-mode switch of an action: an action's error ends its task
// silently, so a sub-mode that cannot be built is reported here first.
void reported(const std::string& label, const std::function<void()>& change) {
  try {
    change();
  } catch (const std::exception& e) {
    get_logger("lib.drivers.palu_controller").error(label + " failed: " + e.what());
    // A bare throw passes on the original exception with its type, so the caller sees the same
    // failure as without the log entry.
    throw;
  }
}

}  // namespace

const OperationTable& PaluController::palu_operations() {
  // Built on the first call, once even if threads race, and kept until the program ends, so the
  // returned reference stays valid.
  static const OperationTable table = [] {
    OperationTable t = Driver::base_operations();
    // Capturing `t` by reference works because the helper runs only while the table is built. The
    // inner lambdas stay in the table, so they copy `name` and `member`.
    auto plain = [&t](const char* name, void (PaluController::*member)()) {
      t.def(name, [name, member](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        a.done();
        // Arguments are read when the action is prepared; the member runs only when this closure
        // is called. It holds the driver by reference, so the driver must outlive it, and the
        // unchecked cast needs `self` to be a PaluController.
        return [=, &self] {
          (static_cast<PaluController&>(self).*member)();
          return Json();
        };
      });
    };
    plain("start_transcription", &PaluController::start_transcription);
    plain("stop_transcription", &PaluController::stop_transcription);
    plain("start_speaker_identification", &PaluController::start_speaker_identification);
    plain("stop_speaker_identification", &PaluController::stop_speaker_identification);
    plain("enable_speaker_id", &PaluController::enable_speaker_id);
    plain("disable_speaker_id", &PaluController::disable_speaker_id);
    plain("remove_locked_speaker", &PaluController::remove_locked_speaker);
    auto switching = [&t](const char* name, void (PaluController::*member)(const std::vector<std::string>&)) {
      t.def(name, [name, member](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        std::vector<std::string> submodes;
        // Reading the names is wrapped as well, so a bad "submodes" argument is logged at
        // preparation, before any switch is tried.
        reported(a.label(), [&] { submodes = a.texts("submodes"); });
        // The label and the names are copied in, because the reader and the local vector are gone
        // when the closure runs.
        return [=, &self, label = a.label()] {
          reported(label, [&] { (static_cast<PaluController&>(self).*member)(submodes); });
          return Json();
        };
      });
    };
    switching("enable_submodes", &PaluController::enable_submodes);
    switching("disable_submodes", &PaluController::disable_submodes);
    return t;
  }();
  return table;
}

}  // namespace corvane
