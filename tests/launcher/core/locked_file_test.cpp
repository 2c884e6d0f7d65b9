// The launcher's saves under the engine's file lock: a save waits for another
// program's lock (a bounded time) and keeps what that program wrote, and the
// engine's own configuration store, racing launcher saves, loses nothing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "launcher/core/settings_store.h"
#include "lib/config.h"
#include "support/launcher_install.h"

namespace brelia {
namespace {

using corvane::testing::LauncherInstall;
using corvane::testing::read_file;
using namespace std::chrono_literals;

// Another program that holds the exclusive lock on a file from its start, and,
// when told, rewrites the file as the engine does (read before, write in
// place) and lets go.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& path, std::string new_text) {
    int locked[2], go[2];
    if (pipe(locked) != 0 || pipe(go) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Only plain system calls in the child.
      int fd = open(path.c_str(), O_RDWR);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      char c = 1;
      if (write(locked[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
      if (c == 1 && (ftruncate(fd, 0) != 0 ||
                     pwrite(fd, new_text.data(), new_text.size(), 0) != static_cast<ssize_t>(new_text.size()))) {
        _exit(3);
      }
      _exit(0);  // the lock goes with the process
    }
    close(locked[1]);
    close(go[0]);
    char c = 0;
    if (read(locked[0], &c, 1) != 1) throw std::runtime_error("the lock holder did not start");
    close(locked[0]);
    go_ = go[1];
  }
  // Writes its text (or not) and ends; its exit status.
  int release(bool write_text = true) {
    char c = write_text ? 1 : 0;
    if (write(go_, &c, 1) != 1) return -1;
    close(go_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~LockHolder() {
    if (pid_ > 0) release(false);
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

TEST(LauncherLocking, ASaveWaitsForAnotherProgramsLockAndKeepsWhatItWrote) {
  LauncherInstall install;
  SettingsFiles files = install.files();
  LauncherSettings loaded;
  ASSERT_TRUE(LoadSettings(loaded, files));
  LauncherSettings working = loaded;
  working.showFps = !loaded.showFps;

  Json engine_view = Json::parse(read_file(files.config));
  engine_view["view"]["window_position"] = {300, 200};
  LockHolder engine(files.config, engine_view.dump(2));
  auto save = std::async(std::launch::async, [&] {
    SaveError error;
    return working.SaveSettings(loaded, files, error);
  });
  // While the other program holds the lock, the save waits.
  EXPECT_EQ(save.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(engine.release(), 0);
  ASSERT_TRUE(save.get());

  Json after = Json::parse(read_file(files.config));
  EXPECT_EQ(after["view"]["window_position"], Json::array({300, 200}));
  EXPECT_EQ(after["view"]["show_fps"], working.showFps);
}

TEST(LauncherLocking, ALockNeverLetGoFailsTheSaveAfterTheWaitAndWritesNothing) {
  LauncherInstall install;
  SettingsFiles files = install.files();
  files.lock_wait = 50ms;
  LauncherSettings loaded;
  ASSERT_TRUE(LoadSettings(loaded, files));
  LauncherSettings working = loaded;
  working.cursorSmoothing = 1;
  working.speechEnabled = false;
  const std::string config_text = read_file(files.config), mode_text = read_file(files.mode);

  LockHolder other(files.mode, "");
  SaveError error;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(working.SaveSettings(loaded, files, error));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error.file, files.mode.string());
  EXPECT_NE(error.reason.find("locked"), std::string::npos) << error.reason;
  EXPECT_EQ(read_file(files.config), config_text);  // the first file was not written either
  other.release(false);
  EXPECT_EQ(read_file(files.mode), mode_text);
}

TEST(LauncherLocking, TheEnginesStoreRacingLauncherSavesLosesNothing) {
  LauncherInstall install;
  SettingsFiles files = install.files();
  corvane::Config engine(files.config.string(), (install.data() / "config.local.json").string());
  engine.load();
  constexpr int kEngineWrites = 60, kLauncherSaves = 30;

  std::string engine_error;
  std::thread engine_thread([&] {
    try {
      for (int i = 0; i < kEngineWrites; ++i) {
        engine.transaction([&](corvane::Config& c) { c.set("race/engine_" + std::to_string(i), i); });
      }
    } catch (const std::exception& e) {
      engine_error = e.what();  // for instance a file caught half written
    }
  });
  int saved = 0;
  for (int j = 1; j <= kLauncherSaves; ++j) {
    LauncherSettings loaded;
    if (!LoadSettings(loaded, files)) {
      ADD_FAILURE() << "load " << j;
      break;
    }
    LauncherSettings working = loaded;
    working.cameraIndex = j;
    working.cursorSmoothing = 1 + j % 10;
    SaveError error;
    if (!working.SaveSettings(loaded, files, error)) {
      ADD_FAILURE() << error.file << ": " << error.reason;
      break;
    }
    saved = j;
  }
  engine_thread.join();
  EXPECT_EQ(engine_error, "");

  Json after = Json::parse(read_file(files.config));
  for (int i = 0; i < kEngineWrites; ++i) EXPECT_EQ(after["race"]["engine_" + std::to_string(i)], i) << i;
  EXPECT_EQ(after["camera"]["source"], saved);
  EXPECT_EQ(after["mode"], "nose_tracking_facial");
  LauncherSettings last;
  ASSERT_TRUE(LoadSettings(last, files));
  EXPECT_EQ(last.cursorSmoothing, 1 + saved % 10);
}

}  // namespace
}  // namespace brelia
