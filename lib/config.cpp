/*
 * Keeps a program's JSON settings in memory and writes them back under file locks shared with
 * other programs. A load reads the main file, lays the override file over it and keeps three
 * trees: the main file's, the override's and the merged one that lookups use. A transaction
 * collects changes, then a commit locks and rereads the main file, refuses changes that collide
 * with another writer's, writes the rest and rebuilds the merged tree. One recursive mutex guards
 * the store and stays held from begin() to end(). Helpers at the end check the type and range of
 * single settings and derive the log file's name.
 */
#include "lib/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "lib/common/errors.h"
#include "lib/common/file_replace.h"
#include "lib/common/text.h"
#include "lib/logger.h"

namespace corvane {

namespace {

// A missing file gets its own exception type because ConfigFileWriter's constructor catches
// exactly that one and carries on without the file; other failures pass through it.
[[noreturn]] void throw_os_error(const std::string& what, const std::string& path, int err) {
  if (err == ENOENT) throw FileNotFoundError("No such file or directory: '" + path + "'");
  throw OSError(what + " '" + path + "': " + std::strerror(err));
}

// An open file, closed on scope exit; a flock taken on it is released first.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(const std::string& path, int flags, mode_t mode = 0644) : path_(path) {
    // O_CLOEXEC keeps the descriptor, and with it the lock, from passing to a program this process
    // executes.
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd_ < 0) throw_os_error("Cannot open", path, errno);
  }
  ~FileHandle() { reset(); }
  // The moved-from handle is left with -1, at which reset() does nothing, so the descriptor is
  // closed once and its lock released once.
  FileHandle(FileHandle&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), locked_(o.locked_) {}
  FileHandle& operator=(FileHandle&& o) noexcept {
    if (this != &o) {
      reset();
      path_ = std::move(o.path_);
      fd_ = std::exchange(o.fd_, -1);
      locked_ = o.locked_;
    }
    return *this;
  }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Takes the lock, waiting when `wait`; false when `wait` is off and another holds it.
  bool lock(int kind, bool wait = true) {
    // LOCK_NB turns a held lock into EWOULDBLOCK, which is reported as false. A signal that
    // interrupts the wait only starts it again.
    while (::flock(fd_, kind | (wait ? 0 : LOCK_NB)) != 0) {
      if (errno == EINTR) continue;
      if (!wait && errno == EWOULDBLOCK) return false;
      throw_os_error("Cannot lock", path_, errno);
    }
    locked_ = true;
    return true;
  }

  // Takes the lock unless another holder keeps it past `deadline`: false then.
  // flock has no timed form, so a held lock is retried at short intervals.
  bool lock_until(int kind, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    // The pauses run 1, 2, 4, 8, 16 and then 20 ms, each cut to the time left. The lock is tried
    // before the clock is read, so even a deadline already past gets one attempt.
    milliseconds pause(1);
    while (!lock(kind, false)) {
      const auto now = steady_clock::now();
      if (now >= deadline) return false;
      std::this_thread::sleep_for(std::min<steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, milliseconds(20));
    }
    return true;
  }

  // The whole file; ValueError naming it when it is larger than a configuration file may be.
  std::string read_all() const {
    // A regular file that is too large is refused here before any of it is read. The check in the
    // loop covers growth and files whose size fstat does not tell.
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      check_json_file_size(static_cast<std::uintmax_t>(st.st_size), path_);
    }
    std::string out;
    char buf[65536];
    off_t offset = 0;
    while (true) {
      // Reading at an explicit offset leaves the descriptor's own position alone, so a second call
      // on the same handle starts at the beginning again.
      ssize_t n = ::pread(fd_, buf, sizeof buf, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_os_error("Cannot read", path_, errno);
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
      offset += n;
      check_json_file_size(out.size(), path_);  // one that grows while it is read
    }
    return out;
  }

 private:
  void reset() {
    if (fd_ < 0) return;
    // A flock belongs to the open file description, which a forked child shares. Closing alone
    // would leave the lock held while such a child keeps its copy; the explicit unlock ends it for
    // both.
    if (locked_) ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    locked_ = false;
  }

  std::string path_;
  int fd_ = -1;
  bool locked_ = false;
};

