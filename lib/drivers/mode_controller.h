#pragma once
// The mode controller: the one object that knows the active mode. It reads a
// mode file ("data/modes/<mode>.json"), merges the mode's "config" object
// into the configuration in memory, decides the default hand, builds the
// mode's poses, gestures, on-screen controls, speech commands and speech
// sub-modes, and swaps modes at run time with a per-mode cache.
//
// Reading a mode is all or nothing: the file is read, parsed and its settings
// merged before `mode`, `data`, the mode's settings and `hand` change
// together, so a failed read leaves the controller as it was.
//
// Swaps run on the main thread, between frames or inline from an action that
// the processor runs there. A swap asked for on another thread (the action of
// a recorded pose, on the action pool) is queued and run by the frame loop
// before its next frame (run_queued_swaps). One swap at a time: a request made
// while a swap runs or waits is dropped. A swap is a transaction too: when the
// new mode cannot be read or built, the error is printed and the old mode,
// its objects and its settings stay. After a swap the outgoing mode's events
// let go of what they hold (Event::release_held) and every held key, button,
// contact and pad state is released, for cached and uncached swaps alike.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/common/json.h"
#include "lib/common/units.h"
#include "lib/drivers/base/driver.h"
#include "lib/drivers/submodes.h"
#include "lib/gestures/base/event.h"
#include "lib/gestures/base/recorded_gesture.h"
#include "lib/gestures/base/recorded_pose.h"

namespace corvane {

class PaluController;
class Processor;
class View;

// The four lists a mode makes active; an empty list means "load from the mode".
struct ModeContent {
  std::vector<EventPtr> speech_commands;
  std::vector<EventPtr> poses;
  std::vector<EventPtr> gestures;
  std::vector<EventPtr> gui_elements;
};

// Builds one event from a mode entry's keys plus the loader's "name".
using EntryFactory = std::function<EventPtr(const Json& kwargs)>;

using EventUnitTable = UnitTable<EventPtr>;
using SubmodeUnitTable = UnitTable<PluginSubmodePtr>;

// Where the loaders find the classes they build.
struct ModeSources {
  std::shared_ptr<const EventUnitTable> pose_plugins;     // data.poses.plugins
  std::shared_ptr<const EventUnitTable> gesture_plugins;  // data.gestures.plugins
  std::shared_ptr<const EventUnitTable> gui_controls;     // lib.view.gui
  std::shared_ptr<const SubmodeUnitTable> speech_submode_plugins;  // data.speech_submodes.plugins
  EntryFactory speech_command;

  // The engine's registration tables and classes.
  static ModeSources defaults();
};

// What a mode controller is built with; the defaults are the engine's.
struct ModeControllerOptions {
  // The root of the data paths (mode files, recordings, sub-modes).
  std::filesystem::path data_dir = "data";
  // Null: the driver hub's palu_controller, looked up when a loader needs it.
  std::shared_ptr<PaluController> palu;
  // Null members: the engine's registration tables and classes.
  ModeSources sources;
};

class ModeController : public Driver {
 public:
  // The root of the data paths, relative to the working directory.
  static constexpr const char* DATA_DIR = "data";

  using Options = ModeControllerOptions;

  // Reads the setting "mode" and that mode's file (set_mode). Throws when the
  // setting is missing or the mode cannot be read; the engine then does not start.
  ModeController();
  explicit ModeController(Options options);
  // A controller for a mode given directly: no file is read, nothing merged.
  ModeController(std::string mode, Json data, Options options = Options());

  std::string class_name() const override { return "ModeController"; }
  DriverRole role() const override { return DriverRole::ModeController; }
  const OperationTable& operations() const override { return mode_controller_operations(); }
  // "swap_mode" (also "swap_modes", "change_mode", "change_modes") and "set_mode".
  static const OperationTable& mode_controller_operations();

  // ---- the current mode ----
  std::string mode() const;
  // The whole parsed mode file.
  Json data() const;
  // The mode's own "config" value, null when it has none.
  Json mode_config() const;
  // The default hand of "poses" and "gestures" entries that name none.
  Json hand() const;
  // <data_dir>/modes/<mode>.json for the current mode.
  std::string mode_path() const;
  // `data`'s top-level value under `key`, or `default_value`.
  Json get(const std::string& key, const Json& default_value = nullptr) const;
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // The file of mode `mode` under `data_dir`. ValueError when the name is not
  // a bare file name (empty, ".", "..", a separator or NUL in it).
  static std::string mode_file(const std::filesystem::path& data_dir, const std::string& mode);
  // The names of the modes under `data_dir` (its files modes/*.json), sorted.
  static std::vector<std::string> mode_names(const std::filesystem::path& data_dir);
  // Why `mode` names no mode under `data_dir` ("there is no file ...; the
  // modes are: ..."), or nothing when its file exists. ValueError as mode_file.
  static std::optional<std::string> missing_mode(const std::filesystem::path& data_dir, const std::string& mode);

