// Body-point tracking: the entry and its settings, the box and its centring,
// the crossings of each mode, held input and the order of its output.

#include "data/poses/plugins/body_point_tracking_event.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/config.h"
#include "support/body_fixture.h"
#include "support/pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::body_point_tracking_event::BodyPointTrackingEvent;
using plugins::body_point_tracking_event::BPTrackingMode;
using Strings = std::vector<std::string>;

// Exercises the whole pose, from the JSON entry to the output on its private keyboard and mouse. A
// frame goes through activate(), which centres the box if that is due and judges the point, then
// through the action if the pose fired, then through tick(), which handles a lost point.
// Coordinates are pixels of a 640 x 480 frame, and the pose works with fractions of it: with the
// box centred at (0.5, 0.5) and reaching 0.1 each way, the inside runs from 256 to 384 across and
// from 192 to 288 down. Several tests centre the box by a first sighting before they begin.
const char* KEYS = R"("gaming_keys": {"right": "d", "left": "a", "up": "w", "down": "s"})";

// The right wrist at pixel (x, y) of the 640 x 480 frame.
PersonPtr wrist(double x, double y) { return person_with_body_point("right_wrist", cv::Point2d(x, y)); }
// A body that is seen but lacks the wrist, which is a different input from a frame with nobody in
// it.
PersonPtr elbow_only() { return person_with_body_point("right_elbow", cv::Point2d(320, 240)); }

// Builds poses from JSON and reads back what their private devices sent. The fixture keeps a list
// of the private devices, and the helpers look at the last entry: once a second pose is built,
// own_keyboard() and keys() speak of that one.
struct BodyPointTracking : PoseFixture {
  std::shared_ptr<BodyPointTrackingEvent> make(const std::string& json) {
    return BodyPointTrackingEvent::from_kwargs(parse_json(json));
  }
  // A pose on the right wrist whose box a first sighting at the centre has placed.
  std::shared_ptr<BodyPointTrackingEvent> centred(const char* mode, const char* gaming_keys = KEYS) {
    ::testing::internal::CaptureStdout();
    auto pose = make(std::string(R"({"landmark": "right_wrist", "show_arrows": true, "bp_tracking_mode": ")") +
                     mode + "\", " + gaming_keys + "}");
    // 320 / 640 and 240 / 480 are both 0.5. The wrist is then in the middle of its own box, so
    // this frame sends nothing; the centre it prints is captured to keep it out of the test's
    // output.
    run_frame(*pose, {wrist(320, 240)});
    ::testing::internal::GetCapturedStdout();
    return pose;
  }
  // Needs a pose to have been built, since back() on an empty list is undefined.
  RecordingKeyboard& own_keyboard() { return *own_keyboards.back(); }
  GameMouse& own_mouse() { return *own_mice.back(); }
  // What the private keyboard sent since the last call.
  Strings keys() {
    Strings entries = own_keyboard().log.entries();
    own_keyboard().log.clear();
    return entries;
  }
  // One frame with the wrist at (x, y); whether the pose fired.
  bool frame(BodyPointTrackingEvent& pose, double x, double y) {
    auto person = wrist(x, y);
    const bool fired = pose.activate(person);
    if (fired) pose.action(person, nullptr);
    // The same person goes to the check, the action and the tick, and the tick counts as a
    // sighting of the wrist, from which a later loss is measured.
    pose.tick({{0, person}}, clock.now, release_after_lost);
    return fired;
  }
};

// ---------------------------------------------------------------- the entry and its settings

