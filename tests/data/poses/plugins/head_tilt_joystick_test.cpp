// Head-tilt joystick: the roll angle, both responses, the sticks and keys it
// drives, what it lets go of when the head comes back or the icons go, and
// the entries it refuses.

#include "data/poses/plugins/head_tilt_joystick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "lib/common/errors.h"
#include "support/game_fixture.h"
#include "support/scoped_cwd.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::head_tilt_joystick::HeadTilt;
using Strings = std::vector<std::string>;

// Feeds head rolls in degrees to the joystick pose and reads back what reached the recorded pads
// or the keyboard log. The working directory is set before a test builds a pose.
struct TiltJoystick : GameFixture {
  ScopedCwd cwd{source_dir()};  // the arrow icons

  std::shared_ptr<HeadTilt> make(const char* entry) { return HeadTilt::from_kwargs(parse_json(entry)); }
  // The left stick's x on the Xbox 360 pad as a fraction.
  double left_x() { return pads.x360_shown().sThumbLX / 32767.0; }
  double right_x() { return pads.x360_shown().sThumbRX / 32767.0; }
};

TEST_F(TiltJoystick, TheRollIsMeasuredOnTheOuterEyeCorners) {
  struct Case {
    cv::Point2d left_eye_left, right_eye_right;
    double angle;
  };
  // The angle comes from the line between the two corners, with y growing downwards. In the second
  // case dx = 0.6 - 0.4 = 0.2 and dy = 0.52 - 0.48 = 0.04, and atan(0.04 / 0.2) = 11.3099 degrees.
  // With the corners swapped dx is negative, which gives 180 and not 0.
  const Case cases[] = {
      {{0.6, 0.5}, {0.4, 0.5}, 0},
      {{0.6, 0.52}, {0.4, 0.48}, 11.3099},
      {{0.6, 0.48}, {0.4, 0.52}, -11.3099},
      {{0.4, 0.5}, {0.6, 0.5}, 180},  // corners on swapped sides
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(HeadTilt::_calculate_angle(*person_with_eye_corners(c.left_eye_left, c.right_eye_right)->head()),
                c.angle, 1e-4);
  }
}

TEST_F(TiltJoystick, TheLinearAndTheTanhResponse) {
  auto linear = make(R"({"gamepad": "x360"})");
  auto doubled = make(R"({"gamepad": "x360", "sensitivity": 2})");
  auto tanh = make(R"({"gamepad": "x360", "linear": false})");
  // The linear response is angle * sensitivity / 30, limited to -1 and 1: 15 gives 0.5, 45 gives
  // 1, and 10 at sensitivity 2 gives 20 / 30 = 0.6667. It knows no dead zone, so 5 still gives 5 /
  // 30.
  const std::pair<double, double> linear_cases[] = {{15, 0.5}, {45, 1.0}, {-45, -1.0}, {5, 5.0 / 30}, {180, 1.0}};
  for (const auto& [angle, x] : linear_cases) EXPECT_NEAR(linear->x_linear(angle), x, 1e-12) << angle;
  EXPECT_NEAR(doubled->x_linear(10), 0.6667, 1e-4);
  // The values follow tanh((|angle| - 5) / 10) with the sign of the angle: 10 gives tanh(0.5) =
  // 0.4621 and -20 gives -tanh(1.5) = -0.9051. From 35 on the result stays at tanh(3) = 0.99505,
  // and 4 lies in the dead zone and gives 0.
  const std::pair<double, double> tanh_cases[] = {{10, 0.4621}, {-20, -0.9051}, {35, 0.99505}, {90, 0.99505}, {4, 0}};
  for (const auto& [angle, x] : tanh_cases) EXPECT_NEAR(tanh->x_sigmoid(angle), x, 1e-4) << angle;
}

TEST_F(TiltJoystick, BeyondTheDeadZoneTheStickFollowsAndBackInsideItIsCentredOnce) {
  auto pose = make(R"({"gamepad": "x360_gamepad"})");
  run_frame(*pose, {person_with_roll(3)});
  // The pad has no device until something is sent, so this also shows that a head held upright
  // does not create one.
  EXPECT_FALSE(pads.x360->has_device()) << "inside the dead zone nothing is sent";
  run_frame(*pose, {person_with_roll(15)});
  EXPECT_NEAR(left_x(), 0.5, 1e-4);
  run_frame(*pose, {person_with_roll(-6)});
  EXPECT_NEAR(left_x(), -0.2, 1e-4) << "both directions drive the left stick by default";
  // Taken while the stick is still deflected, so the three frames that follow may add one report,
  // the centring, and no repeats of it.
  const size_t sent = pads.x360_sent().size();
  for (double roll : {5.0, 2.0, -4.0}) run_frame(*pose, {person_with_roll(roll)});  // exactly 5 is inside
  EXPECT_TRUE(pads.neutral()) << "back in the dead zone the stick is centred";
  EXPECT_EQ(pads.x360_sent().size(), sent + 1) << "once";
  EXPECT_FALSE(pose->holds_input());
}

