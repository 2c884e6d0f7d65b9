#pragma once
// The configuration store: one JSON settings file ("data/config.json") with an
// optional override file ("data/config.local.json"), read by "/" key paths.
//
// Changes reach the file through transactions: the commit re-reads the main
// file under the writers' locks (ConfigFileWriter), refuses paths that
// another writer changed since this store last read or wrote the file, and
// replaces the file by the result in the store's layout; content the file
// already holds is not written again. Every operation is thread-safe; a
// transaction holds the store for its thread from begin to end.

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/common/errors.h"
#include "lib/common/json.h"
#include "lib/common/range.h"

namespace corvane {

// Another program kept a configuration file's lock past the wait allowed.
class LockWaitExpired : public RuntimeError {
 public:
  LockWaitExpired(const std::string& file, std::chrono::milliseconds waited);
  std::string file;  // the lock file or the configuration file whose lock stayed held
};

// The write protocol of a configuration file, shared by every program that
// writes one (the engine, a second engine on the same file, the settings
// launcher). Writers exclude each other through a lock file beside the file
// ("<file>.lock"), which a replacement never touches, and also hold the
// file's own lock, so that a program that knows only that lock still waits
// for them and they for it. New content goes to "<file>.tmp", is synced,
// renamed over the file, and the folder is synced: a crash or a kill at any
// moment leaves the old file or the new one, complete, and no reader ever
// sees a partly written or empty file. A link is followed: the file it
// points to is replaced.
class ConfigFileWriter {
 public:
  // Takes both locks, waiting as long as needed, or at most `wait_limit` in
  // all (LockWaitExpired, naming the lock that stayed held, when it passes).
  explicit ConfigFileWriter(const std::string& path,
                            std::optional<std::chrono::milliseconds> wait_limit = std::nullopt);
  ~ConfigFileWriter();
  ConfigFileWriter(const ConfigFileWriter&) = delete;
  ConfigFileWriter& operator=(const ConfigFileWriter&) = delete;

  // Whether the file existed when the locks were taken.
  bool exists() const;
  // Its content; FileNotFoundError when it does not exist.
  std::string read() const;
  // Replaces the whole file by `text`.
  void replace(const std::string& text);

 private:
  struct Handle;
  std::string shown_;
  std::filesystem::path file_;
  std::unique_ptr<Handle> lock_;
  std::unique_ptr<Handle> main_;
};

class Config {
 public:
  explicit Config(std::string path = "data/config.json", std::string local_path = "data/config.local.json");
  virtual ~Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  std::string path() const;
  void set_path(std::string path);
  // The value at `path` in memory, or nothing when the path leads to none
  // (a stored null is a value).
  std::optional<Json> find(std::string_view path) const;
  std::string local_path() const;

  // Reads the main file and merges the override file into it. A missing or
  // unparseable main file throws (FileNotFoundError, OSError, JsonParseError,
  // each naming the file) and leaves the store as it was. An override file
  // that does not parse is ignored with a warning naming it; one whose top
  // value is not an object (null included) throws ValueError.
  void load();
  // load(), unless another program holds the file's lock: then false at once,
  // and nothing was read.
  bool try_load();
  bool loaded() const;

  // The settings in memory and the files' trees as last read, to be put back
  // when a reload has to be undone.
  struct State {
    std::optional<Json> data;
    Json file_tree;
    Json local_tree;
  };
  State state() const;
  void restore(State state);

  // A copy of the value at `path`, or `default_value` when the path does not
  // lead to a value (missing key, or a step through a non-object). A stored
  // null is returned as null. Inside this thread's transaction, a path set in
  // the innermost transaction reads its pending value.
  Json get(std::string_view path, const Json& default_value = nullptr) const;

  // Outside a transaction: stores `value` in memory (RuntimeError before the
  // first load). Inside one: records the change for the commit.
  void set(std::string_view path, Json value);

  // Merges `overrides` into the settings in memory (a mode's "config" object).
  void merge_in_memory(const Json& overrides);

  // Runs `change` on a copy of the settings in memory, under the store's lock,
  // and keeps the copy only when `change` returns normally, so readers never
  // see a half-made change (RuntimeError before the first load).
  void modify_in_memory(const std::function<void(Json&)>& change);

  // Writes `data` (the in-memory settings when nullopt) as the whole main file:
  // encoded first, then written through ConfigFileWriter.
  void save(const std::optional<Json>& data = std::nullopt);