TEST_F(BodyPointTracking, AnEntryBuildsItsBoxAtTheConfiguredCentreWithPrivateDrivers) {
  // Set before the pose is built, and different from the 0.5 of the other axis, so that a swap of
  // x and y would show.
  settings.store().set("bp_tracking/bp_box_centre_x_percentage", 0.4);
  // "file" and "reset_bp_box" do not refuse the entry, even with a number given for the latter.
  auto pose = make(R"({"landmark": "right_elbow", "gaming_keys": {}, "file": "x.py", "reset_bp_box": 5})");
  EXPECT_FALSE(pose->mode()) << "no mode: the box follows the point and nothing is sent";
  EXPECT_EQ(pose->landmark(), "right_elbow");
  EXPECT_EQ(pose->view_elements(), std::vector<ViewElementPtr>{pose->bp_view_element()});
  EXPECT_FALSE(pose->arrow_view_element());
  EXPECT_EQ(pose->bp_view_element()->bp_box_centre(), cv::Point2d(0.4, 0.5));
  EXPECT_EQ(pose->bp_view_element()->bp_box_size(), std::make_pair(0.1, 0.1));
  EXPECT_EQ(pose->bp_view_element()->box_colour, cv::Scalar(0, 255, 0));
  EXPECT_EQ(pose->settings().frame_width, 640);
  EXPECT_EQ(pose->settings().scaling_factor_y, 100);
  ASSERT_EQ(own_keyboards.size(), 1u);
  EXPECT_EQ(pose->keyboard(), own_keyboards[0]);
  EXPECT_NE(pose->keyboard(), keyboard) << "not the shared keyboard";
  EXPECT_EQ(pose->mouse(), own_mice.at(0));
  EXPECT_FALSE(pose->holds_input());

  // The mode's name is accepted in mixed case.
  auto arrows = make(R"({"show_arrows": true, "bp_tracking_mode": "Arrow_Keys_Press", "gaming_keys": {}})");
  EXPECT_EQ(arrows->mode(), BPTrackingMode::ARROW_KEYS_PRESS);
  EXPECT_EQ(arrows->view_elements(),
            (std::vector<ViewElementPtr>{arrows->bp_view_element(), arrows->arrow_view_element()}))
      << "the arrows lie over the box";
  EXPECT_FALSE(arrows->arrow_view_element()->center_point()) << "no centre before the first centring";
}