TEST_F(TiltJoystick, TwoSticksMoveOnlyOnTheirOwnSide) {
  // Sensitivity 0 makes x = 0 at a roll of 20, while dead zone 0 keeps the pose triggered, so the
  // action runs with an x that belongs to neither side.
  auto pose = make(R"({"right_key": "right_joystick", "deadzone": 0, "sensitivity": 0})");
  run_frame(*pose, {person_with_roll(20)});
  EXPECT_EQ(pads.ds4_sent().size(), 3u) << "x = 0 sets both sticks when the keys select two";
  auto moved = make(R"({"right_key": "right_joystick"})");
  run_frame(*moved, {person_with_roll(-18)});  // x = -0.6
  run_frame(*moved, {person_with_roll(18)});
  // x = -0.6 moves the stick 0.6 * 127 = 76.2, cut to 76, away from its centre at 128. It is read
  // after the opposite tilt to show that the right stick's move did not touch it.
  EXPECT_EQ(pads.ds4_shown().bThumbLX, 128 - 76) << "a positive x leaves the left stick where the negative one put it";
  EXPECT_EQ(pads.ds4_shown().bThumbRX, 128 + 76);
  run_frame(*moved, {person_with_roll(0)});
  EXPECT_TRUE(pads.neutral()) << "both sticks centred";
}

TEST_F(TiltJoystick, TheTriggerZoneIsDecidedByTheCheckWhetherOrNotTheIconsAreDrawn) {
  // Icons off from the start: the element is never drawn, and the pose still drives.
  auto hidden = make(R"({"gamepad": "x360", "icons": false})");
  run_frame(*hidden, {person_with_roll(15)});
  EXPECT_FALSE(hidden->element()->visible);
  EXPECT_NEAR(left_x(), 0.5, 1e-4);
  // Icons switched off mid-tilt: back in the dead zone the stick is still centred.
  auto shown = make(R"({"gamepad": "x360"})");
  run_frame(*shown, {person_with_roll(15)});
  // The flag goes off while the stick is deflected. If centring hung on the icon being drawn, the
  // stick would stay at 0.5.
  flags->set(HeadTilt::FLAG, false);
  run_frame(*shown, {person_with_roll(0)});
  EXPECT_TRUE(pads.neutral());
  run_frame(*shown, {person_with_roll(0)});
  EXPECT_TRUE(pads.neutral());
}

TEST_F(TiltJoystick, KeysAreHeldFromThreeQuartersAndTappedBelow) {
  auto pose = make(R"({"gamepad": "keyboard", "left_key": "left", "right_key": "right"})");
  // Clears the log first, so the result holds just what these frames caused. The pose lives on
  // between calls, and with it the held key and the count of frames.
  auto frames = [&](double roll, int count) {
    keyboard->log.clear();
    for (int i = 0; i < count; ++i) run_frame(*pose, {person_with_roll(roll)});
    return keyboard->log.entries();
  };
  EXPECT_EQ(frames(24, 2), (Strings{"down right", "down right"})) << "x = 0.8: a key-down on every action";
  EXPECT_EQ(pose->key_held(), "right");
  // x changes from 0.8 to -0.8. The old key goes up before the new one goes down, so the two
  // directions are never held together.
  EXPECT_EQ(frames(-24, 1), (Strings{"up right", "down left"}));
  // x = 0.52: the held key goes up; taps come every int(30 (1 - 0.52 / 0.75)) + 1 = 10th frame.
  EXPECT_EQ(frames(15.6, 1), Strings{"up left"}) << "frame 4";
  std::vector<long long> tapped;
  // The index continues the pose's own count: two, one and one frames have run before. The taps at
  // 10 and 20 therefore fall on multiples of ten in that count, not ten frames after the tilt
  // began.
  for (long long frame = 5; frame <= 25; ++frame) {
    const Strings log = frames(15.6, 1);
    if (!log.empty()) tapped.push_back(frame);
    if (!log.empty()) EXPECT_EQ(log, (Strings{"down right", "wait 0.1", "up right"}));
  }
  EXPECT_EQ(tapped, (std::vector<long long>{10, 20}));
  // Thirty frames are three times the tapping interval, so a tap that ignored the dead zone would
  // show up.
  EXPECT_EQ(frames(2, 30), Strings{}) << "in the dead zone nothing is tapped";
  EXPECT_TRUE(keyboard->held().empty());
  frames(-30, 1);
  EXPECT_EQ(frames(0, 1), Strings{"up left"}) << "a held key goes up when the head comes back";
}

