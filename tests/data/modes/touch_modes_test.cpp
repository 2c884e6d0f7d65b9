// The shipped touch and pen modes load through the mode controller with the
// real touch driver and pen mouse, and refuse to load, naming the driver,
// where this system has no touch or pen input.
#include <gtest/gtest.h>

#include "data/poses/plugins/hand_pinch_touch.h"
#include "data/poses/plugins/inking_pen.h"
#include "data/poses/plugins/touch_mouse.h"
#include "data/poses/plugins/touch_pinch_with_movement.h"
#include "lib/common/errors.h"
#include "lib/drivers/mode_controller.h"
#include "support/scoped_cwd.h"
#include "support/touch_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Turns a pose into a short label by trying casts in turn. The first match wins, so a class
// derived from another one listed here has to be tested before its base. A pose of no listed class
// gives "?", which then fails the comparison with the expected names.
std::string kind(const EventPtr& e) {
  using namespace plugins;
  if (std::dynamic_pointer_cast<touch_mouse::TouchMouse>(e)) return "touch_mouse";
  if (std::dynamic_pointer_cast<touch_pinch_with_movement::TouchPinchWithMovement>(e)) return "touch_pinch_with_movement";
  if (std::dynamic_pointer_cast<touch_pinch::TouchPinch>(e)) return "touch_pinch";
  if (std::dynamic_pointer_cast<hand_pinch_touch::HandPinchTouch>(e)) return "hand_pinch_touch";
  if (std::dynamic_pointer_cast<inking_pen::HandMouse>(e)) return "inking_pen";
  return "?";
}

struct ShippedTouchModes : TouchPoseFixture {
  ScopedCwd cwd{source_dir()};
  // Labels come back in the order the controller loads the poses. Exceptions pass through to the
  // caller, which the missing-driver test relies on.
  std::vector<std::string> loaded(const std::string& mode) {
    ModeController controller("none", Json::object());
    controller.set_mode(mode);
    std::vector<std::string> names;
    for (const EventPtr& pose : controller.load_plugin_poses()) {
      auto hand_pose = std::dynamic_pointer_cast<HandPose>(pose);
      // " left" is also the label of a pose that is no HandPose, so only " right" proves a hand.
      names.push_back(kind(pose) + (hand_pose && hand_pose->hand() == Side::RIGHT ? " right" : " left"));
    }
    return names;
  }
};

TEST_F(ShippedTouchModes, EachModeBuildsItsPosesForTheModesHand) {
  const std::pair<const char*, std::vector<std::string>> modes[] = {
      {"touch_pinch", {"touch_mouse right", "touch_pinch right"}},
      {"touch_pinch_with_movement", {"touch_pinch_with_movement right"}},
      {"hand_pinch_touch", {"touch_mouse right", "hand_pinch_touch right"}},
      {"inking_pen", {"inking_pen right"}},
  };
  // Whole lists are compared: an extra, missing or reordered pose fails too.
  for (const auto& [mode, poses] : modes) EXPECT_EQ(loaded(mode), poses) << mode;
}

TEST_F(ShippedTouchModes, WithoutTouchAndPenTheModesFailNamingTheDriver) {
  // Both drivers are removed before any mode loads, so inking_pen must name mouse_pen although
  // touch is missing as well.
  install_driver("touch", nullptr);
  install_driver("mouse_pen", nullptr);
  const std::pair<const char*, const char*> modes[] = {
      {"touch_pinch", "touch"}, {"touch_pinch_with_movement", "touch"}, {"hand_pinch_touch", "touch"},
      {"inking_pen", "mouse_pen"}};
  for (const auto& [mode, driver] : modes) {
    try {
      loaded(mode);
      // Records the failure without throwing, so the remaining modes are still tried.
      ADD_FAILURE() << mode << " loaded";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("The driver '" + std::string(driver) + "' is not available on this system"),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace corvane