// The whole message is compared, so the key, the allowed range and the way the bad value is
// written are all fixed by these rows. The last row shows that "gaming_keys" is needed in the
// mouse mode too.
TEST_F(BodyPointTracking, BadEntriesAreRefusedNamingTheKey) {
  struct Case {
    const char* entry;
    const char* message;
  };
  const Case cases[] = {
      {R"({"bp_tracking_mode": "joystick", "gaming_keys": {}})",
       "The body-point tracking \"bp_tracking_mode\" must name a mode (ARROW_KEYS_HOLD, ARROW_KEYS_PRESS or "
       "MOUSE), not 'joystick'"},
      {R"({"bp_tracking_mode": 3, "gaming_keys": {}})",
       "The body-point tracking \"bp_tracking_mode\" must be a text naming a mode (ARROW_KEYS_HOLD, "
       "ARROW_KEYS_PRESS or MOUSE), not 3"},
      {R"({"landmark": 16, "gaming_keys": {}})", "The body-point tracking \"landmark\" must be a text, not 16"},
      {R"({"landmark": "right-wrist", "gaming_keys": {}})",
       "The body-point tracking \"landmark\" must name a body point (\"right_wrist\", \"left_elbow\", \"nose\" "
       "...), not 'right-wrist'"},
      {R"({"box_position": [0.5], "gaming_keys": {}})",
       "The body-point tracking \"box_position\" must be a pair [x, y] of fractions of the frame (each from -10 to "
       "10), not [0.5]"},
      {R"({"box_position": "centre", "gaming_keys": {}})",
       "The body-point tracking \"box_position\" must be a pair [x, y] of fractions of the frame (each from -10 to "
       "10), not 'centre'"},
      {R"({"box_position": [0.5, 1e300], "gaming_keys": {}})",
       "The body-point tracking \"box_position\" must be a pair [x, y] of fractions of the frame (each from -10 to "
       "10), not [0.5, 1e+300]"},
      {R"({"gaming_keys": {"up": "spce"}})",
       "The body-point tracking \"gaming_keys\" \"up\" names no key the keyboard can press: 'spce'"},
      {R"({"bp_tracking_mode": "mouse"})",
       "The body-point tracking needs \"gaming_keys\": an object from \"up\", \"down\", \"left\" and \"right\" to a "
       "key or an action"},
  };
  for (const Case& c : cases) {
    try {
      make(c.entry);
      ADD_FAILURE() << c.entry;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Builds one pose for each spoilt setting. A null value counts as missing, and true is refused
// although some languages would take it for 1. The message ends with the path of the configuration
// file.
TEST_F(BodyPointTracking, AMissingOrUnusableSettingRefusesTheEntryNamingIt) {
  const std::string file = " in the configuration file '" + config().path() + "'";
  struct Case {
    const char* key;
    Json value;
    std::string message;
  };
  const Case cases[] = {
      {"bp_tracking/scaling_factor_x", nullptr, "The setting \"bp_tracking/scaling_factor_x\" is missing"},
      {"bp_tracking/scaling_factor_y", "fast", "The setting \"bp_tracking/scaling_factor_y\" must be a number, not 'fast'"},
      {"bp_tracking/bp_box_percentage_size_x", nullptr,
       "The setting \"bp_tracking/bp_box_percentage_size_x\" is missing"},
      {"bp_tracking/bp_box_percentage_size_y", 2,
       "The setting \"bp_tracking/bp_box_percentage_size_y\" must be a number from 0 to 1, not 2"},
      {"bp_tracking/bp_box_centre_x_percentage", nullptr,
       "The setting \"bp_tracking/bp_box_centre_x_percentage\" is missing"},
      {"bp_tracking/bp_box_centre_y_percentage", true,
       "The setting \"bp_tracking/bp_box_centre_y_percentage\" must be a number from -10 to 10, not True"},
      {"camera/width", 0, "The setting \"camera/width\" must be a number greater than 0, not 0"},
      {"camera/height", nullptr, "The setting \"camera/height\" is missing"},
  };
  for (const Case& c : cases) {
    // Put back at the end of the round; otherwise the next case could fail over this key and not
    // over its own.
    const Json kept = config().get(c.key);
    settings.store().set(c.key, c.value);
    try {
      make(R"({"gaming_keys": {}})");
      ADD_FAILURE() << c.key;
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.message + file);
    }
    settings.store().set(c.key, kept);
  }
  // With all settings restored the same entry builds, so the failures above came from the settings
  // alone.
  EXPECT_TRUE(make(R"({"gaming_keys": {}})"));
}

// ---------------------------------------------------------------- the box

TEST_F(BodyPointTracking, TheFirstSightingCentresTheBoxPrintsItAndWritesTheCentre) {
  auto pose = make(std::string(R"({"landmark": "right_wrist", "show_arrows": true,
                                   "bp_tracking_mode": "ARROW_KEYS_HOLD", )") + KEYS + "}");
  run_frame(*pose, {elbow_only()});
  EXPECT_FALSE(pose->found_bp()) << "another body point";
  ::testing::internal::CaptureStdout();
  // 192 / 640 is 0.3 and 288 / 480 is 0.6. The box is centred before the point is judged, so the
  // first sighting cannot fire.
  EXPECT_FALSE(frame(*pose, 192, 288)) << "the box is centred on the point: inside";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "(0.3, 0.6)\n");
  EXPECT_TRUE(pose->found_bp());
  EXPECT_EQ(pose->bp_view_element()->bp_box_centre(), cv::Point2d(0.3, 0.6));
  EXPECT_EQ(pose->bp_view_element()->bp_point(), cv::Point2d(0.3, 0.6));
  EXPECT_EQ(pose->arrow_view_element()->center_point(), cv::Point2d(0.3, 0.6));
  // The new centre also reaches the configuration, where a pose built later reads its starting
  // centre.
  EXPECT_EQ(config().get("bp_tracking/bp_box_centre_x_percentage"), 0.3);
  EXPECT_EQ(config().get("bp_tracking/bp_box_centre_y_percentage"), 0.6);
  // A later sighting elsewhere moves nothing and prints nothing.
  ::testing::internal::CaptureStdout();
  // 400 / 640 is 0.625, well beyond the right edge at 0.4, so the pose fires while the box stays
  // where it is.
  EXPECT_TRUE(frame(*pose, 400, 288));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pose->bp_view_element()->bp_box_centre(), cv::Point2d(0.3, 0.6));
  pose->release_held();
}

