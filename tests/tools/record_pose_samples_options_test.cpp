// The pose sample recorder's command line: a camera stops by itself after its
// default number of rows, files run to their end, and a class name that would
// leave the sample folder is refused.

#include "tools/record_pose_samples_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::record_pose_samples {
namespace {

Options parsed(std::vector<std::string> words) {
  words.insert(words.begin(), "corvane_record_pose_samples");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return parse(static_cast<int>(argv.size()), argv.data());
}

TEST(RecordPoseSamplesOptions, ACameraStopsAfterItsDefaultCountAndFilesRunToTheirEnd) {
  struct Case {
    std::vector<std::string> words;
    std::optional<long> count;
  };
  const std::vector<Case> cases = {
      {{"--class", "idle", "0"}, DEFAULT_CAMERA_COUNT},
      {{"--class", "idle", "walk.avi", "2"}, DEFAULT_CAMERA_COUNT},
      {{"--class", "idle", "--count", "7", "0"}, 7},
      {{"--class", "idle", "walk.avi"}, std::nullopt},
      {{"--class", "idle", "a.png", "b.png"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(c.words).count, c.count) << ::testing::PrintToString(c.words);
  }
}

TEST(RecordPoseSamplesOptions, AClassNameWithAPathSeparatorOrTwoDotsIsRefused) {
  for (const char* name : {"../idle", "a/b", "a\\b", ".."}) {
    EXPECT_EXIT(parsed({"--class", name, "0"}), ::testing::ExitedWithCode(2), "must not hold a path separator") << name;
  }
}

}  // namespace
}  // namespace corvane::record_pose_samples