// The file a configuration path stands for: a link is followed, so that the
// new content replaces the file it points to, not the link.
std::filesystem::path real_file(const std::string& path) {
  // canonical() fails for a path that does not exist yet; the path is then used as given, so a
  // writer can still be set up for a new file.
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  return ec ? std::filesystem::path(path) : resolved;
}

// Puts the path in front of the parser's message and keeps its line and column, so that the caller
// can tell which of the configuration files is broken.
Json parse_file_text(const std::string& text, const std::string& path) {
  try {
    return parse_json(text);
  } catch (const JsonParseError& e) {
    throw JsonParseError(path + ": " + e.what(), e.line(), e.column());
  }
}

// "0.5", "2": a wait as a user reads it.
std::string shown_seconds(std::chrono::milliseconds waited) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(waited.count()) / 1000.0);
  return text;
}

using KeyPath = std::vector<std::string>;

// Walks to the parent of the last key, creating objects on the way. A scalar or array in the way
// is replaced by an empty object: setting a/b to 1 in {"a": 5} gives {"a": {"b": 1}}. `keys` must
// hold at least one key, and `data` must be an object or null.
void set_at(const KeyPath& keys, Json value, Json& data) {
  Json* node = &data;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    Json& next = (*node)[keys[i]];  // appends a missing key at the end
    if (!next.is_object()) next = Json::object();
    node = &next;
  }
  (*node)[keys.back()] = std::move(value);
}

// Every place where `current` differs from `base`, as key paths and values.
void differences(const Json& base, const Json& current, KeyPath& prefix, std::vector<std::pair<KeyPath, Json>>& out) {
  // A base that is not an object has no members to compare with, so every member of `current` then
  // counts as different.
  std::optional<ConstObjectIndex> members;
  if (base.is_object()) members.emplace(base);
  for (auto it = current.begin(); it != current.end(); ++it) {
    prefix.push_back(it.key());
    const Json* b = members ? members->find(it.key()) : nullptr;
    if (b == nullptr) {
      // A key the base lacks is reported with its whole value, without going down into it.
      out.emplace_back(prefix, it.value());
    } else if (b->is_object() && it.value().is_object()) {
      // Two objects are compared member by member, so only the changed leaves are reported. With
      // base {"v": {"a": 1, "b": 2}} and current {"v": {"a": 1, "b": 3}} the result is the one
      // path v/b with 3. Keys found only in the base are not reported.
      differences(*b, it.value(), prefix, out);
    } else if (!deep_equal(*b, it.value())) {
      out.emplace_back(prefix, it.value());
    }
    // The prefix is shared by the whole recursion and must leave each step as it entered it.
    prefix.pop_back();
  }
}

}  // namespace

// ---------------------------------------------------------------- the file's write protocol

struct ConfigFileWriter::Handle : FileHandle {
  using FileHandle::FileHandle;
};

// Takes the writers' lock first and the file's own lock second. Without a limit it waits as long
// as it takes. With one, a single deadline covers both locks: of 500 ms, a first lock that took
// 300 leaves 200 for the second. Locks already taken are released when a later step throws, since
// the handles are members.
ConfigFileWriter::ConfigFileWriter(const std::string& path, std::optional<std::chrono::milliseconds> wait_limit)
    : shown_(path), file_(real_file(path)) {
  const std::string target = file_.string();
  const auto deadline = std::chrono::steady_clock::now() + wait_limit.value_or(std::chrono::milliseconds(0));
  auto take = [&](Handle& handle, const std::string& name) {
    if (!wait_limit) {
      handle.lock(LOCK_EX);
    } else if (!handle.lock_until(LOCK_EX, deadline)) {
      throw LockWaitExpired(name, *wait_limit);
    }
  };
  const std::string writers_lock = writers_lock_path(file_).string();
  // The lock file is created when missing, so writers can exclude each other even before the
  // configuration file exists.
  lock_ = std::make_unique<Handle>(writers_lock, O_RDWR | O_CREAT);
  take(*lock_, writers_lock);
  // The file's own lock, for programs that know only that one. A file that
  // does not exist yet has no reader or writer to keep out.
  try {
    // Opened only now that the writers' lock is held, so that a writer we waited for has finished
    // and its new file is the one opened, locked and read.
    main_ = std::make_unique<Handle>(target, O_RDONLY);
  } catch (const FileNotFoundError&) {
    // A closed handle stands for the missing file: exists() is then false, read() throws, and
    // replace() has no earlier mode to pass on.
    main_ = std::make_unique<Handle>();
  }
  if (main_->is_open()) take(*main_, target);
}

