// The launcher's tooltip texts and its camera list.

#include <gtest/gtest.h>

#include "launcher/core/camera_list.h"
#include "launcher/core/launcher_files.h"
#include "support/temp_dir.h"

namespace brelia {
namespace {

using corvane::testing::TempDir;
using corvane::testing::write_file;

// The marker for a missing row differs from an empty text, so a test that expects "" also proves
// that the row exists.
std::string text_of(const std::vector<TooltipEntry>& table, const std::string& key) {
  for (const auto& row : table)
    if (row.key == key) return row.text;
  return "<no row>";
}

TEST(Tooltips, TextsComeFromMembersNamedExactlyLikeARowAndHoldingAString) {
  TempDir dir;
  // Each member tests one rule: a matching string is taken, a name in another letter case is not,
  // a number is not, and a name without a row adds nothing.
  write_file(dir / "en.json", R"({"IDC_SPEECH": "Höre zu", "idc_fps": "wrong case", "IDC_FPS": 5,
                                  "IDC_STATIC_CAMERA": "Which camera", "SOMETHING_ELSE": "ignored"})");
  auto table = TooltipTable();
  ASSERT_EQ(table.size(), 24u);
  EXPECT_TRUE(LoadTooltipTexts(table, dir / "en.json"));
  EXPECT_EQ(text_of(table, "IDC_SPEECH"), "Höre zu");
  EXPECT_EQ(text_of(table, "IDC_STATIC_CAMERA"), "Which camera");
  EXPECT_EQ(text_of(table, "IDC_FPS"), "");  // a number is no tooltip
  EXPECT_EQ(text_of(table, "IDC_MOUSE_DIRECT"), "");

  auto untouched = TooltipTable();
  EXPECT_FALSE(LoadTooltipTexts(untouched, dir / "missing.json"));
  // The first text has a trailing comma, and the other two are valid JSON but not objects. The
  // load still returns true for them, unlike for the missing file, and the table they share must
  // stay empty through all three.
  for (const char* bad : {"{\"IDC_FPS\": \"a\",}", "[\"IDC_FPS\"]", "\"text\""}) {
    write_file(dir / "bad.json", bad);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(LoadTooltipTexts(untouched, dir / "bad.json")) << bad;
    ::testing::internal::GetCapturedStderr();
  }
  for (const auto& row : untouched) EXPECT_EQ(row.text, "") << row.key;
}

TEST(Tooltips, TheShippedFileHasATextForEveryIcon) {
  auto table = TooltipTable();
  // CORVANE_SOURCE_DIR is a string literal set by the build, so the test reads the file in the
  // source tree and not a copy.
  ASSERT_TRUE(LoadTooltipTexts(table, std::filesystem::path(CORVANE_SOURCE_DIR) / "data/lang/en.json"));
  for (const auto& row : table) EXPECT_FALSE(row.text.empty()) << row.key;
}

TEST(CameraList, ListsVideoNodesByNumberAndFallsBackToFiveNumberedCameras) {
  // Nodes that are not V4L2 devices have no readable name.
  TempDir dev;
  // The nodes are written out of order, and 10 would sort before 2 as text. The last four names
  // lack a plain number after "video" or have another prefix, which leaves three cameras.
  for (const char* node : {"video10", "video2", "video0", "videox", "video", "video-1", "audio0"}) write_file(dev / node, "");
  auto cameras = ListCameras(dev.path());
  ASSERT_EQ(cameras.size(), 3u);
  EXPECT_EQ(cameras[0].name, "Camera 1");
  EXPECT_EQ(cameras[0].device, 0);
  // The number in the name is the position in the list plus one, not the device number: device 2
  // is the second camera found. Code that opens a camera must use device.
  EXPECT_EQ(cameras[1].name, "Camera 2");
  EXPECT_EQ(cameras[1].device, 2);
  EXPECT_EQ(cameras[2].device, 10);

  TempDir empty;
  cameras = ListCameras(empty.path());
  ASSERT_EQ(cameras.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cameras[i].name, "Camera " + std::to_string(i + 1));
    EXPECT_EQ(cameras[i].device, i);
  }
}

TEST(CameraList, TheMachinesRealDevicesAreListed) {
  bool any_video = false;
  std::error_code ec;
  // With the error code argument, a folder that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator("/dev", ec))
    if (e.path().filename().string().rfind("video", 0) == 0) any_video = true;
  auto cameras = ListCameras();
  ASSERT_FALSE(cameras.empty());
  // With video nodes present the names and the count depend on the machine, so only the non-empty
  // list is checked then.
  if (!any_video) {
    // No capture device here: the five fallbacks.
    ASSERT_EQ(cameras.size(), 5u);
    EXPECT_EQ(cameras[4].name, "Camera 5");
  }
}

}  // namespace
}  // namespace brelia