TEST_F(BodyPointTracking, AFixedPositionCentresEveryTimeThereAndTheFirstFrameIsJudged) {
  ::testing::internal::CaptureStdout();
  auto pose = make(std::string(R"({"landmark": "right_wrist", "box_position": [0.5, 0.5],
                                   "bp_tracking_mode": "ARROW_KEYS_HOLD", )") + KEYS + "}");
  // With a fixed position the wrist does not decide the centre, so even the very first frame can
  // fire. The box spans 0.4 to 0.6: 0.3 is beyond the left edge, while 0.6 down is exactly on the
  // border and counts as inside.
  EXPECT_TRUE(frame(*pose, 192, 288)) << "(0.3, 0.6) lies outside the box at (0.5, 0.5)";
  EXPECT_EQ(keys(), Strings{"down a"}) << "y = 0.6 lies on the bottom edge";
  // A reset puts the box back at the fixed position, so the wrist is still outside and the frame
  // fires again. The flag is cleared nevertheless, and no centre is printed.
  flags->set("reset_bp_box", true);
  EXPECT_TRUE(frame(*pose, 192, 288));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(pose->bp_view_element()->bp_box_centre(), cv::Point2d(0.5, 0.5));
  EXPECT_FALSE(flags->is_set("reset_bp_box"));
  pose->release_held();
}

// The flag is used up only by a frame that has the point. Clearing it earlier would lose the
// request, as there is nothing to centre on yet.
TEST_F(BodyPointTracking, AResetRaisedWhileThePointIsAwayWaitsForIt) {
  auto pose = centred("ARROW_KEYS_HOLD");
  flags->set("reset_bp_box", true);
  run_frame(*pose, {elbow_only()});
  run_frame(*pose, {});
  EXPECT_TRUE(flags->is_set("reset_bp_box")) << "nothing happens without the point";
  EXPECT_EQ(pose->box().cx, 0.5);
  ::testing::internal::CaptureStdout();
  // 448 / 640 is 0.7, which was outside the old box. The reset comes before the judgement, so the
  // frame does not fire and no key goes down.
  EXPECT_FALSE(frame(*pose, 448, 240)) << "re-centred on the point: inside";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "(0.7, 0.5)\n");
  EXPECT_FALSE(flags->is_set("reset_bp_box"));
  EXPECT_EQ(pose->box().cx, 0.7);
  EXPECT_EQ(keys(), Strings{});
}

TEST_F(BodyPointTracking, WithoutLandmarkOrModeNothingIsSent) {
  auto blind = make(std::string(R"({"bp_tracking_mode": "ARROW_KEYS_HOLD", )") + KEYS + "}");
  // 600 / 640 is about 0.94 and would be outside, but without a landmark there is no point to
  // judge or to centre on.
  for (double x : {320.0, 600.0}) EXPECT_FALSE(frame(*blind, x, 240));
  EXPECT_EQ(blind->bp_view_element()->bp_box_centre(), cv::Point2d(0.5, 0.5));
  EXPECT_FALSE(blind->found_bp());

  ::testing::internal::CaptureStdout();
  auto idle = make(std::string(R"({"landmark": "right_wrist", )") + KEYS + "}");
  frame(*idle, 320, 240);
  // The point is still tracked and judged without a mode; only the output is missing.
  EXPECT_TRUE(frame(*idle, 600, 100)) << "outside: check is true, the action does nothing";
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(idle->bp_view_element()->bp_point(), cv::Point2d(600.0 / 640, 100.0 / 480));
  // Index 1 is the second pose built in this test; the first one has index 0.
  EXPECT_EQ(own_keyboards[1]->log.entries(), Strings{});
  EXPECT_EQ(own_mice[1]->log.entries(), Strings{});
  EXPECT_FALSE(idle->holds_input());
}