LockWaitExpired::LockWaitExpired(const std::string& file, std::chrono::milliseconds waited)
    : RuntimeError("another program has held the lock of '" + file + "' for longer than " +
                   shown_seconds(waited) + " s"),
      file(file) {}

ConfigFileWriter::~ConfigFileWriter() {
  main_.reset();  // the file's lock before the writers' lock
  lock_.reset();
}

bool ConfigFileWriter::exists() const { return main_->is_open(); }

std::string ConfigFileWriter::read() const {
  if (!main_->is_open()) throw FileNotFoundError("No such file or directory: '" + shown_ + "'");
  return main_->read_all();
}

// Passes on the mode of the file that was opened, so the new content can keep its permissions. A
// failure is translated into this module's file exceptions, with ENOENT again told apart from the
// rest.
void ConfigFileWriter::replace(const std::string& text) {
  struct stat st {};
  const bool existed = main_->is_open() && ::fstat(main_->fd(), &st) == 0;
  try {
    replace_file(file_, text, existed ? std::optional<mode_t>(st.st_mode) : std::nullopt, shown_);
  } catch (const ReplaceFileError& e) {
    if (e.error == ENOENT) throw FileNotFoundError(e.what());
    throw OSError(e.what());
  }
}

// ---------------------------------------------------------------- Config

Config::Config(std::string path, std::string local_path) : path_(std::move(path)), local_path_(std::move(local_path)) {}

std::string Config::path() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return path_;
}

void Config::set_path(std::string path) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  path_ = std::move(path);
}

std::string Config::local_path() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return local_path_;
}

bool Config::loaded() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return data_.has_value();
}

// Returns a copy taken under the lock, which later changes to the store do not touch; null when
// nothing is loaded.
Json Config::data() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return data_ ? *data_ : Json();
}

std::vector<std::string> Config::split_path(std::string_view path) { return split_at(path, '/'); }

// Follows one key per path segment: camera/width looks up "camera", then "width" inside it. A
// missing key or a step into something that is not an object, an array included, gives the
// default. A stored null is a value and is returned as such.
Json Config::get_in(std::string_view path, const Json& data, const Json& default_value) {
  const Json* node = &data;
  for (const auto& key : split_path(path)) {
    if (!node->is_object()) return default_value;
    auto it = node->find(key);
    if (it == node->end()) return default_value;
    node = &*it;
  }
  return *node;
}

void Config::set_in(std::string_view path, Json value, Json& data) { set_at(split_path(path), std::move(value), data); }

// Objects present on both sides are merged member by member; anything else in `local` replaces
// what `base` had, arrays as a whole and null included. {"v": {"a": 1, "b": 2}} with {"v": {"b":
// 3}} gives {"v": {"a": 1, "b": 3}}.
void Config::deep_merge(Json& base, const Json& local) {
  // A null base becomes an object only when there is something to put in it, so merging nothing
  // leaves it null.
  if (base.is_null()) {
    if (local.empty()) return;
    base = Json::object();
  }
  ObjectIndex members(base);
  for (auto it = local.begin(); it != local.end(); ++it) {
    Json* b = members.find(it.key());
    if (b != nullptr && b->is_object() && it.value().is_object()) {
      deep_merge(*b, it.value());
    } else {
      members.set(it.key(), it.value());
    }
  }
}

void Config::load() { read_files(true); }

