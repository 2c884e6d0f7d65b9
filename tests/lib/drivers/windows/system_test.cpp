// The desktop and macOS system drivers: the operation table, opening paths
// without a shell, and their failures.
#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/drivers/mac/system.h"
#include "lib/drivers/windows/system.h"
#include "support/fake_opener.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using corvane::testing::FakeOpener;
using corvane::testing::TempDir;

TEST(SystemDriver, OperationTableMarksOncePerActivation) {
  WindowsSystem system;
  for (const char* name : {"open_url", "open_path", "exit", "chain"}) {
    BoundOperation op = system.bind(name);
    EXPECT_TRUE(op.single_action()) << name;
  }
  EXPECT_FALSE(system.bind("sleep").single_action());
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
  std::filesystem::current_path(dir.path());
  WindowsSystem system;
  system.bind("open_path")(Json::array({"./" + name}));
  std::filesystem::current_path(old_cwd);
  EXPECT_EQ(opener.wait_args(), (dir / name).string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(SystemDriver, OpenPathOfAMissingPathFails) {
  WindowsSystem system;
  EXPECT_THROW(system.open_path("/nonexistent/corvane/folder"), FileNotFoundError);
}

TEST(SystemDriver, OpenUrlHandsTheAddressOnUnchanged) {
  FakeOpener opener;
  WindowsSystem system;
  system.bind("open_url")(Json::array({"https://example.org/a?b=1&c=$(x)", nullptr}));
  EXPECT_EQ(opener.wait_args(), "https://example.org/a?b=1&c=$(x)\n");
}

TEST(MacSystemDriver, OpenPathWaitsForTheOpenerAndReportsItsFailure) {
  TempDir dir;
  corvane::testing::write_file(dir / "a b.txt", "x");
  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  MacSystem system;
  EXPECT_TRUE(system.bind("open_path").single_action());
  {
    FakeOpener opener;
    system.bind("open_path")(Json::array({"sub/../a b.txt"}));
    EXPECT_TRUE(opener.ran());  // returned only once the opener had finished
    EXPECT_EQ(opener.wait_args(), (dir / "a b.txt").string() + "\n");
  }
  {
    // A path that does not exist still goes to the opener, made absolute;
    // its failure status comes back as an error naming the command.
    FakeOpener opener(4);
    try {
      system.open_path("missing");
      ADD_FAILURE() << "no error";
    } catch (const OSError& e) {
      EXPECT_NE(std::string(e.what()).find("xdg-open " + (dir / "missing").string()), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("exit status 4"), std::string::npos) << e.what();
    }
  }
  std::filesystem::current_path(old_cwd);
}

}  // namespace
}  // namespace corvane
