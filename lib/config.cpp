#include "lib/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lib/common/errors.h"
#include "lib/common/text.h"

namespace corvane {

namespace {

// An open file descriptor holding a flock, both released on scope exit
// (the lock before the close).
class LockedFile {
 public:
  LockedFile(const std::string& path, int open_flags, int lock_kind) : path_(path) {
    fd_ = ::open(path.c_str(), open_flags | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      int err = errno;
      if (err == ENOENT) throw FileNotFoundError("No such file or directory: '" + path + "'");
      throw OSError("Cannot open '" + path + "': " + std::strerror(err));
    }
    while (::flock(fd_, lock_kind) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd_);
      throw OSError("Cannot lock '" + path + "': " + std::strerror(err));
    }
  }
  ~LockedFile() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  std::string read_all() {
    std::string out;
    char buf[65536];
    off_t offset = 0;
    while (true) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw OSError("Cannot read '" + path_ + "': " + std::strerror(errno));
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
      offset += n;
    }
    return out;
  }

  // Replaces the whole content by `text`, then flushes it to the disk.
  void replace_all(const std::string& text) {
    if (::ftruncate(fd_, 0) != 0) throw OSError("Cannot truncate '" + path_ + "': " + std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw OSError("Cannot write '" + path_ + "': " + std::strerror(errno));
      }
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd_) != 0) throw OSError("Cannot sync '" + path_ + "': " + std::strerror(errno));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

Json parse_file_text(const std::string& text, const std::string& path) {
  try {
    return parse_json(text);
  } catch (const JsonParseError& e) {
    throw JsonParseError(path + ": " + e.what(), e.line(), e.column());
  }
}

using KeyPath = std::vector<std::string>;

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
  for (auto it = current.begin(); it != current.end(); ++it) {
    prefix.push_back(it.key());
    auto b = base.is_object() ? base.find(it.key()) : base.end();
    if (!base.is_object() || b == base.end()) {
      out.emplace_back(prefix, it.value());
    } else if (b->is_object() && it.value().is_object()) {
      differences(*b, it.value(), prefix, out);
    } else if (!deep_equal(*b, it.value())) {
      out.emplace_back(prefix, it.value());
    }
    prefix.pop_back();
  }
}

}  // namespace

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

Json Config::data() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return data_ ? *data_ : Json();
}

std::vector<std::string> Config::split_path(std::string_view path) { return split_at(path, '/'); }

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

void Config::deep_merge(Json& base, const Json& local) {
  for (auto it = local.begin(); it != local.end(); ++it) {
    auto b = base.find(it.key());
    if (b != base.end() && b->is_object() && it.value().is_object()) {
      deep_merge(*b, it.value());
    } else {
      base[it.key()] = it.value();
    }
  }
}

void Config::load() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  Json base;
  {
    // A shared lock keeps us from reading a file that another engine is rewriting.
    LockedFile file(path_, O_RDONLY, LOCK_SH);
    base = parse_file_text(file.read_all(), path_);
  }
  Json local;
  std::error_code ec;
  if (std::filesystem::exists(local_path_, ec)) {
    try {
      local = read_json_file(local_path_);
    } catch (const JsonParseError&) {
      local = Json();  // an override file that does not parse is ignored
    }
    if (!local.is_null() && !local.is_object()) {
      throw ValueError("The override file '" + local_path_ + "' must hold a JSON object");
    }
  }
  Json merged = base;
  if (local.is_object() && !local.empty()) {
    if (!merged.is_object()) {
      throw ValueError("The configuration file '" + path_ + "' must hold a JSON object to take overrides");
    }
    deep_merge(merged, local);
  }
  file_tree_ = std::move(base);
  local_tree_ = std::move(local);
  data_ = std::move(merged);
}

Json Config::get(std::string_view path, const Json& default_value) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!context_stack_.empty()) {
    for (const auto& change : context_stack_.back().changes)
      if (change.path == path) return change.new_value;
  }
  if (!data_) return default_value;
  return get_in(path, *data_, default_value);
}

void Config::set(std::string_view path, Json value) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!context_stack_.empty()) {
    auto& changes = context_stack_.back().changes;
    for (auto& change : changes) {
      if (change.path == path) {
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

void Config::merge_in_memory(const Json& overrides) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!overrides.is_object()) throw TypeError("settings to merge must be a JSON object");
  if (!data_ || !data_->is_object()) throw RuntimeError("The configuration is not loaded; cannot merge settings");
  deep_merge(*data_, overrides);
}

void Config::modify_in_memory(const std::function<void(Json&)>& change) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!data_) throw RuntimeError("The configuration is not loaded; cannot change settings in memory");
  Json changed = *data_;
  change(changed);
  data_ = std::move(changed);
}

void Config::write_whole_file(const std::string& text) {
  LockedFile file(path_, O_RDWR | O_CREAT, LOCK_EX);
  file.replace_all(text);
}

