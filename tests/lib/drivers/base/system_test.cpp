/*
 * Checks the desktop operations of LinuxSystem, mostly through bind, which turns an operation name
 * into a callable that takes a JSON list of arguments. Opening a path or an address starts an
 * external program, so those tests put a recording script first on PATH and then read what it was
 * given. The opener runs detached, so a test has to wait for the script's output file before it
 * compares.
 */
#include "lib/drivers/base/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "lib/common/errors.h"
#include "lib/drivers/linux/system.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using corvane::testing::TempDir;

// Puts a stand-in xdg-open first on PATH that records its arguments, one per line.
class FakeOpener {
 public:
  FakeOpener() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    // The script writes under a temporary name and then renames, so the final file appears
    // complete and wait_args cannot read half of it.
    corvane::testing::write_file(dir_ / "xdg-open",
                                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                                 "mv \"$0.args.tmp\" \"$0.args\"\n");
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
    setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  // The body runs before dir_ is destroyed, so PATH stops naming the folder before it goes.
  ~FakeOpener() { setenv("PATH", old_path_.c_str(), 1); }

  // The recorded arguments, waiting for the detached opener to finish.
  std::string wait_args() const {
    auto file = dir_ / "xdg-open.args";
    // Gives up after 500 waits of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return corvane::testing::read_file(file);
  }

 private:
  TempDir dir_;
  std::string old_path_;
};

TEST(SystemDriver, OperationTableMarksOncePerActivation) {
  LinuxSystem system;
  for (const char* name : {"open_url", "open_path", "exit", "chain"}) {
    BoundOperation op = system.bind(name);
    EXPECT_TRUE(op.single_action()) << name;
  }
  EXPECT_FALSE(system.bind("sleep").single_action());
  // An unknown name fails when it is bound, before there is anything to call.
  EXPECT_THROW(system.bind("shutdown"), MissingMemberError);

  EXPECT_FALSE(system.exit_flag.load());
  system.bind("exit")(Json::array());
  system.bind("exit")(Json::array());
  EXPECT_TRUE(system.exit_flag.load());
  EXPECT_THROW(system.bind("exit")(Json::array({1})), TypeError);
  EXPECT_THROW(system.bind("open_path")(Json::array({5})), TypeError);
}

TEST(SystemDriver, OpenPathPassesTheAbsolutePathAsOneArgumentWithoutAShell) {
  FakeOpener opener;
  TempDir dir;
  // A name a shell would split, expand and run.
  std::string name = "my file $(touch pwned); echo `id` & more";
  corvane::testing::write_file(dir / name, "x");
  auto old_cwd = std::filesystem::current_path();
  // The argument below starts with "./", so the working directory decides what it resolves to. The
  // old one is put back before the checks.
  std::filesystem::current_path(dir.path());
  LinuxSystem system;
  system.bind("open_path")(Json::array({"./" + name}));
  std::filesystem::current_path(old_cwd);
  // The script prints one argument per line, so a name split at its spaces would give several
  // lines.
  EXPECT_EQ(opener.wait_args(), (dir / name).string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(SystemDriver, OpenPathOfAMissingPathFails) {
  LinuxSystem system;
  EXPECT_THROW(system.open_path("/nonexistent/corvane/folder"), FileNotFoundError);
}

TEST(SystemDriver, OpenUrlHandsTheAddressOnUnchanged) {
  FakeOpener opener;
  LinuxSystem system;
  system.bind("open_url")(Json::array({"https://example.org/a?b=1&c=$(x)", nullptr}));
  EXPECT_EQ(opener.wait_args(), "https://example.org/a?b=1&c=$(x)\n");
}

}  // namespace
}  // namespace corvane
