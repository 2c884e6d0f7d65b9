// Wrist joystick: the frame count before it acts, the raw stick and trigger
// values, and the neutral values it sends once when the hand relaxes, goes
// or the check turns false.

#include "data/poses/plugins/joystick_wrist.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/common/errors.h"
#include "support/game_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::joystick_wrist::JoystickWrist;
using Tilt = JoystickWrist::Tilt;

// The helpers put one hand in front of the pose and leave the other out. A closed hand takes no
// tilt, so the two numbers given to right() matter only while it is open.
struct Wrist : GameFixture {
  std::shared_ptr<JoystickWrist> make(const char* entry) { return JoystickWrist::from_kwargs(parse_json(entry)); }
  static PersonPtr right(double front_back, double left_right, bool open = true) {
    return person_with_hands(nullptr, open ? open_hand(Side::RIGHT, false, front_back, left_right)
                                           : closed_hand(Side::RIGHT));
  }
  // `count` frames of the same person; the checks' results.
  std::vector<bool> frames(Pose& pose, const PersonPtr& person, int count) {
    std::vector<bool> seen;
    // The state is read after each frame and not just at the end, so the result shows on which
    // frame the pose began to act.
    for (int i = 0; i < count; ++i) {
      run_frame(pose, {person});
      seen.push_back(pose.is_active());
    }
    return seen;
  }
};

// Ten frames stay inactive and the eleventh acts. A single frame without the hand starts the count
// again, so the same eleven results follow. A closed hand does count, though it never acts: after
// 20 such frames the first open one is active at once.
TEST_F(Wrist, AnOpenHandActsFromItsEleventhFrameInARow) {
  auto pose = make(R"({"hand": "right"})");
  std::vector<bool> expected(10, false);
  expected.push_back(true);
  EXPECT_EQ(frames(*pose, right(0, 0), 11), expected);
  run_frame(*pose, {person_with_hands(nullptr, nullptr)});  // one frame without the hand
  EXPECT_EQ(frames(*pose, right(0, 0), 11), expected);
  auto closed_first = make(R"({"hand": "right"})");
  frames(*closed_first, right(0, 0, false), 20);
  EXPECT_FALSE(closed_first->is_active());
  EXPECT_EQ(frames(*closed_first, right(0, 0), 1), std::vector<bool>{true}) << "counted while closed";
}

TEST_F(Wrist, TheRawStickAndTriggerValues) {
  using Pair = std::pair<long long, long long>;
  // Front and back tilt moves y, sideways tilt moves x with the opposite sign, and each direction
  // has its own full tilt: 0.65 and -0.35 for y, 0.7 and -0.57 for x. So 0.1 / 0.65 x 32767 gives
  // 5041 and 0.1 / 0.57 x 32767 rounds to 5749.
  EXPECT_EQ(JoystickWrist::stick_values({0.1, 0}), Pair(0, 5041));
  EXPECT_EQ(JoystickWrist::stick_values({-0.5, -0.1}), Pair(5749, -32767)) << "limited, never -32768";
  EXPECT_EQ(JoystickWrist::stick_values({0.65, 0.7}), Pair(-32767, 32767));
  EXPECT_EQ(JoystickWrist::stick_values({-0.35, -0.57}), Pair(32767, -32767));
  // A depth or height the landmark model gave as NaN passes the clamps: the stick is centred, not converted.
  const double nan = std::nan("");
  EXPECT_EQ(JoystickWrist::stick_values({nan, nan}), Pair(0, 0));
  EXPECT_EQ(JoystickWrist::trigger_values(nan, true), Pair(0, 0));
  // The pair is the left and the right trigger. In the default mode 0.2 / 0.3 x 255 = 170 goes
  // left and 0.16 / 0.6 x 255 = 68 goes right. The other mode swaps the sides, so 0.2 / 0.6 x 255
  // = 85 goes right. Larger leans stop at 255.
  const std::tuple<double, bool, Pair> triggers[] = {
      {0.2, true, {170, 0}},  {-0.16, true, {0, 68}},  {0.3, true, {255, 0}},
      {0.2, false, {0, 85}},  {-0.45, false, {255, 0}}, {0.9, false, {0, 255}},
  };
  for (const auto& [lr, default_mode, values] : triggers) {
    EXPECT_EQ(JoystickWrist::trigger_values(lr, default_mode), values) << lr << " " << default_mode;
  }
  // The made hand must give back the tilt it was built with, since the other tests choose their
  // stick values through it.
  const std::optional<Tilt> tilt = JoystickWrist::get_ratio(*open_hand(Side::RIGHT, false, 0.1, -0.2));
  EXPECT_NEAR(tilt->front_back, 0.1, 1e-12);
  EXPECT_NEAR(tilt->left_right, -0.2, 1e-12);
}

