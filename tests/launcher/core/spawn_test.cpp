// Starting the engine: the error number of a start that fails.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "launcher/core/spawn.h"
#include "support/temp_dir.h"

namespace brelia {
namespace {

TEST(StartProgram, AFailedStartGivesItsErrorNumber) {
  corvane::testing::TempDir dir;
  corvane::testing::write_file(dir / "not_executable", "#!/bin/sh\n");
  chmod((dir / "not_executable").c_str(), 0644);
  EXPECT_EQ(StartProgram(dir / "corvane"), ENOENT);
  EXPECT_EQ(StartProgram(dir / "not_executable"), EACCES);
  EXPECT_EQ(StartProgram(dir.path()), EACCES);
}

}  // namespace
}  // namespace brelia