  // Reads and applies a mode file; see the class comment. Errors: the file's
  // own (missing, unreadable, not JSON), TypeError for a top level or a
  // "config" that is not an object or a settings conflict, ValueError for a
  // mode name that would leave the modes folder.
  void set_mode(const std::string& mode);

  // Merges `u` into `d` in place and returns `d`: objects to any depth, every
  // other value (arrays, null) replacing the old one whole. TypeError when `d`
  // holds a non-object where `u` gives a non-empty object.
  static Json& recursively_update(Json& d, const Json& u);

  // An entry's "enabled" value as stored, or true when it has none.
  static Json check_enabled(const Json& entry);

  // ---- swapping ----
  // Assigned by the engine's main object before its frame loop starts.
  View* view = nullptr;
  Processor* processor = nullptr;

  // Switches to `mode`: with `cache`, the outgoing mode's lists are kept and
  // the new mode's kept lists, if any, are reused. Errors are printed, never
  // raised. On a thread other than the main one, queues the swap instead.
  // False when the swap failed (the old mode stays) or was dropped.
  bool swap_mode(const std::string& mode, bool cache = true);
  // Runs the swap queued from another thread, if any. The frame loop calls it
  // before every frame.
  void run_queued_swaps();
  // Whether a swap waits in the queue.
  bool swap_pending() const;
  // The modes whose lists the cache holds.
  std::vector<std::string> cached_modes() const;

  // ---- loaders (each returns a new list; nothing is cached) ----
  // The recorded entries, through the pose framework's recording loaders (a
  // bad recording file leaves its entry out with a message).
  virtual std::vector<RecordedPosePtr> load_json_poses();
  virtual std::vector<RecordedGesturePtr> load_json_gestures();
  virtual std::vector<EventPtr> load_plugin_poses();
  virtual std::vector<EventPtr> load_plugin_gestures();
  virtual std::vector<EventPtr> load_gui_elements();
  // Also registers the phrases with the speech controller and, with the
  // dysarthric model, rebuilds its grammar.
  virtual std::vector<EventPtr> load_speech_commands();
  // Builds every file and plug-in sub-mode anew in the speech controller,
  // switches on those the mode lists in "enabled_submodes" and has the
  // controller rebuild its corrections and sub-modes line. All or nothing: a
  // file that is not JSON, not an object or has a replacement that is not
  // text, or a listed sub-mode whose pattern does not compile, fails the load
  // with a message naming it, and the controller keeps what it had.
  virtual void load_speech_submodes();

  // Rebuilds the speech controller's speaker-check bypass from `commands`,
  // so phrases of earlier modes no longer bypass it.
  void refresh_speaker_bypass(const std::vector<EventPtr>& commands);

  // The grammar of the dysarthric speech model for `phrases` (model folder
  // under DATA_DIR).
  static void update_dysarthric_model_grammar(const std::vector<std::string>& phrases);

 private:
  struct ParsedMode {
    std::string mode;
    Json data;
    Json config;  // null when absent
  };
  struct State {
    std::string mode;
    Json data;
    Json config;
    Json hand;
  };

  // The file of `mode` as messages name it (mode_path for any mode).
  std::string mode_path_of(const std::string& mode) const;
  ParsedMode read_mode(const std::string& mode) const;
  void apply_mode(ParsedMode parsed);
  State state() const;
  void restore(const State& state);

  bool swap_now(const std::string& mode, bool cache);
  void swap_transaction(const std::string& mode, bool cache);
  void release_outgoing(const std::vector<EventPtr>& outgoing);

  std::vector<EventPtr> load_plugin(const std::string& type, const EventUnitTable& units);
  NamedList<JsonSubmodePtr> read_json_speech_submodes() const;
  NamedList<PluginSubmodePtr> make_plugin_speech_submodes() const;
  // Writes `hand` into entry `index` of `type` in the mode data.
  void write_hand(const std::string& type, size_t index, const Json& hand);
  PaluController& palu() const;

  const std::filesystem::path data_dir_;
  std::shared_ptr<PaluController> palu_;
  ModeSources sources_;

  mutable std::mutex state_mu_;  // the current mode's fields
  State state_;

  std::atomic<bool> swapping_{false};
  std::map<std::string, ModeContent> mode_cache_;  // main thread only
  std::thread::id main_thread_;
  mutable std::mutex queue_mu_;
  std::optional<std::pair<std::string, bool>> queued_;
};

}  // namespace corvane
