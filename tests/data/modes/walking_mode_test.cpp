// The walking example mode loads through the mode controller with the
// shipped starter set and asks for the body module only.

#include <gtest/gtest.h>

#include "data/gestures/plugins/walking.h"
#include "lib/drivers/mode_controller.h"
#include "lib/drivers/palu_controller.h"
#include "lib/processor.h"
#include "support/pose_fixture.h"
#include "support/scoped_cwd.h"
#include "support/scripted_module.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace corvane::plugins::walking;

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

}  // namespace
}  // namespace corvane