// False means that another program holds the main file's lock; the settings in memory are then
// unchanged. Other failures throw as in load().
bool Config::try_load() { return read_files(false); }

// Everything is read into local variables and stored at the end, so a false return or an exception
// leaves the three trees as they were.
bool Config::read_files(bool wait) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  Json base;
  {
    // A shared lock keeps us from reading a file that a program writing it in
    // place (one that knows only the file's own lock) has half written.
    FileHandle file(path_, O_RDONLY);
    if (!file.lock(LOCK_SH, wait)) return false;
    base = parse_file_text(file.read_all(), path_);
  }
  Json local;
  bool has_local = false;
  std::error_code ec;
  if (std::filesystem::exists(local_path_, ec)) {
    try {
      local = read_json_file(local_path_);
      has_local = true;
    } catch (const JsonParseError& e) {
      // Still ignored, as an override file that does not parse always was, but not in silence.
      get_logger("lib.config").warning(std::string(e.what()) + "; the override file is ignored");
    }
    // Tested outside the try block: an override that parses but is not an object is an error for
    // the caller, unlike one that does not parse.
    if (has_local && !local.is_object()) {
      throw ValueError("The override file '" + local_path_ + "' must hold a JSON object, not " + repr_text(local));
    }
  }
  Json merged = base;
  if (has_local && !local.empty()) {
    if (!merged.is_object()) {
      throw ValueError("The configuration file '" + path_ + "' must hold a JSON object to take overrides");
    }
    deep_merge(merged, local);
  }
  // The unmerged trees are kept beside the merged one because a commit needs them: the file's tree
  // to detect other writers' changes, both to work out which values exist only in memory.
  file_tree_ = std::move(base);
  local_tree_ = std::move(local);
  data_ = std::move(merged);
  return true;
}

// The three trees are copied under one lock, so they belong together. Restoring the merged tree
// without the other two would make a later commit compare against the wrong baseline.
Config::State Config::state() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return State{data_, file_tree_, local_tree_};
}

void Config::restore(State state) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  data_ = std::move(state.data);
  file_tree_ = std::move(state.file_tree);
  local_tree_ = std::move(state.local_tree);
}

// Tells an absent path (nothing) from a stored null, which get() cannot do when its default is
// null. It reads the merged tree only and does not see changes pending in a transaction.
std::optional<Json> Config::find(std::string_view path) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!data_) return std::nullopt;
  const Json* node = &*data_;
  for (const auto& key : split_path(path)) {
    if (!node->is_object()) return std::nullopt;
    auto it = node->find(key);
    if (it == node->end()) return std::nullopt;
    node = &*it;
  }
  return *node;
}

// Inside a transaction the innermost one's pending changes are looked at first, matched by the
// exact path text; otherwise the merged tree answers.
Json Config::get(std::string_view path, const Json& default_value) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!context_stack_.empty()) {
    for (const auto& change : context_stack_.back().changes)
      if (change.path == path) return change.new_value;
  }
  if (!data_) return default_value;
  return get_in(path, *data_, default_value);
}

// Inside a transaction the change is only recorded, and the merged tree stays as it is until the
// commit. Outside one it goes straight into memory and not to the file.
void Config::set(std::string_view path, Json value) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!context_stack_.empty()) {
    auto& changes = context_stack_.back().changes;
    for (auto& change : changes) {
      if (change.path == path) {
        // A second set of the same path keeps the original value of the first. With 1 in the file,
        // setting 2 and then 3 leaves one change from 1 to 3, which the commit still checks
        // against 1.
        change.new_value = std::move(value);
        return;
      }
    }
    // The value the main file held as this store last saw it, so that the
    // commit detects only what other writers changed in the file.
    changes.push_back({std::string(path), get_in(path, file_tree_), std::move(value)});
    return;
  }
  if (!data_ || !data_->is_object()) throw RuntimeError("The configuration is not loaded; cannot set '" + std::string(path) + "'");
  set_in(path, std::move(value), *data_);
}

