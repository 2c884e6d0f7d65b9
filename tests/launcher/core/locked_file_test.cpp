// The launcher's saves under the engine's file lock: a save waits for another
// program's lock (a bounded time) and keeps what that program wrote, and the
// engine's own configuration store, racing launcher saves, loses nothing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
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
// when told, rewrites the file (in place, or by renaming a new file over it)
// and lets go.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& path, std::string new_text, bool rename_over = false) {
    const std::string temp = path.string() + ".other";
    int locked[2], go[2];
    if (pipe(locked) != 0 || pipe(go) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Only plain system calls in the child.
      int fd = open(path.c_str(), O_RDWR);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      char c = 1;
      if (write(locked[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
      if (c == 1 && rename_over) {
        int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || write(out, new_text.data(), new_text.size()) != static_cast<ssize_t>(new_text.size()) ||
            close(out) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
          _exit(3);
        }
      } else if (c == 1 && (ftruncate(fd, 0) != 0 || pwrite(fd, new_text.data(), new_text.size(), 0) !=
                                                         static_cast<ssize_t>(new_text.size()))) {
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
  // The other program rewrites the file in place, or renames a new file over it.
  for (bool rename_over : {false, true}) {
    SCOPED_TRACE(rename_over ? "renamed over" : "in place");
    LauncherInstall install;
    SettingsFiles files = install.files();
    LauncherSettings loaded;
    ASSERT_TRUE(LoadSettings(loaded, files));
    LauncherSettings working = loaded;
    working.showFps = !loaded.showFps;

    Json engine_view = Json::parse(read_file(files.config));
    engine_view["view"]["window_position"] = {300, 200};
    LockHolder engine(files.config, engine_view.dump(2), rename_over);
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
}

TEST(LauncherLocking, TheModeFileIsReplacedWholeAndAFailedWriteLeavesBothFilesAsTheyWere) {
  LauncherInstall install;
  SettingsFiles files = install.files();
  // The mode file is a link into another folder, readable by its owner only.
  const auto real_mode = install.base() / "elsewhere" / "mode.json";
  std::filesystem::create_directories(real_mode.parent_path());
  std::filesystem::rename(files.mode, real_mode);
  std::filesystem::create_symlink(real_mode, files.mode);
  chmod(real_mode.c_str(), 0600);
  const std::string mode_text = read_file(real_mode);
  std::ifstream reader(files.mode);  // a reader that opened the file before the save

  LauncherSettings loaded;
  ASSERT_TRUE(LoadSettings(loaded, files));
  LauncherSettings working = loaded;
  working.cursorSpeed = 2;
  SaveError error;
  ASSERT_TRUE(working.SaveSettings(loaded, files, error)) << error.reason;
  EXPECT_TRUE(std::filesystem::is_symlink(files.mode));
  EXPECT_NE(read_file(real_mode), mode_text);
  EXPECT_EQ((std::filesystem::status(real_mode).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), mode_text);  // the old file, whole
  EXPECT_FALSE(std::filesystem::exists(real_mode.string() + ".tmp"));

  // The mode file cannot be replaced: the configuration, written first, is put back.
  std::filesystem::create_directory(real_mode.string() + ".tmp");
  const std::string config_before = read_file(files.config), mode_before = read_file(files.mode);
  ASSERT_TRUE(LoadSettings(loaded, files));
  working = loaded;
  working.showFps = !loaded.showFps;
  working.cursorSpeed = 7;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(working.SaveSettings(loaded, files, error));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error.file, files.mode.string());
  EXPECT_EQ(read_file(files.config), config_before);
  EXPECT_EQ(read_file(files.mode), mode_before);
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

TEST(LauncherLocking, TheConfigurationIsReplacedWholeAfterTheEnginesWritersLock) {
  LauncherInstall install;
  SettingsFiles files = install.files();
  const std::string before = read_file(files.config);
  std::ifstream early_reader(files.config);  // opened before the save: keeps the old file, whole
  LauncherSettings loaded;
  ASSERT_TRUE(LoadSettings(loaded, files));
  LauncherSettings working = loaded;
  working.showFps = !loaded.showFps;

  // The engine's writers exclude each other through the lock file beside the
  // configuration, not through the file that every write replaces.
  const std::filesystem::path writers_lock = files.config.string() + ".lock";
  std::ofstream(writers_lock).close();
  LockHolder engine_writer(writers_lock, "");
  auto save = std::async(std::launch::async, [&] {
    SaveError error;
    return working.SaveSettings(loaded, files, error);
  });
  EXPECT_EQ(save.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(engine_writer.release(false), 0);
  ASSERT_TRUE(save.get());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(early_reader), {}), before);
  EXPECT_EQ(Json::parse(read_file(files.config))["view"]["show_fps"], working.showFps);
  EXPECT_FALSE(std::filesystem::exists(files.config.string() + ".tmp"));

  // A reader that takes no lock never sees an empty or partly written file.
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      std::string text = read_file(files.config);
      if (!Json::accept(text)) ++bad_reads;
      ++reads;
    }
  });
  for (int j = 0; j < 40; ++j) {
    SaveError error;
    working = loaded;
    working.cameraIndex = j + 1;
    if (!working.SaveSettings(loaded, files, error)) {
      ADD_FAILURE() << error.reason;
      break;
    }
    loaded = working;
  }
  done = true;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad_reads, 0);
}

}  // namespace
}  // namespace brelia