void Config::save(const std::optional<Json>& data) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  const Json* tree = data ? &*data : (data_ ? &*data_ : nullptr);
  if (tree == nullptr) throw RuntimeError("The configuration is not loaded; nothing to save to '" + path_ + "'");
  std::string text = encode_config_json(*tree, indent());  // before the file is touched
  write_whole_file(text);
}

void Config::begin() {
  mu_.lock();
  try {
    context_stack_.emplace_back();
  } catch (...) {
    mu_.unlock();
    throw;
  }
}

void Config::end(bool commit) {
  struct Unlock {
    std::recursive_mutex& mu;
    ~Unlock() { mu.unlock(); }
  } unlock{mu_};
  if (context_stack_.empty()) throw RuntimeError("no configuration transaction is open");
  Context context = std::move(context_stack_.back());
  context_stack_.pop_back();
  if (commit) commit_changes(context);
}

void Config::transaction(const std::function<void(Config&)>& block) {
  begin();
  try {
    block(*this);
  } catch (...) {
    end(false);
    throw;
  }
  end(true);
}

void Config::commit_changes(const Context& context) {
  LockedFile file(path_, O_RDWR, LOCK_EX);
  std::string original_text = file.read_all();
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
    if (!deep_equal(latest, change.original_value)) {
      conflicts.push_back(change.path);
    } else {
      set_in(change.path, change.new_value, current);
    }
  }
  if (!conflicts.empty()) throw RuntimeError("Configuration conflict detected on paths: " + repr_text(Json(conflicts)));

  std::string text = encode_config_json(current, indent());
  try {
    file.replace_all(text);
  } catch (const OSError&) {
    try {
      file.replace_all(original_text);  // best effort: put the old content back
    } catch (...) {
    }
    throw;
  }

  // The settings in memory follow the file, and keep what only memory had:
  // the override file, a mode's settings and values set outside a transaction.
  Json rebuilt = current;
  if (data_) {
    Json as_loaded = file_tree_;
    if (as_loaded.is_object() && local_tree_.is_object()) deep_merge(as_loaded, local_tree_);
    if (local_tree_.is_object()) deep_merge(rebuilt, local_tree_);
    KeyPath prefix;
    std::vector<std::pair<KeyPath, Json>> memory_only;
    if (data_->is_object()) differences(as_loaded, *data_, prefix, memory_only);
    for (auto& [keys, value] : memory_only) set_at(keys, std::move(value), rebuilt);
    for (const auto& change : context.changes) set_in(change.path, change.new_value, rebuilt);
  }
  file_tree_ = std::move(current);
  data_ = std::move(rebuilt);
}

namespace {
std::mutex g_config_mu;
std::shared_ptr<Config> g_config;
}  // namespace

Config& config() {
  std::lock_guard<std::mutex> lock(g_config_mu);
  if (!g_config) g_config = std::make_shared<Config>();
  return *g_config;
}

void install_config(std::shared_ptr<Config> store) {
  std::lock_guard<std::mutex> lock(g_config_mu);
  g_config = std::move(store);
}

const std::vector<RequiredSetting>& required_settings() {
  using K = RequiredSetting::Kind;
  static const std::vector<RequiredSetting> settings = {
      {"mode", K::Text},
      {"camera/source", K::Integer},
      {"camera/width", K::PositiveInteger},
      {"camera/height", K::PositiveInteger},
      {"view/brightness_threshold", K::Number, "view/low_light"},
  };
  return settings;
}

void check_required_settings(const Config& store, const std::vector<RequiredSetting>& settings) {
  using K = RequiredSetting::Kind;
  for (const auto& s : settings) {
    if (s.only_when != nullptr && !truthy(store.get(s.only_when))) continue;
    Json v = store.get(s.path);
    std::string where = " in the configuration file '" + store.path() + "'";
    if (v.is_null()) throw ValueError("The setting \"" + std::string(s.path) + "\" is missing" + where);
    const char* expected = nullptr;
    switch (s.kind) {
      case K::Text:
        if (!v.is_string() || v.get<std::string>().empty()) expected = "a non-empty text";
        break;
      case K::Integer:
        if (!v.is_number_integer()) expected = "an integer";
        break;
      case K::PositiveInteger:
        if (!v.is_number_integer() || as_int(v) <= 0) expected = "a positive integer";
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

std::string log_file_name(const std::string& config_path) {
  static const std::string from = "config.json";
  static const std::string to = "logging/CX_logs.log";
  std::string out = config_path;
  for (size_t pos = out.find(from); pos != std::string::npos; pos = out.find(from, pos + to.size())) {
    out.replace(pos, from.size(), to);
  }
  if (out == config_path) {
    // The file is not named config.json: put the log beside it, never over it.
    out = (std::filesystem::path(config_path).parent_path() / to).string();
  }
  return out;
}

}  // namespace corvane