// The merged values go into the merged tree alone. A later commit sees them as differing from what
// was loaded and keeps them in memory without writing them to the file.
void Config::merge_in_memory(const Json& overrides) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!overrides.is_object()) throw TypeError("settings to merge must be a JSON object");
  if (!data_ || !data_->is_object()) throw RuntimeError("The configuration is not loaded; cannot merge settings");
  deep_merge(*data_, overrides);
}

void Config::modify_in_memory(const std::function<void(Json&)>& change) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!data_) throw RuntimeError("The configuration is not loaded; cannot change settings in memory");
  // The callback works on a copy, so one that throws halfway leaves the settings as they were.
  Json changed = *data_;
  change(changed);
  data_ = std::move(changed);
}

// Writes the given tree, or the merged one when none is given, over the whole file. Unlike a
// commit it does not compare with what the file holds now.
void Config::save(const std::optional<Json>& data) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  const Json* tree = data ? &*data : (data_ ? &*data_ : nullptr);
  if (tree == nullptr) throw RuntimeError("The configuration is not loaded; nothing to save to '" + path_ + "'");
  std::string text = encode_config_json(*tree, indent());  // before the file is touched
  ConfigFileWriter file(path_);
  file.replace(text);
}

// The mutex stays locked after the return, so other threads' calls wait until the transaction
// ends, while this thread can go on using the store because the mutex is recursive. Each begin()
// needs one end() on the same thread.
void Config::begin() {
  mu_.lock();
  try {
    context_stack_.emplace_back();
  } catch (...) {
    // No transaction was opened, so no end() will follow to release the lock.
    mu_.unlock();
    throw;
  }
}

void Config::end(bool commit, std::optional<std::chrono::milliseconds> lock_wait) {
  // Releases the lock that begin() took, on every way out, a commit that throws included.
  struct Unlock {
    std::recursive_mutex& mu;
    ~Unlock() { mu.unlock(); }
  } unlock{mu_};
  if (context_stack_.empty()) throw RuntimeError("no configuration transaction is open");
  // Taken off the stack before the commit, so a commit that fails still closes the transaction and
  // its changes are dropped.
  Context context = std::move(context_stack_.back());
  context_stack_.pop_back();
  if (commit) commit_changes(context, lock_wait);
}

void Config::transaction(const std::function<void(Config&)>& block,
                         std::optional<std::chrono::milliseconds> lock_wait) {
  begin();
  try {
    block(*this);
  } catch (...) {
    end(false);
    throw;
  }
  // Outside the try block on purpose: a commit that throws has already closed the transaction, and
  // a second end() would close an outer one or unlock the mutex once too often.
  end(true, lock_wait);
}

