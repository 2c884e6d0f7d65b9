// The example modes of the hand and body-point mice: each loads through the
// mode controller with its one pose, which makes the processor load the
// landmark module it reads, and shows the box it steers through.

#include <gtest/gtest.h>

#include <typeinfo>

#include "data/poses/plugins/body_mouse.h"
#include "data/poses/plugins/brick_ball.h"
#include "data/poses/plugins/gun_move.h"
#include "data/poses/plugins/hand_mouse.h"
#include "data/poses/plugins/hand_mouse_gaming.h"
#include "data/poses/plugins/samurai_swipe.h"
#include "data/poses/plugins/two_hands_mouse.h"
#include "lib/drivers/mode_controller.h"
#include "lib/drivers/palu_controller.h"
#include "lib/processor.h"
#include "support/pose_fixture.h"
#include "support/scoped_cwd.h"
#include "support/scripted_module.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct PointerModes : PoseFixture {
  ScopedCwd cwd{source_dir()};
  PointerModes() { install_driver("palu_controller", std::make_shared<PaluController>()); }
  ~PointerModes() override { install_mode_controller(nullptr); }
};

TEST_F(PointerModes, EachExampleModeLoadsItsPoseAndTheModuleItReads) {
  struct Case {
    const char* mode;
    const std::type_info& pose;
    std::vector<std::string> modules;
    size_t elements;
  };
  const Case cases[] = {
      {"hand_mouse_gaming", typeid(plugins::hand_mouse_gaming::HandMouseGaming), {"hands", "speech"}, 1},
      {"hand_mouse", typeid(plugins::hand_mouse::HandMouse), {"hands"}, 1},
      {"two_hands_mouse", typeid(plugins::two_hands_mouse::HandMouse), {"hands"}, 1},
      {"body_mouse", typeid(plugins::body_mouse::BodyMouse), {"body"}, 1},
      {"gun_move", typeid(plugins::gun_move::GunMoveEvent), {"hands"}, 0},
      {"brick_ball", typeid(plugins::brick_ball::BrickBall), {"hands"}, 0},
      {"samurai_swipe", typeid(plugins::samurai_swipe::SamuraiSwipe), {"hands"}, 2},
  };
  // Speech as shipped: the gaming mouse's optional phrases load the speech module.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    settings.store().set("mode", c.mode);
    auto controller = std::make_shared<ModeController>();
    install_mode_controller(controller);
    std::vector<std::string> modules;
    Processor processor([&](const std::string& name) -> ModulePtr {
      modules.push_back(name);
      return std::make_shared<NoOne>();
    });
    controller->processor = &processor;
    ASSERT_EQ(processor.poses.size(), 1u);
    const Event& pose = *processor.poses.front();
    EXPECT_EQ(typeid(pose), c.pose);
    EXPECT_EQ(modules, c.modules);
    EXPECT_EQ(pose.view_elements().size(), c.elements);
    processor.close();
  }
}

}  // namespace
}  // namespace corvane