TEST_F(Wrist, TheStickOnTheHandsSideFollowsAndIsCentredOnceWhenTheHandRelaxes) {
  struct Case {
    Side side;
    double front_back, left_right;
    std::pair<int, int> stick;  // x, y of the stick on the hand's side
  };
  // The left hand's x is -0.14 / 0.7 x 32767 = -6553, and its y is past the full backward tilt of
  // -0.35 and stays at the limit.
  const Case cases[] = {
      {Side::RIGHT, 0.1, -0.1, {5749, 5041}},
      {Side::LEFT, -0.5, 0.14, {-6553, -32767}},
  };
  for (const Case& c : cases) {
    const bool left = c.side == Side::LEFT;
    SCOPED_TRACE(left ? "left hand" : "right hand");
    pads = GamePads();  // each hand on fresh controllers
    // The controllers are installed before the pose is made, because building it already fails
    // when there is no pad.
    pads.install();
    auto pose = make(left ? R"({"hand": "left", "analog_name": "sticks", "switch": "on"})"
                          : R"({"hand": "right", "analog_name": "sticks", "switch": "on"})");
    auto person = [&](double front_back, double left_right, bool open = true) {
      HandPtr hand = open ? open_hand(c.side, false, front_back, left_right) : closed_hand(c.side);
      return left ? person_with_hands(hand, nullptr) : person_with_hands(nullptr, hand);
    };
    // The eleventh frame is the first that acts, so it is the one that sends the stick.
    frames(*pose, person(c.front_back, c.left_right), 11);
    const platform::XusbReport shown = pads.x360_shown();
    const std::pair<int, int> left_stick(shown.sThumbLX, shown.sThumbLY), right_stick(shown.sThumbRX, shown.sThumbRY);
    EXPECT_EQ(left ? left_stick : right_stick, c.stick);
    EXPECT_EQ(left ? right_stick : left_stick, std::pair(0, 0)) << "the other hand's stick stays centred";
    const size_t sent = pads.x360_sent().size();
    // Three relaxed frames may add only one report. Sending the centre on each of them would make
    // the count grow by three.
    frames(*pose, person(0.05, -0.08), 3);  // both within 0.0875
    EXPECT_TRUE(pads.neutral());
    EXPECT_EQ(pads.x360_sent().size(), sent + 1) << "centred once";
    // The stick is moved out again so that closing the hand has something to undo. One frame is
    // enough, as the count is already past ten.
    frames(*pose, person(c.front_back, c.left_right), 1);
    run_frame(*pose, {person(0, 0, false)});  // the hand closes: the check turns false
    EXPECT_TRUE(pads.neutral());
    EXPECT_FALSE(pose->holds_input());
  }
}

// With no analog_name in the entry, the sideways lean drives the triggers. A lean of -0.16 is just
// outside the dead zone and already gives 68, while 0.14 is inside it and releases both triggers.
TEST_F(Wrist, TheTriggersFollowTheSidewaysLeanAndAreReleasedInTheDeadZone) {
  auto pose = make(R"({"hand": "left", "switch": "on", "mode": "default"})");
  auto left = [](double lr) { return person_with_hands(open_hand(Side::LEFT, false, 0, lr), nullptr); };
  frames(*pose, left(0.2), 11);
  EXPECT_EQ(pads.x360_shown().bLeftTrigger, 170);
  EXPECT_EQ(pads.x360_shown().bRightTrigger, 0);
  frames(*pose, left(-0.16), 1);
  EXPECT_EQ(pads.x360_shown().bLeftTrigger, 0);
  EXPECT_EQ(pads.x360_shown().bRightTrigger, 68);
  frames(*pose, left(0.14), 1);  // within 0.15
  EXPECT_TRUE(pads.neutral());
}

// Without the switch the check still turns true, but no controller is ever created. The second
// pose first sends a real value, so the count below starts from a stick that is not centred.
TEST_F(Wrist, WithoutTheSwitchOnOrWithALevelHandNothingIsSent) {
  auto off = make(R"({"hand": "right", "analog_name": "sticks"})");
  frames(*off, right(0.5, 0.5), 12);
  EXPECT_TRUE(off->is_active());
  EXPECT_FALSE(pads.x360->has_device());
  auto on = make(R"({"hand": "right", "analog_name": "sticks", "switch": "on"})");
  frames(*on, right(0.5, 0), 11);
  const size_t sent = pads.x360_sent().size();
  PointMap level;
  const HandPtr hand = open_hand(Side::RIGHT);
  for (const auto& [name, p] : *hand) {
    // The wrist is moved to within 1e-10 of the height 0.6 and by a whole unit in depth, and the
    // other points stay as they were.
    level.emplace_back(name, name == "wrist" ? Point(p[0], 0.6 + 1e-10, p[2] + 1) : p);
  }
  frames(*on, person_with_hands(nullptr, std::make_shared<Hand>(Side::RIGHT, level)), 1);
  EXPECT_TRUE(on->is_active());
  // An unchanged count means that neither a new value nor the centre was sent, so the stick keeps
  // what the frame before gave it even though the pose is active.
  EXPECT_EQ(pads.x360_sent().size(), sent) << "wrist and knuckle level: the frame is skipped";
}

TEST_F(Wrist, AHandThatNamesNoSideAndAMissingPadAreRefused) {
  try {
    make(R"({"hand": "up"})");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "The wrist joystick \"hand\" must be \"left\" or \"right\", not 'up'");
  }
  EXPECT_THROW(make(R"({"hand": ""})"), ValueError);
  // The pad is removed after the bad hands have been tried, and "left" is valid, so the KeyError
  // can only come from the missing controller.
  install_driver("x360_gamepad", nullptr);
  EXPECT_THROW(make(R"({"hand": "left"})"), KeyError);
}

}  // namespace
}  // namespace corvane
