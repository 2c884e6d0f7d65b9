#pragma once
// Runs the engine program as a child process in a folder of its own, with its
// output in files, as a user or a launcher would start it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/common/json.h"
#include "lib/modules/head/facial_gesture_classifier.h"
#include "support/temp_dir.h"

extern char** environ;

namespace corvane::testing {

// A copy of the engine program (or of another of the project's programs) in
// <dir>/bin, so that its folder is ours.
class EngineInstall {
 public:
  explicit EngineInstall(const std::filesystem::path& program = CORVANE_BINARY) {
    std::filesystem::create_directories(bin());
    std::filesystem::copy_file(program, bin() / program.filename());
    link_landmark_models();
  }
  std::filesystem::path bin() const { return dir_ / "bin"; }
  std::filesystem::path data() const { return bin() / "data"; }
  const TempDir& dir() const { return dir_; }

  // The landmark models, linked in as an installed engine has them (again
  // after a test removed the data folder).
  void link_landmark_models() const {
    const std::filesystem::path link = data() / "ml_models" / "landmarks";
    if (std::filesystem::exists(std::filesystem::symlink_status(link))) return;
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_directory_symlink(std::filesystem::path(CORVANE_SOURCE_DIR) / "data/ml_models/landmarks",
                                              link);
  }

  // Writes data/config.json (if `config` is not empty), the empty default mode
  // and, unless told not to, the shipped facial-gesture classifier.
  void write_data(const std::string& config, const std::string& mode = "nose_tracking_facial",
                  bool classifier = true) {
    link_landmark_models();
    if (!config.empty()) write_file(data() / "config.json", config);
    write_file(data() / "modes" / (mode + ".json"), R"({"config": {}, "poses": [], "gestures": [], "gui": []})");
    if (classifier) {
      std::filesystem::create_directories(data() / "ml_models" / "head");
      std::filesystem::copy_file(std::filesystem::path(CORVANE_SOURCE_DIR) / FACIAL_GESTURE_MODEL_PATH,
                                 bin() / FACIAL_GESTURE_MODEL_PATH, std::filesystem::copy_options::overwrite_existing);
    }
  }

 private:
  TempDir dir_;
};

// A configuration text with the shipped hand and head thresholds added, which
// the engine needs to start.
inline std::string with_person_model(const std::string& config) {
  Json data = parse_json(config);
  Json shipped = read_json_file(std::filesystem::path(CORVANE_SOURCE_DIR) / "data" / "config.json");
  data["hands"] = shipped["hands"];
  data["head"] = shipped["head"];
  return data.dump();
}

class Child {
 public:
  // Starts `program` with `args` in `cwd`; `env_changes` of the form NAME=VALUE
  // replace or add variables, NAME= alone removes one.
  Child(const std::filesystem::path& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
        const std::vector<std::string>& env_changes, const std::filesystem::path& out_dir)
      : out_(out_dir / "stdout.txt"), err_(out_dir / "stderr.txt") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string var = *e;
      bool replaced = false;
      for (const auto& change : env_changes)
        if (var.substr(0, var.find('=') + 1) == change.substr(0, change.find('=') + 1)) replaced = true;
      if (!replaced) env.push_back(var);
    }
    for (const auto& change : env_changes)
      if (change.back() != '=') env.push_back(change);
    std::vector<std::string> argv_s = {program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program.string());
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status; -1 when it did not end within `limit` (it is then killed).
  int wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // Waits until standard output holds `text`; false after `limit`.
  bool wait_for_output(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Whether it has not ended yet (an ended child is reaped here).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
  }

  // Signals the child; nothing once it has been reaped (kill(-1) would reach every process).
  void signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  pid_t pid() const { return pid_; }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_, err_;
};

}  // namespace corvane::testing