// ---------------------------------------------------------------- crossings

// A frame's wrist, whether the pose fired, and what the private keyboard sent.
struct Step {
  double x, y;
  bool fired;
  Strings sent;
};

// Plays the steps in order on one pose, so each builds on the sides left in action by the ones
// before. Since keys() empties the log, a step lists just what it added.
void run_steps(BodyPointTracking& t, BodyPointTrackingEvent& pose, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(t.frame(pose, steps[i].x, steps[i].y), steps[i].fired);
    EXPECT_EQ(t.keys(), steps[i].sent);
  }
}

TEST_F(BodyPointTracking, HoldModeHoldsEachSideTheWristIsBeyond) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // As fractions, 400 is 0.625, 384 is 0.6, 416 is 0.65 and 352 is 0.55 across; 168 is 0.35 and
  // 144 is 0.3 down. In the side switch, the move to (320, 144) ends right and begins up in one
  // frame, with the release sent first. In the last case the pose does not fire, so no action
  // runs, and the release comes from the check itself.
  const Case cases[] = {
      {"leaving right holds once", {{400, 240, true, {"down d"}}, {400, 240, true, {}}, {410, 250, true, {}}}},
      {"exactly on the right edge is inside", {{384, 240, false, {}}}},
      {"a corner: right, then up", {{416, 168, true, {"down d", "down w"}}}},
      {"a side switch outside the box", {{416, 240, true, {"down d"}}, {320, 144, true, {"up d", "down w"}}}},
      {"back across the side while outside", {{416, 168, true, {"down d", "down w"}}, {352, 168, true, {"up d"}}}},
      {"a return inside: check lets go", {{416, 240, true, {"down d"}}, {352, 240, false, {"up d"}},
                                          {352, 240, false, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pose = centred("ARROW_KEYS_HOLD");
    run_steps(*this, *pose, c.steps);
    // The arrow has to agree with the direction's state after each case, whether the wrist ended
    // inside or beyond.
    EXPECT_EQ(pose->arrow_view_element()->held("right"), pose->directions().in_action("right"));
    pose->release_held();
  }
}

// Staying beyond the edge sends nothing more, and a return re-arms the side, so the last step
// presses again. The "up d" on the return comes on top of the one that ended the press.
TEST_F(BodyPointTracking, PressModePressesOncePerCrossingAndSendsAnUpOnReturn) {
  auto pose = centred("ARROW_KEYS_PRESS");
  run_steps(*this, *pose,
            {{416, 240, true, {"down d", "wait 0.1", "up d"}},
             {430, 240, true, {}},
             {352, 240, false, {"up d"}},
             {416, 240, true, {"down d", "wait 0.1", "up d"}}});
  EXPECT_EQ(pose->arrow_view_element()->trigger_count("right"), 15);
  EXPECT_FALSE(pose->arrow_view_element()->held("right"));
  pose->release_held();
}

TEST_F(BodyPointTracking, MouseModeStepsByTheOffsetFromTheCentre) {
  auto pose = centred("MOUSE");
  struct Case {
    double x, y;
    Strings moves;
  };
  // The step is the offset from the centre times the gain of 100: 480 / 640 - 0.5 is 0.25 and
  // gives 25, and 120 / 480 - 0.5 is -0.25 and gives -25, negative being up. At 352 the point is
  // inside the box and the mouse stays still.
  const Case cases[] = {{480, 240, {"move 25.0 0.0"}}, {352, 240, {}}, {320, 120, {"move 0.0 -25.0"}}};
  for (const Case& c : cases) {
    frame(*pose, c.x, c.y);
    EXPECT_EQ(own_mouse().log.entries(), c.moves) << c.x << " " << c.y;
    own_mouse().log.clear();
  }
  EXPECT_FALSE(pose->holds_input());
  EXPECT_EQ(mouse->log.entries(), Strings{}) << "the shared mouse stays still";
}

TEST_F(BodyPointTracking, EachAxisKeepsItsOwnHalfSizeAndGain) {
  // Half sizes 0.1 across and 0.2 down, gains 100 and 50: the box runs from
  // 0.4 to 0.6 across and 0.3 to 0.7 down, so a swap of any pair shows.
  settings.store().set("bp_tracking/bp_box_percentage_size_y", 0.2);
  settings.store().set("bp_tracking/scaling_factor_y", 50);
  struct Case {
    const char* what;
    double x, y;
    bool fired;
    Strings keys;  // hold mode
    Strings moves;  // mouse mode
  };
  // The third row separates the two modes: 0.125 down is inside the half size of 0.2, so no key
  // goes down for it, yet the mouse step includes it as 0.125 * 50 = 6.25, because one axis beyond
  // the box is enough to move by both offsets.
  const Case cases[] = {
      {"0.125 right: beyond 0.1", 400, 240, true, {"down d"}, {"move 12.5 0.0"}},
      {"0.125 down: within 0.2", 320, 300, false, {}, {}},
      {"0.125 right and down: only right", 400, 300, true, {"down d"}, {"move 12.5 6.25"}},
      {"0.25 right and down: both", 480, 360, true, {"down d", "down s"}, {"move 25.0 12.5"}},
      {"0.25 up: beyond 0.2", 320, 120, true, {"down w"}, {"move 0.0 -12.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto hold = centred("ARROW_KEYS_HOLD");
    EXPECT_EQ(frame(*hold, c.x, c.y), c.fired);
    // Has to be read before the mouse pose is built, since keys() looks at the keyboard of the
    // newest pose.
    EXPECT_EQ(keys(), c.keys);
    hold->release_held();
    auto mouse = centred("MOUSE");
    frame(*mouse, c.x, c.y);
    EXPECT_EQ(own_mouse().log.entries(), c.moves);
  }
}

// ---------------------------------------------------------------- held input

TEST_F(BodyPointTracking, APointLostForTheGraceLetsGoAndAShorterLossDoesNot) {
  for (const char* mode : {"ARROW_KEYS_HOLD", "ARROW_KEYS_PRESS"}) {
    SCOPED_TRACE(mode);
    // One side is bound to a mouse button and the other to a key, so a release has to reach both
    // private devices.
    auto pose = centred(mode, R"("gaming_keys": {"right": "left click", "up": "w"})");
    keys();
    frame(*pose, 416, 168);
    // True in the press mode as well, where the press has already ended: a side in action counts
    // as held.
    ASSERT_TRUE(pose->holds_input());
    // Lost twice for less than the grace: once with the body seen without the wrist, once with nobody.
    clock.advance(0.1);
    run_frame(*pose, {elbow_only()});
    clock.advance(0.9);
    run_frame(*pose, {});
    // The wrist was last seen 1.0 s ago, by way of one frame with a body and one without.
    EXPECT_TRUE(pose->holds_input()) << "a loss as long as the grace changes nothing";
    // This sighting restarts the count. The two empty frames after it reach 1.0 s and let nothing
    // go, and the third reaches 1.5 s and does.
    frame(*pose, 416, 168);
    clock.advance(0.5);
    run_frame(*pose, {});
    clock.advance(0.5);
    run_frame(*pose, {});
    EXPECT_TRUE(pose->holds_input()) << "the loss counts afresh after the wrist was seen";
    clock.advance(0.5);
    run_frame(*pose, {});
    EXPECT_FALSE(pose->holds_input());
    EXPECT_FALSE(anything_down());
    EXPECT_FALSE(pose->arrow_view_element()->held("up"));
    // Seen again beyond the same sides: acts afresh.
    frame(*pose, 416, 168);
    EXPECT_TRUE(pose->directions().in_action("up"));
    pose->release_held();
    EXPECT_FALSE(anything_down());
  }
}

// The private devices are out of reach of the release that serves the shared ones, so the pose has
// to let go itself. The test goes through the calls one after another: the global release and
// deactivate() leave the key down, while release_held() and the destruction of the pose lift it.
TEST_F(BodyPointTracking, TheReleaseHookAndTheEndOfThePoseLetGoOfThePrivateKeyboard) {
  auto pose = centred("ARROW_KEYS_HOLD");
  frame(*pose, 416, 240);
  EXPECT_EQ(own_keyboard().held(), std::set<Key>{}) << "held by a press of its own, not in the keyboard's record";
  release_held_input();  // what a swap does for the shared drivers
  EXPECT_TRUE(anything_down()) << "the global release cannot reach the private keyboard";
  pose->deactivate();
  EXPECT_TRUE(anything_down()) << "a falling edge is no release";
  pose->release_held();
  EXPECT_FALSE(anything_down());
  EXPECT_FALSE(pose->arrow_view_element()->held("right"));

  frame(*pose, 416, 240);
  ASSERT_TRUE(anything_down());
  // The fixture's list still holds the keyboard, so its state can be read after the pose is gone.
  pose.reset();  // a pose dropped while holding lets go
  EXPECT_FALSE(anything_down());
}

// ---------------------------------------------------------------- order of output

TEST_F(BodyPointTracking, ACheckReleaseWaitsBehindTheQueuedTriggerWhichKeepsItsOwnBox) {
  auto pose = centred("ARROW_KEYS_HOLD");
  BlockedPool blocked;
  auto out = wrist(416, 240);
  ASSERT_TRUE(pose->activate(out));
  pose->submit_action(blocked.pool, out, nullptr);
  // Before that trigger runs, the box moves onto the wrist, and the check lets go.
  flags->set("reset_bp_box", true);
  ::testing::internal::CaptureStdout();
  // The reset moves the box onto the wrist within this check, so the same position that fired
  // before is now inside and the release is queued.
  EXPECT_FALSE(pose->activate(wrist(416, 240)));
  ::testing::internal::GetCapturedStdout();
  blocked.drain();
  EXPECT_EQ(keys(), (Strings{"down d", "up d"}))
      << "the trigger judged against the box of its frame, and the release after it";
  EXPECT_FALSE(pose->holds_input());
}

TEST_F(BodyPointTracking, FramesInAndOutOfTheBoxOnTheRealPoolLeaveNothingDown) {
  for (const char* mode : {"ARROW_KEYS_HOLD", "ARROW_KEYS_PRESS"}) {
    SCOPED_TRACE(mode);
    auto pose = centred(mode);
    // A fixed seed gives the same positions in each run; how the threads interleave still varies.
    std::mt19937 random(17);
    // The ranges are 0.25 to 0.75 of the frame on both axes, around a box from 0.4 to 0.6, so the
    // frames fall inside, beyond one side and beyond a corner.
    std::uniform_real_distribution<double> x(160, 480), y(120, 360);
    {
      ThreadPool pool(5);
      for (int i = 0; i < 2000; ++i) {
        auto person = wrist(x(random), y(random));
        if (pose->activate(person)) pose->submit_action(pool, person, nullptr);
      }
      // The run has to end inside the box, since it is this check that asks for the release of
      // whatever is still in action.
      auto inside = wrist(320, 240);
      EXPECT_FALSE(pose->activate(inside));
      // The pool is shut down before the state is examined, so no worker is still sending while
      // the log is read.
      pool.shutdown();
    }
    EXPECT_FALSE(pose->holds_input());
    // Worked out from the recorded downs and ups, as the keyboard's own record does not list what
    // the pose holds.
    EXPECT_EQ(left_down(own_keyboard().log), std::set<std::string>{});
    for (const char* d : {"up", "down", "left", "right"}) EXPECT_FALSE(pose->arrow_view_element()->held(d)) << d;
  }
}

}  // namespace
}  // namespace corvane