  // Runs `block` inside a transaction and commits when it returns; when it
  // throws, the changes are discarded and the error continues. A conflict
  // throws RuntimeError "Configuration conflict detected on paths: [...]".
  // With `lock_wait`, the commit waits at most that long for the file's locks
  // (LockWaitExpired; nothing is written and memory keeps its settings).
  void transaction(const std::function<void(Config&)>& block,
                   std::optional<std::chrono::milliseconds> lock_wait = std::nullopt);

  // The same as an explicit pair; end(true) commits, end(false) discards.
  void begin();
  void end(bool commit, std::optional<std::chrono::milliseconds> lock_wait = std::nullopt);

  // A copy of the whole in-memory tree (null before the first load).
  Json data() const;

  // The tree at `path` in `data`, or `default_value`.
  static Json get_in(std::string_view path, const Json& data, const Json& default_value = nullptr);
  // Stores `value` at `path` in `data`, replacing non-objects on the way by objects.
  static void set_in(std::string_view path, Json value, Json& data);
  // Merges `local` into `base` in place: objects recursively, anything else replaced.
  static void deep_merge(Json& base, const Json& local);
  // Splits a key path at every "/".
  static std::vector<std::string> split_path(std::string_view path);

 protected:
  virtual int indent() const { return 2; }

 private:
  struct Change {
    std::string path;
    Json original_value;
    Json new_value;
  };
  struct Context {
    std::vector<Change> changes;
  };

  void commit_changes(const Context& context, std::optional<std::chrono::milliseconds> lock_wait);
  bool read_files(bool wait);

  mutable std::recursive_mutex mu_;
  std::string path_;
  std::string local_path_;
  // The merged settings; nullopt until the first load or commit.
  std::optional<Json> data_;
  // The main file's own tree as this store last read or wrote it, and the
  // override tree of the last load; the conflict check and the rebuild of the
  // merged settings after a commit use them.
  Json file_tree_;
  Json local_tree_;
  std::vector<Context> context_stack_;
};

// The process-wide store, created on first use with the default paths and
// loaded by the start-up. Tests may install their own.
Config& config();
void install_config(std::shared_ptr<Config> store);

// One setting of `store`, checked when a unit reads it. Every refusal is a
// ValueError naming the key and the configuration file ('The setting
// "view/transparency" must be a number from 0 to 1, not None in the
// configuration file ...'). An absent key gives `fallback`, or is refused as
// missing when there is none; a stored null is refused as not a number when
// there is a fallback (null is not the fallback), and as missing otherwise.
double number_setting(const Config& store, std::string_view key, std::optional<double> fallback,
                      const Range& range = {});
// A whole number (5 or 5.0) within `range` and the range of int, checked
// before it is converted.
int integer_setting(const Config& store, std::string_view key, std::optional<int> fallback, const Range& range = {});

// The largest camera frame side the engine takes, and the largest view window
// side, in pixels. A frame of 4096 x 4096 takes 48 MiB, and about seven are
// alive at once (being read, waiting for the loop, processed with its RGB
// copy, the view's mirrored copy and window picture): some 340 MiB. 4096
// covers every webcam up to 4K.
inline constexpr int MAX_FRAME_SIDE = 4096;
// The camera indexes the digit keys reach, and so the ones "camera/source" may name.
inline constexpr int MAX_CAMERA_INDEX = 9;
inline constexpr int MAX_WINDOW_SIDE = 100000;

// A setting the engine cannot run without.
struct RequiredSetting {
  enum class Kind { Text, Integer, PositiveInteger, Number, Boolean };
  const char* path;
  Kind kind;
  // When set, the setting is needed only while this other setting is truthy.
  const char* only_when = nullptr;
  // The largest value of an Integer or PositiveInteger setting (the smallest
  // is 1 for PositiveInteger, `min` for Integer).
  int max = std::numeric_limits<int>::max();
  int min = std::numeric_limits<int>::min();
};

// The settings the engine reads without a default and needs (camera size, mode, ...).
const std::vector<RequiredSetting>& required_settings();

// Checks `store` for every required setting; throws ValueError naming the
// first missing or unusable key and the configuration file.
void check_required_settings(const Config& store, const std::vector<RequiredSetting>& settings = required_settings());

// The log file name next to the configuration: "config.json" replaced by
// "logging/CX_logs.log"; never the configuration file itself.
std::string log_file_name(const std::string& config_path);

}  // namespace corvane