// The file stays locked from the read to the replacement, so no writer that honours the locks can
// slip in between the conflict check and the write.
void Config::commit_changes(const Context& context, std::optional<std::chrono::milliseconds> lock_wait) {
  ConfigFileWriter file(path_, lock_wait);
  std::string original_text = file.read();
  Json current;
  try {
    current = parse_json(original_text);
  } catch (const JsonParseError& e) {
    // Never replace a file we cannot read with a tree built from nothing.
    throw RuntimeError("The configuration file '" + path_ + "' does not parse (" + e.what() +
                       "); the changes were not written and the file was left as it is");
  }
  if (!current.is_object()) {
    throw RuntimeError("The configuration file '" + path_ +
                       "' does not hold a JSON object; the changes were not written and the file was left as it is");
  }

  std::vector<std::string> conflicts;
  for (const auto& change : context.changes) {
    Json latest = get_in(change.path, current);
    // Compared with the value this store last saw in the file. If it saw 1 and the file now holds
    // 2, the path is a conflict; if the file still holds 1, the new value goes in, and other
    // writers' changes elsewhere in `current` are kept.
    if (!deep_equal(latest, change.original_value)) {
      conflicts.push_back(change.path);
    } else {
      set_in(change.path, change.new_value, current);
    }
  }
  // Raised after the loop so that the message lists every conflicting path. Changes already
  // applied went into the local tree only, so either all of them are written or none.
  if (!conflicts.empty()) throw RuntimeError("Configuration conflict detected on paths: " + repr_text(Json(conflicts)));

  std::string text = encode_config_json(current, indent());
  // Content the file already holds is not written again (an exit that changed nothing).
  if (text != original_text) file.replace(text);

  // The settings in memory follow the file, and keep what only memory had:
  // the override file, a mode's settings and values set outside a transaction.
  Json rebuilt = current;
  if (data_) {
    // Rebuilds what the merged tree was right after loading; whatever differs from it now was set
    // in memory only. File {"a": 1, "b": 2}, override {"b": 5} and memory {"a": 1, "b": 5, "c": 9}
    // leave c = 9. If another program has since set a to 3, the result is {"a": 3, "b": 5, "c":
    // 9}.
    Json as_loaded = file_tree_;
    if (as_loaded.is_object() && local_tree_.is_object()) deep_merge(as_loaded, local_tree_);
    if (local_tree_.is_object()) deep_merge(rebuilt, local_tree_);
    KeyPath prefix;
    std::vector<std::pair<KeyPath, Json>> memory_only;
    if (data_->is_object()) differences(as_loaded, *data_, prefix, memory_only);
    for (auto& [keys, value] : memory_only) set_at(keys, std::move(value), rebuilt);
    // Applied last, so that a value just committed is the one in effect even where the override
    // file names the same path. A later load puts the override on top again.
    for (const auto& change : context.changes) set_in(change.path, change.new_value, rebuilt);
  }
  // Reached only once the file is written or needed no writing; an earlier exception leaves the
  // trees in memory untouched.
  file_tree_ = std::move(current);
  data_ = std::move(rebuilt);
}

namespace {
std::mutex g_config_mu;
std::shared_ptr<Config> g_config;
}  // namespace

// The store is created on first use, unless one was installed before.
Config& config() {
  std::lock_guard<std::mutex> lock(g_config_mu);
  if (!g_config) g_config = std::make_shared<Config>();
  return *g_config;
}

void install_config(std::shared_ptr<Config> store) {
  std::lock_guard<std::mutex> lock(g_config_mu);
  g_config = std::move(store);
}

namespace {

[[noreturn]] void refuse_setting(const Config& store, std::string_view key, const std::string& why) {
  throw ValueError("The setting \"" + std::string(key) + "\" " + why + " in the configuration file '" + store.path() +
                   "'");
}

// The number at `key` within `range`, nothing when absent; `kind` names what is wanted.
// Without a fallback a stored null is as missing as an absent key: both read as none.
std::optional<double> checked_setting(const Config& store, std::string_view key, const Range& range,
                                      const std::string& kind, bool has_fallback) {
  const std::optional<Json> value = store.find(key);
  // With a fallback, a stored null goes on to the number check and is refused: the fallback stands
  // in for an absent key, not for a wrong value.
  if (!value || (!has_fallback && value->is_null())) return std::nullopt;
  // A range open at both ends says nothing useful to a user, so the message then names the kind
  // alone.
  const bool unlimited = !std::isfinite(range.low) && !std::isfinite(range.high);
  const std::string wanted = unlimited ? kind : kind + " " + range.text();
  // The type is tested first, so a text or an object is not converted to a number.
  if (!is_number(*value) || !range.contains(as_double(*value))) {
    refuse_setting(store, key, "must be " + wanted + ", not " + repr_text(*value));
  }
  return as_double(*value);
}

}  // namespace

double number_setting(const Config& store, std::string_view key, std::optional<double> fallback, const Range& range) {
  if (std::optional<double> v = checked_setting(store, key, range, "a number", fallback.has_value())) return *v;
  if (!fallback) refuse_setting(store, key, "is missing");
  return *fallback;
}

