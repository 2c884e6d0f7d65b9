// Starting the engine: the error number of a start that fails, and the box
// text for an engine that stops right after its start, from what it wrote to
// its standard error (which still reaches the launcher's own).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "launcher/core/spawn.h"
#include "support/temp_dir.h"

namespace brelia {
namespace {

using namespace std::chrono_literals;

std::filesystem::path stand_in(const corvane::testing::TempDir& dir, const std::string& body) {
  const auto path = dir / "corvane";
  corvane::testing::write_script(path, body + "\n");
  return path;
}

TEST(EngineProcess, AFailedStartGivesItsErrorNumber) {
  corvane::testing::TempDir dir;
  corvane::testing::write_file(dir / "not_executable", "#!/bin/sh\n");
  chmod((dir / "not_executable").c_str(), 0644);
  const std::pair<std::filesystem::path, int> starts[] = {
      {dir / "corvane", ENOENT}, {dir / "not_executable", EACCES}, {dir.path(), EACCES}};
  for (const auto& [program, error] : starts) {
    EngineProcess engine;
    EXPECT_EQ(engine.Start(program), error) << program;
    EXPECT_EQ(engine.WatchStart(), "") << program;  // nothing started, nothing to report
  }
}

TEST(EngineProcess, AnEngineThatEndsAtOnceWithAnErrorGivesTheBoxItsLastMessages) {
  struct Case {
    const char* name;
    const char* script;
    const char* message;  // empty: no box
  } cases[] = {
      {"an error and its exit code", "echo 'Error: data/config.json does not parse' >&2\nexit 1",
       "Corvane stopped right after it started (exit code 1).\n\nIts last messages:\n"
       "Error: data/config.json does not parse"},
      {"ended by a signal", "echo 'loading' >&2\nkill -TERM $$",
       "Corvane stopped right after it started (ended by signal 15).\n\nIts last messages:\nloading"},
      {"nothing written", "exit 2", "Corvane stopped right after it started (exit code 2).\n\nIt wrote no message."},
      {"the last 15 of many lines", "seq 1 5000 >&2\nexit 3",
       "Corvane stopped right after it started (exit code 3).\n\nIts last messages:\n"
       "4986\n4987\n4988\n4989\n4990\n4991\n4992\n4993\n4994\n4995\n4996\n4997\n4998\n4999\n5000"},
      {"an engine that ends well", "echo 'bye' >&2\nexit 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::testing::TempDir dir;
    EngineProcess engine;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(engine.Start(stand_in(dir, c.script)), 0);
    // Far longer than the stand-in needs: it ends on its own.
    const std::string message = engine.WatchStart(std::chrono::minutes(5));
    engine.RelayToEnd();
    const std::string passed_on = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(message, c.message);
    // Everything it wrote also went to the launcher's standard error.
    if (std::string(c.name) == "the last 15 of many lines") {
      EXPECT_EQ(passed_on.rfind("1\n2\n3\n", 0), 0u);
      EXPECT_EQ(passed_on.size(), 23893u);  // 1..5000, one a line
    }
  }
}

TEST(EngineProcess, AnEngineStillRunningAfterTheWatchHasStartedAndItsOutputStillFlows) {
  corvane::testing::TempDir dir;
  EngineProcess engine;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(engine.Start(stand_in(dir, "echo 'camera opened' >&2\nexec sleep 600")), 0);
  EXPECT_EQ(engine.WatchStart(100ms), "");
  ASSERT_EQ(kill(engine.pid(), SIGKILL), 0);  // its end closes its standard error
  engine.RelayToEnd();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "camera opened\n");
  EXPECT_EQ(engine.WatchStart(), "");  // once it has started, never a box
}

}  // namespace
}  // namespace brelia
