// The walking example mode loads through the mode controller with the
// shipped starter set and asks for the body module only; a broken sample
// file fails a swap to it and the old mode stays.

#include <gtest/gtest.h>

#include "data/gestures/plugins/walking.h"
#include "lib/drivers/mode_controller.h"
#include "lib/drivers/palu_controller.h"
#include "lib/processor.h"
#include "support/pose_fixture.h"
#include "support/scoped_cwd.h"
#include "support/scripted_module.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace corvane::plugins::walking;

// Loads the shipped walking mode into a real mode controller and processor, with modules that
// never see a person. The setting "mode" and the installed controller have to be in place before
// the Processor is built, since the gestures are expected in it without a swap being asked for.
// Paths resolve against the working directory: the source tree by default, a temporary copy where
// a file is to be damaged. The destructor uninstalls the controller, so that it does not carry
// over into the next test.
struct WalkingMode : PoseFixture {
  ScopedCwd cwd{source_dir()};
  WalkingMode() { install_driver("palu_controller", std::make_shared<PaluController>()); }
  ~WalkingMode() override { install_mode_controller(nullptr); }
};

TEST_F(WalkingMode, LoadsTheGestureWithTheStarterSetAndTheBodyModule) {
  settings.store().set("speech/enabled", false);
  settings.store().set("mode", "walking");
  auto controller = std::make_shared<ModeController>();
  install_mode_controller(controller);
  std::vector<std::string> modules;
  Processor processor([&](const std::string& name) -> ModulePtr {
    // Recording the requests lets the test compare the exact list later: a second module, or
    // "body" asked for twice, would fail it.
    modules.push_back(name);
    return std::make_shared<ScriptedModule>(std::make_shared<std::vector<PersonPtr>>());  // nobody
  });
  controller->processor = &processor;
  ASSERT_EQ(processor.gestures.size(), 1u);
  const auto* walking = dynamic_cast<const Walking*>(processor.gestures.front().get());
  ASSERT_NE(walking, nullptr);
  EXPECT_EQ(modules, std::vector<std::string>{"body"});
  std::set<std::string> classes;
  for (const PoseSample& s : walking->pose_classification().samples()) classes.insert(s.class_name);
  EXPECT_EQ(classes, (std::set<std::string>{"idle", "walking"}));
  processor.close();
}

TEST_F(WalkingMode, ABrokenSampleFileFailsTheSwapAndTheOldModeStays) {
  // An engine folder with the shipped walking mode, an empty mode and the starter set.
  TempDir dir;
  std::filesystem::create_directories(dir / "data/modes");
  std::filesystem::create_directories(dir / "data/ml_models");
  std::filesystem::copy_file(source_dir() / "data/modes/walking.json", dir / "data/modes/walking.json");
  // A mode without gestures gives the failed swap a state to fall back on that is easily told from
  // walking.
  write_file(dir / "data/modes/still.json", "{}");
  std::filesystem::copy(source_dir() / "data/ml_models/body", dir / "data/ml_models/body",
                        std::filesystem::copy_options::recursive);
  // Declared after the temporary folder, so it is destroyed first and the folder is no longer the
  // working directory when it goes.
  ScopedCwd here(dir.path());
  settings.store().set("speech/enabled", false);
  settings.store().set("mode", "still");
  auto controller = std::make_shared<ModeController>();
  install_mode_controller(controller);
  Processor processor([](const std::string&) -> ModulePtr {
    return std::make_shared<ScriptedModule>(std::make_shared<std::vector<PersonPtr>>());  // nobody
  });
  controller->processor = &processor;
  const auto broken = dir / "data/ml_models/body/no_equipment/walking_calibrated.csv";
  // Three fields where 100 are needed. The row is written after the processor is built, so the
  // start succeeds and only the swap meets it.
  write_file(broken, "vtest.avi@1,1,2\n");

  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(controller->swap_mode("walking", false));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The message is checked in three pieces because the path between them depends on the temporary
  // folder.
  EXPECT_NE(printed.find("Could not switch to the mode 'walking': "), std::string::npos) << printed;
  EXPECT_NE(printed.find("walking_calibrated.csv' line 1: a row must have 100 fields"), std::string::npos) << printed;
  EXPECT_NE(printed.find("(the mode 'still' stays active)"), std::string::npos) << printed;
  EXPECT_EQ(controller->mode(), "still");
  EXPECT_TRUE(processor.gestures.empty());

  // Removing the file is enough, so the swap reads the folder anew and does not need this file.
  std::filesystem::remove(broken);  // mended: the same swap goes through
  ::testing::internal::CaptureStdout();
  const bool swapped = controller->swap_mode("walking", false);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(swapped);
  EXPECT_EQ(controller->mode(), "walking");
  ASSERT_EQ(processor.gestures.size(), 1u);
  EXPECT_NE(dynamic_cast<const Walking*>(processor.gestures.front().get()), nullptr);
  processor.close();
}

}  // namespace
}  // namespace corvane
