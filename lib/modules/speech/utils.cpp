#include "lib/modules/speech/utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "lib/common/errors.h"

namespace corvane {

namespace {

// Creates `path` holding an empty database unless it exists. The content is
// written and synced under a name of its own first and then linked in place,
// which fails when the name is taken: a reader never sees an empty or half
// written file, and a database another process created meanwhile is kept.
void create_if_missing(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return;
  std::string temp = path + ".new-XXXXXX.tmp";
  int fd = ::mkstemps(temp.data(), 4);
  if (fd < 0) throw OSError("Cannot create the speaker database '" + path + "': " + std::strerror(errno));
  struct Cleanup {
    const std::string& temp;
    int fd;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      ::unlink(temp.c_str());
    }
  } cleanup{temp, fd};
  const std::string text = encode_config_json(Json::object());
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fchmod(fd, 0644) != 0 ||
      ::fsync(fd) != 0) {
    throw OSError("Cannot write the speaker database '" + path + "': " + std::strerror(errno));
  }
  if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    throw OSError("Cannot create the speaker database '" + path + "': " + std::strerror(errno));
  }
}

}  // namespace

// The empty override path: the database never merges the configuration's override file.
SpeakersConfig::SpeakersConfig(std::string path) : Config(std::move(path), "") {}

Json SpeakersConfig::entries() {
  Json data = this->data();
  if (data.is_object()) return data;
  // Not read yet, or what was read is unusable: look at the file again.
  const std::string file = path();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Json::object();
  load();  // a file that does not parse throws, naming it
  data = this->data();
  if (!data.is_object()) {
    throw ValueError("The speaker database '" + file + "' does not hold a JSON object");
  }
  return data;
}

std::string SpeakersConfig::add_speaker(const std::string& name, const std::string& username,
                                        const Json& vector) {
  create_if_missing(path());
  const Json data = entries();
  size_t number = data.size();
  while (data.contains(std::to_string(number))) ++number;
  const std::string id = std::to_string(number);
  Json entry = Json::object();
  entry["name"] = name;
  entry["username"] = username;
  entry["vector"] = vector;
  transaction([&](Config& store) { store.set(id, std::move(entry)); });
  return id;
}

namespace {
std::mutex g_speakers_mu;
std::shared_ptr<SpeakersConfig> g_speakers;
}  // namespace

SpeakersConfig& speakers_config() {
  std::lock_guard lock(g_speakers_mu);
  if (!g_speakers) g_speakers = std::make_shared<SpeakersConfig>();
  return *g_speakers;
}

void install_speakers_config(std::shared_ptr<SpeakersConfig> store) {
  std::lock_guard lock(g_speakers_mu);
  g_speakers = std::move(store);
}

void check_paths(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      throw FileNotFoundError("[Check_path] Path " + path + " was not found");
    }
  }
}

}  // namespace corvane
