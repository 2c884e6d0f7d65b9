#pragma once
// Puts a stand-in xdg-open first on PATH for the life of the object. It
// records its arguments, one a line, and exits with the given status.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace corvane::testing {

class FakeOpener {
 public:
  explicit FakeOpener(int exit_status = 0) : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    write_file(dir_ / "xdg-open",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
               "mv \"$0.args.tmp\" \"$0.args\"\nexit " +
                   std::to_string(exit_status) + "\n");
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
    setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeOpener() { setenv("PATH", old_path_.c_str(), 1); }
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;

  // The recorded arguments, waiting (up to 5 s) for a detached opener to finish.
  std::string wait_args() const {
    auto file = dir_ / "xdg-open.args";
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_file(file);
  }
  bool ran() const { return std::filesystem::exists(dir_ / "xdg-open.args"); }

 private:
  TempDir dir_;
  std::string old_path_;
};

}  // namespace corvane::testing
