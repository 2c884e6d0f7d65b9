/*
 * Carries a mode from its JSON file to live events. read_mode parses and checks without changing
 * anything, apply_mode merges the settings and then publishes the fields under state_mu_, and the
 * loaders build events and sub-modes from those fields. A swap request is either queued or passed
 * through swap_now to swap_transaction, which applies the new mode, has the processor load it and
 * rolls back if that fails. That order matters because the loaders read the current fields and the
 * merged configuration. The speech loaders also update lists held by the PaluController, so a swap
 * has to bring those in line as well.
 */
#include "lib/drivers/mode_controller.h"

#include <algorithm>
#include <set>

#include "data/gestures/plugins/plugins.h"
#include "data/poses/plugins/plugins.h"
#include "data/speech_submodes/plugins/plugins.h"
#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/drivers/base/args.h"
#include "lib/drivers/grammar.h"
#include "lib/drivers/hub.h"
#include "lib/drivers/palu_controller.h"
#include "lib/gestures/base/recordings.h"
#include "lib/gestures/base/speech_command.h"
#include "lib/logger.h"
#include "lib/processor.h"
#include "lib/view/gui/gui_controls.h"
#include "lib/view/view.h"

namespace corvane {

namespace {

// Wraps a table in a shared_ptr whose deleter does nothing, so it fits ModeSources without a copy.
// The table must outlive each pointer made here.
template <class T>
std::shared_ptr<const T> unowned(const T& table) {
  return std::shared_ptr<const T>(&table, [](const T*) {});
}

// `table` with every factory giving its product as an event.
template <class Product>
std::shared_ptr<const EventUnitTable> as_event_units(const UnitTable<Product>& table) {
  std::vector<Unit<EventPtr>> units;
  for (const auto& unit : table.units()) {
    Unit<EventPtr> converted{unit.name, {}};
    for (const auto& c : unit.classes) {
      UnitClass<EventPtr> e{c.name, c.ancestors, nullptr};
      // The factory is copied into the closure, so the converted table does not refer back to
      // `table`. A class without a factory keeps a null `make`.
      if (c.make) e.make = [make = c.make](const Json& kwargs) -> EventPtr { return make(kwargs); };
      converted.classes.push_back(std::move(e));
    }
    units.push_back(std::move(converted));
  }
  return std::make_shared<EventUnitTable>(table.package(), std::move(units));
}

// Fills in the null members alone, so a caller can replace one source, such as the speech command
// factory, and keep the engine's tables for the rest.
ModeSources with_defaults(ModeSources given) {
  ModeSources d = ModeSources::defaults();
  if (!given.pose_plugins) given.pose_plugins = d.pose_plugins;
  if (!given.gesture_plugins) given.gesture_plugins = d.gesture_plugins;
  if (!given.gui_controls) given.gui_controls = d.gui_controls;
  if (!given.speech_submode_plugins) given.speech_submode_plugins = d.speech_submode_plugins;
  if (!given.speech_command) given.speech_command = d.speech_command;
  return given;
}

// Adds a keyword argument of the loader; a mode entry may not carry it itself.
void add_keyword(Json& kwargs, const char* key, Json value) {
  // The loader's value and the entry's own would compete, so an entry that already has the key,
  // for example its own "name", is refused rather than overwritten.
  if (kwargs.contains(key)) {
    throw TypeError(std::string("from_kwargs() got multiple values for keyword argument '") + key + "'");
  }
  kwargs[key] = std::move(value);
}

// The entries of `type`: an empty list when the mode has none.
Json entry_list(const Json& data, const std::string& type) {
  if (!data.is_object()) return Json::array();
  auto it = data.find(type);
  // A missing key and a falsy value such as null both mean no entries; a truthy value that is not
  // an array goes on to the TypeError.
  if (it == data.end() || !truthy(*it)) return Json::array();
  if (!it->is_array()) throw TypeError("The \"" + type + "\" of a mode must be a list of entries, not " + repr_text(*it));
  return *it;
}

bool is_one_of(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// Whether `command` runs one of `ops` of `palu`.
bool runs(const EventPtr& command, const PaluController& palu, std::initializer_list<const char*> ops,
          std::string* which = nullptr) {
  // The driver is compared by address, so an operation of the same name on another driver, or on
  // another PaluController, does not match. `which` is written only on a match.
  BoundOperation method = command->method();
  if (!method || method.driver != &palu) return false;
  if (!is_one_of(method.op->name, ops)) return false;
  if (which) *which = method.op->name;
  return true;
}

// Phrases bound to these operations are added to the controller's
// transcription_always_allowed_commands by load_speech_commands.
const std::initializer_list<const char*> TRANSCRIPTION_OPS = {"start_transcription", "stop_transcription",
                                                              "enable_submodes", "disable_submodes"};
// Commands bound to these operations make up the speaker-check bypass that refresh_speaker_bypass
// rebuilds.
const std::initializer_list<const char*> SPEAKER_ID_OPS = {"start_speaker_identification",
                                                           "stop_speaker_identification", "enable_speaker_id",
                                                           "disable_speaker_id", "remove_locked_speaker"};

}  // namespace

ModeSources ModeSources::defaults() {
  ModeSources s;
  s.pose_plugins = unowned(pose_plugin_units());
  s.gesture_plugins = unowned(gesture_plugin_units());
  // The control units have another product type, so their table has to be converted. The static
  // keeps one converted table that later calls share.
  static const std::shared_ptr<const EventUnitTable> controls = as_event_units(gui_control_units());
  s.gui_controls = controls;
  s.speech_submode_plugins = unowned(speech_submode_plugin_units());
  s.speech_command = [](const Json& kwargs) -> EventPtr { return SpeechCommand::from_kwargs(kwargs); };
  return s;
}

// ------------------------------------------------------------------ construction

ModeController::ModeController() : ModeController(Options{}) {}

// The constructing thread is recorded as the main thread. swap_mode runs swaps directly on that
// thread and queues them from others, so the controller has to be built on the thread that runs
// the frame loop.
ModeController::ModeController(Options options)
    : data_dir_(std::move(options.data_dir)),
      palu_(std::move(options.palu)),
      sources_(with_defaults(std::move(options.sources))),
      main_thread_(std::this_thread::get_id()) {
  Json mode = config().get("mode");
  if (!mode.is_string()) throw ValueError("The setting \"mode\" must name a mode, not " + repr_text(mode));
  // Checked here although read_mode checks again, so that the error can name the setting and the
  // configuration file the wrong mode came from.
  if (auto missing = missing_mode(data_dir_, mode.get<std::string>())) {
    throw FileNotFoundError("The setting \"mode\" in the configuration file '" + config().path() + "' names the mode " +
                            repr_text(mode) + ", which does not exist: " + *missing);
  }
  set_mode(mode.get<std::string>());
}

ModeController::ModeController(std::string mode, Json data, Options options)
    : data_dir_(std::move(options.data_dir)),
      palu_(std::move(options.palu)),
      sources_(with_defaults(std::move(options.sources))),
      main_thread_(std::this_thread::get_id()) {
  // The default hand stays null with this constructor, since the configuration is not consulted;
  // plug-in entries that name no hand then get null.
  state_.mode = std::move(mode);
  state_.data = std::move(data);
  if (state_.data.is_object()) state_.config = state_.data.value("config", Json());
}

// ------------------------------------------------------------------ the current mode

ModeController::State ModeController::state() const {
  // Copies the four fields under one lock, so a loader working from the copy sees a single mode
  // even if another thread changes the fields meanwhile.
  std::lock_guard lock(state_mu_);
  return state_;
}

// Puts back the controller's fields only. Settings that were merged into the configuration have to
// be undone separately, as swap_transaction does.
void ModeController::restore(const State& state) {
  std::lock_guard lock(state_mu_);
  state_ = state;
}

std::string ModeController::mode() const {
  std::lock_guard lock(state_mu_);
  return state_.mode;
}

Json ModeController::data() const {
  std::lock_guard lock(state_mu_);
  return state_.data;
}

Json ModeController::mode_config() const {
  std::lock_guard lock(state_mu_);
  return state_.config;
}

Json ModeController::hand() const {
  std::lock_guard lock(state_mu_);
  return state_.hand;
}

std::string ModeController::mode_path() const { return mode_path_of(mode()); }

// Unlike mode_file, this does not check the name, so it can build a path for a message without
// throwing ValueError.
std::string ModeController::mode_path_of(const std::string& mode) const {
  return (data_dir_ / "modes" / (mode + ".json")).string();
}

Json ModeController::get(const std::string& key, const Json& default_value) const {
  std::lock_guard lock(state_mu_);
  if (!state_.data.is_object()) return default_value;
  auto it = state_.data.find(key);
  // A key stored with null returns that null; the default is for an absent key or for data that is
  // not an object.
  return it == state_.data.end() ? default_value : *it;
}

std::string ModeController::mode_file(const std::filesystem::path& data_dir, const std::string& mode) {
  // Keeps the file directly inside the modes folder: "fast" under "data" gives
  // data/modes/fast.json, while "a/b" and ".." throw before any path is built.
  if (mode.empty() || mode == "." || mode == ".." || mode.find('/') != std::string::npos ||
      mode.find('\\') != std::string::npos || mode.find('\0') != std::string::npos) {
    throw ValueError("The mode name " + repr_text(Json(mode)) +
                     " must be a bare file name (no folder, no \"..\"); it names a file of '" +
                     (data_dir / "modes").string() + "'");
  }
  return (data_dir / "modes" / (mode + ".json")).string();
}

std::vector<std::string> ModeController::mode_names(const std::filesystem::path& data_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that cannot be opened yields an empty range instead of an
  // exception, and missing_mode then reports that there is no mode file.
  for (const auto& entry : std::filesystem::directory_iterator(data_dir / "modes", ec)) {
    const std::filesystem::path& file = entry.path();
    std::error_code kind;
    // Only the last extension is removed, so "a.b.json" is listed as the mode "a.b", which
    // mode_file turns back into the same file name.
    if (file.extension() == ".json" && entry.is_regular_file(kind)) names.push_back(file.stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> ModeController::missing_mode(const std::filesystem::path& data_dir, const std::string& mode) {
  const std::string path = mode_file(data_dir, mode);
  std::error_code ec;
  if (std::filesystem::exists(path, ec) || ec) return std::nullopt;  // an unreadable one says so when read
  std::string text = "there is no file '" + path + "'";
  const std::vector<std::string> names = mode_names(data_dir);
  if (names.empty()) return text + ", and '" + (data_dir / "modes").string() + "' holds no mode file";
  text += "; the modes are: ";
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ", ") + names[i];
  return text;
}

// The value is returned as stored, so callers pass it through truthy. An entry that is not an
// object counts as enabled here.
Json ModeController::check_enabled(const Json& entry) {
  if (!entry.is_object()) return true;
  auto it = entry.find("enabled");
  return it == entry.end() ? Json(true) : *it;
}

namespace {

// Merges member by member and recurses where `u` holds an object. With d = {"a": {"b": 1}} and u =
// {"a": {"c": 2}}, the result is {"a": {"b": 1, "c": 2}}.
Json& merge_into(Json& d, const Json& u, const std::string& path) {
  // This comes before the type check, so an empty object never conflicts: {"a": {}} merged over
  // {"a": 5} leaves the 5.
  if (u.empty()) return d;
  if (!d.is_object()) {
    throw TypeError("The mode's settings give an object for \"" + path + "\", where the configuration holds " +
                    repr_text(d));
  }
  ObjectIndex members(d);
  for (auto it = u.begin(); it != u.end(); ++it) {
    const Json& v = it.value();
    if (!v.is_object()) {
      members.set(it.key(), v);
      continue;
    }
    // The path grows with the recursion, so a conflict two levels down is reported as "a/b" rather
    // than as "b".
    std::string sub = path.empty() ? it.key() : path + "/" + it.key();
    if (Json* found = members.find(it.key())) {
      merge_into(*found, v, sub);
    } else {
      // An absent member starts as an empty object and is filled by the same merge. An empty
      // object in `u` therefore still creates the member.
      Json fresh = Json::object();
      merge_into(fresh, v, sub);
      members.set(it.key(), std::move(fresh));
    }
  }
  return d;
}

}  // namespace

// A conflict throws part way through, when earlier members may already be merged into `d`. A
// caller that needs all or nothing must pass a copy.
Json& ModeController::recursively_update(Json& d, const Json& u) {
  if (!u.is_object()) throw TypeError("Settings to merge must be an object, not " + repr_text(u));
  return merge_into(d, u, "");
}

namespace {

// Entries that no loader takes, because their "file" has an ending none of
// them knows, are left out; the user hears of each once, when the mode is read.
void report_unknown_files(const std::string& path, const Json& data) {
  struct List {
    const char* type;
    bool recordings;  // whether ".json" entries load
  };
  // The "gui" list has no recorded form: load_gui_elements takes plug-in files alone, so a ".json"
  // entry there is reported.
  for (const List list : {List{"poses", true}, List{"gestures", true}, List{"gui", false}}) {
    auto entries = data.find(list.type);
    if (entries == data.end() || !entries->is_array()) continue;
    for (size_t i = 0; i < entries->size(); ++i) {
      const Json& entry = (*entries)[i];
      // A disabled entry is left out on purpose, so it gets no message whatever its file is
      // called.
      if (!entry.is_object() || !truthy(ModeController::check_enabled(entry))) continue;
      auto file = entry.find("file");
      if (file == entry.end() || !file->is_string()) continue;  // the loaders refuse these
      const std::string& name = file->get_ref<const std::string&>();
      if (has_plugin_suffix(name) || (list.recordings && name.ends_with(".json"))) continue;
      const std::string suffix = "\"" + std::string(PLUGIN_SUFFIX) + "\"";
      const std::string why = list.recordings ? "ends in neither " + suffix + " nor \".json\"" : "does not end in " + suffix;
      print_line(path + ": " + entry_where(list.type, i, entry) + " is left out: its \"file\" " + why);
    }
  }
}

}  // namespace

// Runs its checks from cheap to costly: the name, the file's existence, the parse, then the types.
// It changes no member, so a throw at any point leaves the current mode alone.
ModeController::ParsedMode ModeController::read_mode(const std::string& mode) const {
  const std::string path = mode_file(data_dir_, mode);
  if (auto missing = missing_mode(data_dir_, mode)) throw FileNotFoundError("The mode " + repr_text(Json(mode)) + " does not exist: " + *missing);
  Json data = read_json_file(path);
  if (!data.is_object()) throw TypeError("The mode file '" + path + "' must hold a JSON object, not " + repr_text(data));
  Json settings = data.value("config", Json());
  // A falsy "config", such as null, is accepted and means there is nothing to merge; a truthy
  // value must be an object.
  if (truthy(settings) && !settings.is_object()) {
    throw TypeError("The \"config\" of the mode file '" + path + "' must be an object, not " + repr_text(settings));
  }
  report_unknown_files(path, data);
  return ParsedMode{mode, std::move(data), std::move(settings)};
}

// The merge comes first because it can throw; the fields are replaced only once it has succeeded.
// A "hand" in the mode's own settings decides the default hand, otherwise the configuration's
// value does.
void ModeController::apply_mode(ParsedMode parsed) {
  Json hand;
  if (truthy(parsed.config)) {
    // Merged on a copy under the configuration's lock: a conflict merges nothing.
    config().modify_in_memory([&](Json& settings) { recursively_update(settings, parsed.config); });
    auto it = parsed.config.find("hand");
    hand = it != parsed.config.end() ? *it : config().get("hand");
  } else {
    hand = config().get("hand");
  }
  // Taken after the last use of the configuration, so this lock is not held while the
  // configuration's own lock is taken.
  std::lock_guard lock(state_mu_);
  state_ = State{std::move(parsed.mode), std::move(parsed.data), std::move(parsed.config), std::move(hand)};
}

// Changes the settings and fields without asking the processor to load anything, so events already
// built stay active. Unlike swap_mode, it lets errors reach the caller and runs on the calling
// thread.
void ModeController::set_mode(const std::string& mode) { apply_mode(read_mode(mode)); }

// ------------------------------------------------------------------ swapping

bool ModeController::swap_mode(const std::string& mode, bool cache) {
  // On another thread, true means only that the request was queued. The swap can still fail later,
  // and that failure is printed, not returned.
  if (std::this_thread::get_id() != main_thread_) {
    if (swapping_.load()) return false;  // another swap runs: dropped
    std::lock_guard lock(queue_mu_);
    if (queued_) return false;  // one waits already: dropped
    queued_.emplace(mode, cache);
    return true;
  }
  return swap_now(mode, cache);
}

void ModeController::run_queued_swaps() {
  std::optional<std::pair<std::string, bool>> next;
  {
    // The request is taken out under the lock and run after the lock is released, so other threads
    // asking for a swap do not block for as long as this one takes.
    std::lock_guard lock(queue_mu_);
    next.swap(queued_);
  }
  if (next) swap_now(next->first, next->second);
}

bool ModeController::swap_pending() const {
  std::lock_guard lock(queue_mu_);
  return queued_.has_value();
}

std::vector<std::string> ModeController::cached_modes() const {
  std::vector<std::string> names;
  for (const auto& entry : mode_cache_) names.push_back(entry.first);
  return names;
}

bool ModeController::swap_now(const std::string& mode, bool cache) {
  bool idle = false;
  // Tried, never waited for: a swap asked for during a swap (also from within
  // it, on this thread) is dropped.
  if (!swapping_.compare_exchange_strong(idle, true)) return false;
  // Clears the flag on each way out, exceptions included; a flag left set would make later swaps
  // be dropped for good.
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{swapping_};
  try {
    swap_transaction(mode, cache);
    return true;
  } catch (const std::exception& e) {
    print_line("Could not switch to the mode " + repr_text(Json(mode)) + ": " + e.what() + " (the mode " +
               repr_text(Json(this->mode())) + " stays active)");
  } catch (...) {
    print_line("Could not switch to the mode " + repr_text(Json(mode)) + " (the mode " + repr_text(Json(this->mode())) +
               " stays active)");
  }
  return false;
}

// Goes through four stages: read the new mode, remember the old one, apply and load, then commit
// the cache and release the old events. Errors leave through the exception, which swap_now prints.
void ModeController::swap_transaction(const std::string& mode, bool cache) {
  ParsedMode next = read_mode(mode);  // nothing has changed yet
  // Without a processor there are no live lists to exchange, so only the settings and fields
  // change and the cache is left as it is.
  if (processor == nullptr) {
    apply_mode(std::move(next));
    return;
  }

  // These copies hold shared pointers, which keep the old events alive after the processor
  // replaces its lists. Both the rollback and the later release need them.
  const ModeContent outgoing{processor->speech_commands, processor->poses, processor->gestures,
                             processor->gui_elements};
  std::vector<EventPtr> outgoing_events = processor->events();
  outgoing_events.insert(outgoing_events.end(), outgoing.gui_elements.begin(), outgoing.gui_elements.end());

  const State before = state();
  std::map<std::string, ModeContent> next_cache;
  ModeContent incoming;
  if (cache) {
    // Prepared on a copy so that a failed load leaves mode_cache_ as it was. The outgoing lists
    // are stored before the lookup, so swapping from "a" to "a" with the cache finds and reuses
    // the lists that are active now.
    next_cache = mode_cache_;
    next_cache[before.mode] = outgoing;
    auto it = next_cache.find(mode);
    if (it != next_cache.end()) incoming = it->second;
  }

  // The snapshot has to come before apply_mode merges into the configuration, and `merges` has to
  // be read before `next` is moved away.
  const Json settings_before = config().data();
  const bool merges = truthy(next.config);
  // Outside the try block because a failure here has changed nothing yet. It precedes the load
  // because the loaders take their entries, default hand and settings from what it publishes.
  apply_mode(std::move(next));
  try {
    processor->load(incoming);
  } catch (...) {
    // Back to the outgoing mode: its settings, its fields and its objects.
    restore(before);
    // Replaces the whole configuration in memory, since merged values cannot be told apart from
    // earlier ones. Skipped when the new mode brought no settings.
    if (merges) config().modify_in_memory([&](Json& settings) { settings = settings_before; });
    auto report = [&](const std::exception& e) {
      print_line("Could not restore the mode " + repr_text(Json(before.mode)) + ": " + e.what());
    };
    try {
      // Comes after the fields and settings are back, so anything that is loaded again here is
      // read from the old mode.
      processor->load(outgoing);
    } catch (const std::exception& e) {
      // A shared file (a speech sub-mode) can fail the old mode's load too;
      // its objects are back in place all the same.
      report(e);
    }
    // Kept apart from the load above, so that an error there does not also leave the speaker
    // bypass and the view on the new mode.
    try {
      refresh_speaker_bypass(processor->speech_commands);
      if (view != nullptr) view->load_elements(*processor);
    } catch (const std::exception& e) {
      report(e);
    }
    // Passes on the error that stopped the new mode; errors met during the rollback are only
    // printed.
    throw;
  }

  if (cache) {
    mode_cache_ = std::move(next_cache);
  } else {
    // An uncached swap drops the lists of every mode, not just the outgoing one, so later swaps
    // build from the mode files again.
    mode_cache_.clear();
  }
  // Needed after the load because reused lists do not pass through load_speech_commands, which
  // otherwise does this.
  refresh_speaker_bypass(processor->speech_commands);
  release_outgoing(outgoing_events);
  if (view != nullptr) view->load_elements(*processor);
}

// Skips nulls and releases an event once even if it appears in several lists. An exception from
// one event is printed and the rest still get their turn, followed by the release of all held
// input.
void ModeController::release_outgoing(const std::vector<EventPtr>& outgoing) {
  std::set<const Event*> seen;
  for (const EventPtr& event : outgoing) {
    if (!event || !seen.insert(event.get()).second) continue;
    try {
      event->release_held();
    } catch (const std::exception& e) {
      print_line("Could not release what " + repr_text(Json(event->event_name())) + " holds: " + e.what());
    }
  }
  release_held_input();
}

// ------------------------------------------------------------------ poses and gestures

void ModeController::write_hand(const std::string& type, size_t index, const Json& hand) {
  // load_plugin works from a snapshot, so the entry is looked up again in the current data. A
  // missing list, an index past its end or an entry that is not an object is ignored.
  std::lock_guard lock(state_mu_);
  if (!state_.data.is_object()) return;
  auto list = state_.data.find(type);
  if (list == state_.data.end() || !list->is_array() || index >= list->size()) return;
  Json& entry = (*list)[index];
  if (entry.is_object()) entry["hand"] = hand;
}

// Builds the plug-in entries of one list in file order. A return inside the inner lambda skips
// that entry alone, while an exception other than PoseEmptyError ends the whole load.
std::vector<EventPtr> ModeController::load_plugin(const std::string& type, const EventUnitTable& units) {
  const State s = state();
  return with_context(mode_path_of(s.mode), [&] {
    const Json list = entry_list(s.data, type);
    std::vector<EventPtr> built;
    for (size_t i = 0; i < list.size(); ++i) {
      const Json& entry = list[i];
      with_context(entry_where(type, i, entry), [&] {
        std::string file = entry_file(entry);
        // Recorded entries are passed over here; load_json_poses and load_json_gestures handle
        // them. The "file" is read first, so a disabled entry goes through entry_file too.
        if (!has_plugin_suffix(file) || !truthy(check_enabled(entry))) return;
        const std::string stem = plugin_stem(file);
        const Unit<EventPtr>& unit = units.get(stem);
        // The first concrete pose class, in the order the unit binds its names.
        const UnitClass<EventPtr>* chosen = first_concrete_class(unit, "Pose");
        if (chosen == nullptr) return;
        Json kwargs = entry;
        // Tests for the key and not its value, so an explicit null in the entry is kept instead of
        // being replaced by the mode's default hand.
        if (!kwargs.contains("hand")) kwargs["hand"] = s.hand;
        // Recorded before the event is built, so data() shows the hand in use even for an entry
        // that turns out to be empty.
        write_hand(type, i, kwargs["hand"]);
        add_keyword(kwargs, "name", stem);
        try {
          built.push_back(chosen->make(kwargs));
        } catch (const PoseEmptyError&) {
          // An entry that would do nothing.
        }
      });
    }
    return built;
  });
}

std::vector<RecordedPosePtr> ModeController::load_json_poses() {
  std::lock_guard lock(state_mu_);  // the entries built get their "hand" written
  // Reads state_ directly because mode() and state() lock the same non-recursive mutex, which this
  // thread already holds.
  return with_context(mode_path_of(state_.mode),
                      [&] { return load_recorded_poses(state_.data, state_.hand, data_dir_); });
}

std::vector<RecordedGesturePtr> ModeController::load_json_gestures() {
  // Held for the whole load, as in load_json_poses, because the recording loader is handed the
  // live data and not a copy.
  std::lock_guard lock(state_mu_);
  return with_context(mode_path_of(state_.mode),
                      [&] { return load_recorded_gestures(state_.data, state_.hand, data_dir_); });
}

std::vector<EventPtr> ModeController::load_plugin_poses() { return load_plugin("poses", *sources_.pose_plugins); }

std::vector<EventPtr> ModeController::load_plugin_gestures() {
  return load_plugin("gestures", *sources_.gesture_plugins);
}

// ------------------------------------------------------------------ on-screen controls and speech commands

std::vector<EventPtr> ModeController::load_gui_elements() {
  // Follows the same pattern as load_plugin, but controls get no default hand, and an entry that
  // turns out to be empty is reported instead of dropped silently.
  const State s = state();
  return with_context(mode_path_of(s.mode), [&] {
    const Json list = entry_list(s.data, "gui");
    std::vector<EventPtr> built;
    for (size_t i = 0; i < list.size(); ++i) {
      const Json& entry = list[i];
      with_context(entry_where("gui", i, entry), [&] {
        std::string file = entry_file(entry);
        if (!has_plugin_suffix(file) || !truthy(check_enabled(entry))) return;
        const std::string stem = plugin_stem(file);
        const Unit<EventPtr>& unit = sources_.gui_controls->get(stem);
        // The most derived concrete element class; the first of equal depth.
        const UnitClass<EventPtr>* chosen = deepest_concrete_class(unit, "ViewElement");
        if (chosen == nullptr) return;
        Json kwargs = entry;
        add_keyword(kwargs, "name", stem);
        try {
          built.push_back(chosen->make(kwargs));
        } catch (const PoseEmptyError& e) {
          print_line("Skipping the on-screen control " + repr_text(Json(file)) + ": " + e.what());
        }
      });
    }
    return built;
  });
}

// Resolved on each call and not in the constructor, so a controller from the options takes
// precedence and the hub's is looked up only when needed.
PaluController& ModeController::palu() const { return palu_ ? *palu_ : palu_controller(); }

// Builds one command per phrase and registers it with the speech controller along the way. An
// exception at a later phrase leaves the earlier phrases of this call registered.
std::vector<EventPtr> ModeController::load_speech_commands() {
  const Json speech = get("speech");
  if (!truthy(speech)) return {};
  const std::string file = mode_path();
  if (!speech.is_object()) {
    throw TypeError(file + ": the \"speech\" of a mode must be an object from phrase to entry, not " +
                    repr_text(speech));
  }
  PaluController& controller = palu();
  std::vector<EventPtr> built;
  std::vector<std::string> phrases;
  for (auto it = speech.begin(); it != speech.end(); ++it) {
    const std::string& phrase = it.key();
    const std::string where = file + ": the speech command " + repr_text(Json(phrase));
    if (!it.value().is_object()) throw TypeError(where + " must be an object, not " + repr_text(it.value()));
    Json kwargs = it.value();
    add_keyword(kwargs, "name", phrase);
    EventPtr command;
    try {
      command = with_context(where, [&] { return sources_.speech_command(kwargs); });
    } catch (const PoseEmptyError&) {
      // Skips the registration below too, so a phrase without an action is neither ignored as a
      // command nor put into the grammar.
      continue;  // no usable action: nothing registered
    }
    built.push_back(command);
    phrases.push_back(phrase);
    controller.phrases_to_ignore.add(phrase);
    if (runs(command, controller, TRANSCRIPTION_OPS)) controller.transcription_always_allowed_commands.add(phrase);
    std::string op;
    if (runs(command, controller, SPEAKER_ID_OPS, &op) && op == "remove_locked_speaker") {
      controller.set_remove_locked_speaker_speech_trigger(phrase);
    }
  }
  refresh_speaker_bypass(built);
  // The mode's settings are merged before the loaders run in a swap, so a mode can choose this
  // language in its own "config" and get its grammar built from its own phrases.
  if (config().get("speech/language") == DYSARTHRIC_LANGUAGE) {
    corvane::update_dysarthric_model_grammar(phrases, dysarthric_model_dir(data_dir_));
  }
  return built;
}

// Collects the names of the matching commands and replaces the controller's set in one call
// instead of adding to it. It uses event_name() because a reused list arrives without its phrases.
void ModeController::refresh_speaker_bypass(const std::vector<EventPtr>& commands) {
  PaluController& controller = palu();
  std::set<std::string> bypass;
  for (const EventPtr& command : commands)
    if (command && runs(command, controller, SPEAKER_ID_OPS)) bypass.insert(command->event_name());
  controller.spkid_always_allowed_commands.replace(std::move(bypass));
}

// Being static, it has no data_dir_ to use and takes the fixed DATA_DIR, while
// load_speech_commands passes the controller's own folder.
void ModeController::update_dysarthric_model_grammar(const std::vector<std::string>& phrases) {
  corvane::update_dysarthric_model_grammar(phrases, dysarthric_model_dir(DATA_DIR));
}

// ------------------------------------------------------------------ speech sub-modes

void ModeController::load_speech_submodes() {
  // Everything is read and built before the controller changes: a bad file
  // or unit leaves the sub-modes as they were.
  NamedList<JsonSubmodePtr> files = read_json_speech_submodes();
  NamedList<PluginSubmodePtr> plugins = make_plugin_speech_submodes();
  std::vector<std::string> listed;
  const Json names = get("enabled_submodes");
  if (truthy(names)) {
    if (!names.is_array()) {
      throw TypeError("The \"enabled_submodes\" of a mode must be a list, not " + repr_text(names));
    }
    for (const Json& name : names)
      if (name.is_string()) listed.push_back(name.get<std::string>());  // other values name nothing
  }
  // The only step that touches the controller. The listed names go along as they are, after values
  // that are not text have been dropped.
  palu().load_submodes(std::move(files), std::move(plugins), listed);
}

NamedList<JsonSubmodePtr> ModeController::read_json_speech_submodes() const {
  const std::filesystem::path folder = data_dir_ / "speech_submodes" / "json";
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that cannot be listed fails the load, unlike in mode_names, where it simply gives no
  // names.
  if (ec) throw FileNotFoundError("Cannot list the speech sub-modes in '" + folder.string() + "': " + ec.message());
  NamedList<JsonSubmodePtr> files;
  for (const auto& entry : it) {
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file() || !file.ends_with("json")) continue;
    const std::string where = "The speech sub-mode file '" + entry.path().string() + "'";
    Json content = read_json_file(entry.path());
    if (!content.is_object()) throw TypeError(where + " must hold a JSON object, not " + repr_text(content));
    // A table that is absent or falsy counts as an empty object, so a file may give single words,
    // multiple words or both.
    auto table = [&](const char* key) {
      auto found = content.find(key);
      return found != content.end() && truthy(*found) ? *found : Json::object();
    };
    try {
      // The sub-mode's name ends at the first dot, so "work.en.json" becomes "work", whereas mode
      // names lose only their last extension.
      files.emplace_back(file.substr(0, file.find('.')),
                         std::make_shared<JsonSubmode>(table("single_words"), table("multiple_words")));
    } catch (const TypeError& e) {
      // Thrown again with the file's path in front, since the error from building the sub-mode is
      // raised from the tables alone.
      throw TypeError(where + ": " + e.what());
    }
  }
  return files;
}

NamedList<PluginSubmodePtr> ModeController::make_plugin_speech_submodes() const {
  const SubmodeUnitTable& units = *sources_.speech_submode_plugins;
  NamedList<PluginSubmodePtr> made;
  for (const auto& unit : units.units()) {
    for (const auto& c : unit.classes) {
      // A unit may also list the base class itself, which is not a sub-mode to build; classes
      // unrelated to it are passed over as well.
      if (c.name == "PluginSubmode" || !c.is_a("PluginSubmode")) continue;
      // An abstract sub-mode class stops the load, whereas load_plugin quietly skips a unit that
      // has no concrete class.
      if (!c.concrete()) {
        throw TypeError("Can't instantiate abstract class " + c.name + " of '" + units.package() + "." + unit.name +
                        "'");
      }
      made.emplace_back(unit.name, c.make(Json::object()));  // with several classes, the last one stays
    }
  }
  return made;
}

// ------------------------------------------------------------------ operations

const OperationTable& ModeController::mode_controller_operations() {
  // Built on the first call and shared by all controllers, which is why each operation receives
  // its driver as `self`.
  static const OperationTable table = [] {
    OperationTable t = Driver::base_operations();
    t.def("swap_mode", [](Driver& self, const Json& args) {
      ArgReader a(self, "swap_mode", args);
      std::string mode = a.text("mode");
      bool cache = truthy(a.value("cache", true));
      a.done();
      // The arguments are read when the operation is bound and captured by value, because `args`
      // and the reader may be gone when the closure runs. The driver is held by reference and must
      // outlive the closure.
      return [=, &self] {
        // The result is dropped, so the operation returns null whether the swap ran, was queued,
        // was dropped or failed.
        static_cast<ModeController&>(self).swap_mode(mode, cache);
        return Json();
      };
    });
    t.alias("swap_modes", "swap_mode");
    t.alias("change_mode", "swap_mode");
    t.alias("change_modes", "swap_mode");
    t.def("set_mode", [](Driver& self, const Json& args) {
      ArgReader a(self, "set_mode", args);
      std::string mode = a.text("mode");
      a.done();
      return [=, &self] {
        static_cast<ModeController&>(self).set_mode(mode);
        return Json();
      };
    });
    return t;
  }();
  return table;
}

}  // namespace corvane
