#pragma once
// The real engine program on a replayed camera, as a user starts it: the
// program copied into a folder of its own beside the shipped data (assets,
// models, plug-in data and modes linked or copied in, the configuration
// written), started as a child process with CORVANE_CAMERA_SOURCE and, on an X
// server, the XTest input backend. The engine may write its own files there
// (the configuration on close); the source tree is never touched.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/json.h"
#include "lib/config.h"
#include "support/subprocess.h"

namespace corvane::testing {

class ReplayedEngine {
 public:
  // `settings` are merged over the shipped configuration. `mode`, when given, is
  // the start mode (written as data/modes/e2e.json); otherwise the shipped
  // configuration's own start mode runs.
  explicit ReplayedEngine(const Json& settings = Json::object(), const std::optional<Json>& mode = std::nullopt) {
    namespace fs = std::filesystem;
    const fs::path shipped = fs::path(CORVANE_SOURCE_DIR) / "data";
    fs::create_directories(install_.data() / "modes");
    for (const fs::directory_entry& entry : fs::directory_iterator(shipped)) {
      const std::string name = entry.path().filename().string();
      if (name == "config.json" || name == "config.local.json" || name == "logging") continue;
      if (name == "modes") {
        for (const fs::directory_entry& file : fs::directory_iterator(entry.path()))
          fs::copy_file(file.path(), install_.data() / "modes" / file.path().filename());
      } else if (name == "ml_models") {  // beside the landmark models the install has
        for (const fs::directory_entry& models : fs::directory_iterator(entry.path())) {
          const fs::path link = install_.data() / name / models.path().filename();
          if (!fs::exists(fs::symlink_status(link))) fs::create_directory_symlink(models.path(), link);
        }
      } else {
        fs::create_directory_symlink(entry.path(), install_.data() / name);
      }
    }
    Json config = read_json_file(shipped / "config.json");
    if (mode) {
      write_file(install_.data() / "modes" / "e2e.json", encode_config_json(*mode));
      config["mode"] = "e2e";
    }
    Config::deep_merge(config, settings);
    write_file(install_.data() / "config.json", encode_config_json(config));
  }

  // Starts the program on `source` (with the replay, the XTest backend and Qt
  // on the X server). `pace` "frames" hands the engine every frame in turn,
  // so that what it does with them does not depend on the machine's speed.
  void launch(const std::filesystem::path& source, const std::string& pace = "camera") {
    std::vector<std::string> env = {"CORVANE_CAMERA_SOURCE=" + source.string(), "CORVANE_REPLAY_PACE=" + pace,
                                    "CORVANE_INPUT_BACKEND=x11", "QT_QPA_PLATFORM="};
    child_ = std::make_unique<Child>(install_.bin() / "corvane", std::vector<std::string>{}, install_.dir().path(), env,
                                     install_.dir().path());
  }

  // Starts the program on `source` and waits until its frame loop runs; false
  // (with its output in `why`) when it did not get there within `limit`.
  bool start(const std::filesystem::path& source, const std::string& pace, std::string* why = nullptr,
             std::chrono::seconds limit = std::chrono::seconds(60)) {
    launch(source, pace);
    if (child_->wait_for_output("[CX Started]\n", limit)) return true;
    if (why) *why = child_->out() + child_->err();
    return false;
  }

  bool started() const { return child_ != nullptr; }
  Child& child() { return *child_; }
  // The folder the program lives in; tests may put their videos here.
  const std::filesystem::path& dir() const { return install_.dir().path(); }
  // Its data folder (configuration, modes).
  std::filesystem::path data() const { return install_.data(); }

 private:
  EngineInstall install_;
  std::unique_ptr<Child> child_;
};

}  // namespace corvane::testing