TEST_F(TiltJoystick, AKeyHeldGoesUpWhenTheFaceIsLostAndThroughTheReleaseHook) {
  struct Case {
    const char* how;
    std::function<void(HeadTilt&)> let_go;
  };
  // The first case leaves the frame empty for 0.1 + 1.05 = 1.15 s in two steps; the second calls
  // the hook directly with no time passing. Both must end in the same state.
  const Case cases[] = {
      {"nobody in the frame for longer than the grace",
       [&](HeadTilt& pose) {
         for (double t : {0.1, 1.05}) {
           clock.advance(t);
           run_frame(pose, {});
         }
       }},
      {"the release hook, as a mode swap and the shutdown ask", [](HeadTilt& pose) { pose.release_held(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // The log is shared by the cases, so it is emptied before the keys still down are worked out
    // from it.
    keyboard->log.clear();
    auto pose = make(R"({"gamepad": "keyboard", "left_key": "left", "right_key": "right"})");
    run_frame(*pose, {person_with_roll(-24)});  // x = -0.8: held
    ASSERT_EQ(left_down(keyboard->log), std::set<std::string>{"left"});
    ASSERT_TRUE(pose->holds_input());
    c.let_go(*pose);
    EXPECT_EQ(left_down(keyboard->log), std::set<std::string>{});
    EXPECT_FALSE(pose->holds_input());
    EXPECT_EQ(pose->key_held(), std::nullopt);
  }
}

TEST_F(TiltJoystick, AKeyModeMustNameItsKeysAndOtherBadEntriesAreRefused) {
  // The first entry names no keys, and the message shows the default, 'left_joystick', which is no
  // key. The second has a valid left key, so the right one is reported.
  expect_refusals([this](const char* entry) { make(entry); }, {
      {R"({"gamepad": "keyboard"})",
       "The head-tilt joystick \"left_key\" must name a key (one character, or a key name such as \"left\" or "
       "\"space\"), not 'left_joystick'"},
      {R"({"gamepad": "keyboard", "left_key": "a", "right_key": "right_joystick"})",
       "The head-tilt joystick \"right_key\" must name a key (one character, or a key name such as \"left\" or "
       "\"space\"), not 'right_joystick'"},
      {R"({"left_skin": "../../secret.png"})",
       "The head-tilt joystick \"left_skin\" must be a picture below data/assets: Invalid asset path "
       "'../../secret.png': '..' is not allowed"},
      {R"({"right_skin": "/usr/share/x.png"})",
       "The head-tilt joystick \"right_skin\" must be a picture below data/assets: Invalid asset path "
       "'/usr/share/x.png': absolute paths are not allowed"},
      {R"({"sensitivity": "high"})", "The head-tilt joystick \"sensitivity\" must be a number, not 'high'"},
      {R"({"deadzone": -1})", "The head-tilt joystick \"deadzone\" must be at least 0, not -1"},
      {R"({"gamepad": 360})", "The head-tilt joystick \"gamepad\" must be a text, not 360"},
  });
  // With no gamepad named, the entry falls back to ds4_gamepad, so taking that driver away makes
  // even an empty entry fail.
  install_driver("ds4_gamepad", nullptr);
  try {
    make("{}");
    FAIL();
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "The driver 'ds4_gamepad' is not available on this system");
  }
}

TEST_F(TiltJoystick, BuildingSetsTheIconFlagAndTheFlagShowsTheElement) {
  auto pose = make(R"({"icons": false, "flag": "my_icons"})");
  // The fallback passed to is_set() is true, so false can only come from a flag that building the
  // pose has really set.
  EXPECT_FALSE(flags->is_set("my_icons", true));
  run_frame(*pose, {person_with_roll(10)});
  EXPECT_FALSE(pose->element()->visible);
  // The flag is changed from outside after the pose was built, and the next frame picks it up
  // without a rebuild.
  flags->set("my_icons", true);
  run_frame(*pose, {person_with_roll(10)});
  EXPECT_TRUE(pose->element()->visible);
  EXPECT_NEAR(pose->element()->tilt_angle(), 10, 1e-9);
}

}  // namespace
}  // namespace corvane
