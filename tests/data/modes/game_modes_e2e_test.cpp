// The driving and body-joystick modes end to end, headless: the real start-up
// and engine loop with the shipped mode files, recording keyboard and pads.
// Scripted landmarks show what each mode holds and that a run ends with
// nothing held and the pads neutral; the face photograph turned both ways,
// through the real landmark layer, moves the head-tilt stick both ways.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "lib/drivers/windows/system.h"
#include "support/engine_run.h"
#include "support/game_fixture.h"
#include "support/scripted_module.h"
#include "support/shipped_modes.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct GameModes : ::testing::Test {
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();
  GamePads pads;
  std::vector<std::string> loaded;  // the landmark modules the mode asked for

  void use_drivers(EngineRun& run) {
    run.classes.display = [] { return std::make_shared<Display>(1920, 1080); };
    run.classes.keyboard = [this] { return keyboard; };
    run.classes.mouse = [] { return std::make_shared<RecordingMouse>(); };
    run.classes.system = [] { return std::make_shared<WindowsSystem>(); };
    run.classes.x360_gamepad = [this] { return pads.x360; };
    run.classes.ds4_gamepad = [this] { return pads.ds4; };
  }
  // Scripted modules by name; any other module is refused.
  void script(EngineRun& run, std::map<std::string, std::function<PersonPtr(size_t)>> parts) {
    run.modules = [this, parts](const std::string& name) -> ModulePtr {
      loaded.push_back(name);
      auto it = parts.find(name);
      if (it == parts.end()) throw RuntimeError("no scripted module " + name);
      return std::make_shared<ScriptedFrames>(it->second);
    };
  }
};

// Two hands whose middle knuckles make a wheel turned `degrees` clockwise.
PersonPtr hands_turned(double degrees) {
  const double rad = degrees * CV_PI / 180.0;
  auto hand = [](Side side, double x, double y) {
    return std::make_shared<Hand>(side, PointMap{{"wrist", {x, y + 0.1, 0}}, {"middle_base", {x, y, 0}}});
  };
  return person_with_hands(hand(Side::LEFT, 0.5 - 0.2 * std::cos(rad), 0.5 - 0.2 * std::sin(rad)),
                           hand(Side::RIGHT, 0.5 + 0.2 * std::cos(rad), 0.5 + 0.2 * std::sin(rad)));
}

TEST_F(GameModes, DrivingHoldsForwardAndMovesTheStickAndTheEndOfTheRunLetsGo) {
  EngineRun run(shipped_mode("driving"));
  use_drivers(run);
  script(run, {{"hands", [](size_t) { return hands_turned(0); }},
               {"head", [](size_t) { return person_with_roll(15); }}});
  std::mutex mu;
  std::set<Key> held_late;
  std::int16_t stick_late = 0;
  auto source = std::make_shared<FaceFrameSource>(hold({0, 0}, 30));
  source->on_frame = [&](size_t i) {
    if (i != 25) return;
    run.wait_for_actions();
    std::lock_guard lock(mu);
    held_late = keyboard->held();
    stick_late = pads.x360_shown().sThumbLX;
  };
  run.run(source);
  EXPECT_EQ(loaded, (std::vector<std::string>{"hands", "head"}));
  EXPECT_EQ(held_late, std::set<Key>{Key::text("w")}) << "the wheel held level";
  EXPECT_NEAR(stick_late / 32767.0, 0.5, 0.01) << "the head rolled 15 degrees";
  EXPECT_TRUE(keyboard->held().empty()) << "nothing held at the end";
  EXPECT_TRUE(pads.neutral()) << "the pad neutral at the end";
}

TEST_F(GameModes, TheBodyJoystickHoldsTheKeyOfItsSectorAndLetsGoWhenTheBodyIsGone) {
  // The grace is long, so only the end of the run lets go of what the body's
  // last frames held (the grace itself is tested on a fake clock).
  EngineRun run(shipped_mode("body_joystick"), parse_json(R"({"poses": {"release_after_lost": 600}})"));
  use_drivers(run);
  script(run, {{"body", [](size_t frame) -> PersonPtr {
                  if (frame >= 20) return nullptr;  // the person leaves
                  return person_with_body_point("left_wrist", cv::Point2d(frame < 10 ? 130 : 200, 280));
                }}});
  std::mutex mu;
  std::vector<std::set<Key>> held;
  auto source = std::make_shared<FaceFrameSource>(hold({0, 0}, 30));
  source->on_frame = [&](size_t) {
    run.wait_for_actions();
    std::lock_guard lock(mu);
    held.push_back(keyboard->held());
  };
  run.run(source);
  EXPECT_EQ(loaded, std::vector<std::string>{"body"});
  ASSERT_EQ(held.size(), 30u);
  EXPECT_EQ(held.at(9), std::set<Key>{}) << "the wrist in the joystick's square";
  EXPECT_EQ(held.at(19), std::set<Key>{Key::text("d")}) << "the wrist to its right";
  EXPECT_EQ(held.at(29), std::set<Key>{Key::text("d")}) << "a person gone for less than the grace";
  EXPECT_TRUE(keyboard->held().empty()) << "the end of the run lets go";
}

TEST_F(GameModes, TheRealFaceTurnedEitherWayMovesTheStickEitherWayAndUprightCentresIt) {
  EngineRun run(shipped_mode("driving"));
  use_drivers(run);
  std::mutex mu;
  std::vector<std::int16_t> stick;  // the left stick's x before each frame, its forerunners' actions done
  auto source = std::make_shared<FaceFrameSource>(concat({hold({0, 0}, 8), hold({0, 0}, 10, 15), hold({0, 0}, 10),
                                                          hold({0, 0}, 10, -15), hold({0, 0}, 10)}));
  source->on_frame = [&](size_t) {
    run.wait_for_actions();
    std::lock_guard lock(mu);
    stick.push_back(pads.x360_shown().sThumbLX);
  };
  run.run(source);
  ASSERT_EQ(stick.size(), 48u);
  const double turned_one_way = stick.at(17), upright = stick.at(27), turned_other_way = stick.at(37);
  EXPECT_GT(std::abs(turned_one_way), 0.3 * 32767) << "15 degrees is half of full scale";
  EXPECT_LT(turned_one_way * turned_other_way, 0) << "opposite signs for opposite turns";
  EXPECT_EQ(upright, 0) << "upright again: centred";
  EXPECT_EQ(stick.back(), 0);
  EXPECT_TRUE(pads.neutral());
  EXPECT_TRUE(keyboard->held().empty());
}

}  // namespace
}  // namespace corvane