int integer_setting(const Config& store, std::string_view key, std::optional<int> fallback, const Range& range) {
  // Within the range asked for and the range of int, so the conversion cannot overflow.
  const Range fits{std::max(range.low, static_cast<double>(std::numeric_limits<int>::min())),
                   std::min(range.high, static_cast<double>(std::numeric_limits<int>::max())), range.low_open,
                   range.high_open};
  // A stored 3000000000 is refused here by its range even when the caller set no limits.
  const std::optional<double> v = checked_setting(store, key, fits, "a whole number", fallback.has_value());
  if (!v) {
    if (!fallback) refuse_setting(store, key, "is missing");
    return *fallback;
  }
  // 3.0 passes as 3, while 3.5 is refused instead of being cut to 3.
  if (std::trunc(*v) != *v) refuse_setting(store, key, "must be a whole number, not " + repr_text(*store.find(key)));
  return static_cast<int>(*v);
}

// Built on the first call and shared by later ones. After the condition come the upper and the
// lower bound, in that order. The brightness threshold is required only while view/low_light is
// on.
const std::vector<RequiredSetting>& required_settings() {
  using K = RequiredSetting::Kind;
  static const std::vector<RequiredSetting> settings = {
      {"mode", K::Text},
      {"camera/source", K::Integer, nullptr, MAX_CAMERA_INDEX, 0},
      {"camera/width", K::PositiveInteger, nullptr, MAX_FRAME_SIDE},
      {"camera/height", K::PositiveInteger, nullptr, MAX_FRAME_SIDE},
      {"view/brightness_threshold", K::Number, "view/low_light"},
  };
  return settings;
}

// Stops at the first setting that is wrong. It reads through get(), so changes pending in a
// transaction are checked too.
void check_required_settings(const Config& store, const std::vector<RequiredSetting>& settings) {
  using K = RequiredSetting::Kind;
  for (const auto& s : settings) {
    if (s.only_when != nullptr && !truthy(store.get(s.only_when))) continue;
    Json v = store.get(s.path);
    std::string where = " in the configuration file '" + store.path() + "'";
    // A stored null is reported as missing rather than as a value of the wrong type.
    if (v.is_null()) throw ValueError("The setting \"" + std::string(s.path) + "\" is missing" + where);
    const char* expected = nullptr;
    // Declared outside the switch because `expected` may point into it until the message is built.
    std::string expected_text;
    switch (s.kind) {
      case K::Text:
        if (!v.is_string() || v.get<std::string>().empty()) expected = "a non-empty text";
        break;
      // Checked against the range of the type that stores them before any conversion.
      case K::Integer:
        if (!v.is_number_integer() || !Range::closed(s.min, s.max).contains(as_double(v))) {
          expected_text = "an integer from " + std::to_string(s.min) + " to " + std::to_string(s.max);
          expected = expected_text.c_str();
        }
        break;
      case K::PositiveInteger:
        // The lower bound is fixed at 1 for this kind; the entry's own minimum is not used.
        if (!v.is_number_integer() || !Range::closed(1, s.max).contains(as_double(v))) {
          expected_text = "a positive integer of at most " + std::to_string(s.max);
          expected = expected_text.c_str();
        }
        break;
      case K::Number:
        if (!v.is_number()) expected = "a number";
        break;
      case K::Boolean:
        if (!v.is_boolean()) expected = "true or false";
        break;
    }
    if (expected != nullptr) {
      throw ValueError("The setting \"" + std::string(s.path) + "\" must be " + expected + ", not " + repr_text(v) + where);
    }
  }
}

// /srv/app/config.json gives /srv/app/logging/CX_logs.log. The result is a path only; no directory
// is created here.
std::string log_file_name(const std::string& config_path) {
  static const std::string from = "config.json";
  static const std::string to = "logging/CX_logs.log";
  std::string out = config_path;
  // The search goes on behind the inserted text, so each occurrence in the original path is
  // replaced once.
  for (size_t pos = out.find(from); pos != std::string::npos; pos = out.find(from, pos + to.size())) {
    out.replace(pos, from.size(), to);
  }
  // An unchanged path means that nothing was replaced: /srv/app/settings.json then gives
  // /srv/app/logging/CX_logs.log.
  if (out == config_path) {
    // The file is not named config.json: put the log beside it, never over it.
    out = (std::filesystem::path(config_path).parent_path() / to).string();
  }
  return out;
}

}  // namespace corvane
