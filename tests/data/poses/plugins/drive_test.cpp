// Hand steering: the wheel's angle and steering value, both outputs for the
// same turns, timed key presses on a fake clock, letting go, and the mode
// entries it refuses.

#include "data/poses/plugins/drive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>

#include "lib/common/errors.h"
#include "support/game_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::drive::GamepadController;
using plugins::drive::HandDrive;
using plugins::drive::KeyboardController;
using Strings = std::vector<std::string>;

// A person whose two middle knuckles lie 0.4 apart about (0.5, 0.5), the left
// one `degrees` clockwise (higher) from level, as the user turns the wheel right.
PersonPtr wheel_turned(double degrees) {
  // Image y grows downward, so subtracting the sine lifts the left knuckle while the right one
  // sinks by the same amount. At 90 degrees the left lies at (0.5, 0.3) and the right at (0.5,
  // 0.7).
  const double rad = degrees * CV_PI / 180.0;
  // The wrist sits a fixed 0.1 below its knuckle at whatever turn, so at 0 degrees the wrists are
  // level too, at (0.3, 0.6) and (0.7, 0.6). The landmark test relies on those positions.
  auto hand = [](Side side, double x, double y) {
    PointMap p = {{"wrist", {x, y + 0.1, 0}}, {"middle_base", {x, y, 0}}};
    return std::make_shared<Hand>(side, p);
  };
  return person_with_hands(hand(Side::LEFT, 0.5 - 0.2 * std::cos(rad), 0.5 - 0.2 * std::sin(rad)),
                           hand(Side::RIGHT, 0.5 + 0.2 * std::cos(rad), 0.5 + 0.2 * std::sin(rad)));
}

// The log with every wait's length left out (lengths from measured angles
// carry rounding of their own).
Strings without_waits(Strings log) {
  // Only entries that begin with "wait " are shortened; key entries such as "down d" stay whole,
  // so the order of presses is still compared exactly.
  for (std::string& entry : log)
    if (entry.rfind("wait ", 0) == 0) entry = "wait";
  return log;
}

struct Drive : GameFixture {
  std::shared_ptr<HandDrive> make(const char* entry) { return HandDrive::from_kwargs(parse_json(entry)); }
  // A keyboard pose on the fake clock, built `age` seconds before the clock's time.
  std::shared_ptr<HandDrive> keyboard_pose(double age = 10) {
    // The controller takes its build time as the end of every key's last press. Stepping the clock
    // back for the build and forward again makes those presses `age` seconds old, so with the
    // default 10 a first timed press of 0.4 s is not held back.
    clock.advance(-age);
    auto controller = std::make_shared<KeyboardController>(keyboard, 0.2, clock.clock());
    clock.advance(age);
    // The settings are filled in directly because a JSON entry could not carry the fake clock.
    return std::make_shared<HandDrive>(HandDrive::Settings{HandDrive::get_landmark_func(nullptr, "left"),
                                                           HandDrive::get_landmark_func(nullptr, "right"),
                                                           controller});
  }
};

TEST_F(Drive, TheWheelAngleAndSteeringValueFollowTheTurn) {
  struct Case {
    double turn;   // degrees clockwise, as the user sees it
    double angle;  // the wheel's
    double slope;
  };
  // The wheel's angle is 270 plus the turn, modulo 360, and the slope is (angle - 270) / 60
  // clamped to [-1, 1]. A turn of 24 gives 294 and 24 / 60 = 0.4; 75 gives 1.25, clamped to 1; 120
  // wraps to 30, and -240 / 60 = -4 is clamped to -1.
  const Case cases[] = {
      {0, 270, 0}, {24, 294, 0.4}, {-45, 225, -0.75}, {60, 330, 1}, {75, 345, 1}, {-80, 190, -1},
      {90, 0, -1},  // a quarter turn right wraps to 0: full left, as the wheel angle says
      {120, 30, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turn);
    auto pose = make("{}");
    ASSERT_TRUE(pose->check(wheel_turned(c.turn)));
    EXPECT_NEAR(pose->wheel()->angle(), c.angle, 1e-9);
    EXPECT_NEAR(pose->slope(), c.slope, 1e-9);
  }
  // Two points on one spot have no direction, yet they still give an angle: 90, which the slope
  // formula turns into -180 / 60 = -3, clamped to full left.
  EXPECT_EQ(HandDrive::calculate_angle({0.5, 0.5, 0}, {0.5, 0.5, 0}), 90) << "identical points";
  EXPECT_EQ(HandDrive::slope_of(90), -1);
}

TEST_F(Drive, BothOutputsForTheSameSteeringValues) {
  struct Case {
    double slope;
    Strings keys;  // what one keyboard action does, the last timed press long ago
    std::int16_t stick_x;
    std::uint8_t trigger;
  };
  // The stick is the slope times 32767, rounded: 0.4 gives 13106.8, so 13107, and 0.5 gives
  // 16383.5, so 16384. The trigger is 115 up to a slope of 0.5 and 51 beyond it on either side. On
  // the keyboard, a slope outside the straight band presses "d" or "a" for as many seconds as its
  // absolute value.
  const Case cases[] = {
      {0, {"down w"}, 0, 115},
      {0.2, {"down w"}, 6553, 115},  // the boundary belongs to the straight band
      {0.21, {"down d", "wait 0.21", "up d"}, 6881, 115},
      {0.4, {"down d", "wait 0.4", "up d"}, 13107, 115},
      {0.5, {"down d", "wait 0.5", "up d"}, 16384, 115},  // halves to even
      {0.51, {"down d", "wait 0.51", "up d"}, 16711, 51},
      {-0.75, {"down a", "wait 0.75", "up a"}, -24575, 51},
      {-1, {"down a", "wait 1.0", "up a"}, -32767, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slope);
    keyboard->log.clear();
    // A new controller for each case keeps one case's held "w" or press times out of the next. The
    // 10 s step comes after the build, since the build time counts as the last press.
    KeyboardController keys(keyboard, 0.2, clock.clock());
    clock.advance(10);
    keys.action(c.slope);
    keys.release();
    Strings log = keyboard->log.entries();
    // Only the straight cases leave "w" down for the release to lift. A timed press has already
    // ended with its own "up", so a release that sent anything more there would fail the
    // comparison.
    if (log.back() == "up w") log.pop_back();  // the release
    EXPECT_EQ(log, c.keys);

    GamepadController pad(pads.x360);
    pad.action(c.slope);
    const platform::XusbReport shown = pads.x360_shown();
    EXPECT_EQ(shown.sThumbLX, c.stick_x);
    EXPECT_EQ(shown.sThumbLY, 0);
    EXPECT_EQ(shown.bRightTrigger, c.trigger);
    // The pad is shared by all the cases, so each must leave it centred for the next.
    pad.release();
    EXPECT_TRUE(pads.neutral());
  }
}

TEST_F(Drive, ASteeringKeyIsPressedAgainOnlyOnceItsPressHasBeenUpThatLong) {
  // Every key's last press "ended" now; the keyboard's waits move the clock on.
  const double loaded = clock.now.load();
  // The steps are quarters and halves of a second, which binary floating point holds exactly, so
  // the "exactly 0.5 s" checks test the strict comparison and not rounding. The first press comes
  // 0.75 s after the load and its wait ends at 1.25 s.
  KeyboardController keys(keyboard, 0.2, clock.clock());
  auto press = [&](double advance) {
    clock.advance(advance);
    keyboard->log.clear();
    keys.hold_key("d", 0.5);
    return keyboard->log.entries();
  };
  const Strings none = {}, pressed = {"down d", "wait 0.5", "up d"};
  EXPECT_EQ(press(0.25), none) << "0.25 s since the load";
  EXPECT_EQ(press(0.25), none) << "exactly 0.5 s: not more";
  EXPECT_EQ(press(0.25), pressed);
  EXPECT_EQ(clock.now.load(), loaded + 1.25) << "the press took its 0.5 s";
  EXPECT_EQ(keys.last_held("d"), loaded + 1.25) << "the end of the press, read after it";
  EXPECT_EQ(press(0.5), none) << "up for exactly 0.5 s: not more";
  EXPECT_EQ(press(0.25), pressed);
  EXPECT_EQ(keys.last_held("a"), loaded) << "each key keeps its own time";
}

TEST_F(Drive, ForwardIsHeldOnlyWithinTheStraightBand) {
  auto pose = keyboard_pose();
  run_frame(*pose, {wheel_turned(0)});
  // Five degrees is a slope of about 0.083, still inside the straight band, so the hold of "w"
  // simply continues.
  run_frame(*pose, {wheel_turned(5)});
  EXPECT_EQ(keyboard->log.entries(), Strings{"down w"}) << "a held \"w\" is not pressed again";
  keyboard->log.clear();
  // A slope of 0.4 leaves the band: "w" must come up before "d" goes down, so that the two are not
  // held together.
  run_frame(*pose, {wheel_turned(24)});
  EXPECT_EQ(without_waits(keyboard->log.entries()), (Strings{"up w", "down d", "wait", "up d"}));
  keyboard->log.clear();
  // The clock has not moved since "d" came up, and zero seconds is not more than the 0.4 s this
  // press would last.
  run_frame(*pose, {wheel_turned(24)});
  EXPECT_EQ(keyboard->log.entries(), Strings{}) << "the press of \"d\" has just ended";
}

// A keyboard whose waits hold until the test opens them (30 s at most).
class GatedKeyboard : public RecordingKeyboard {
 public:
  void pause(double) override {
    // This wait leaves the fake clock where it is, unlike the usual recording keyboard's.
    log.add("wait");
    // A promise can be set only once and throws on a second try. The exchange lets just the first
    // wait report itself, as the later press of "a" waits here too.
    if (!waiting_.exchange(true)) entered_.set_value();
    gate_.wait_for(std::chrono::seconds(30));
  }
  // The future can be taken only once, so this may be called once per keyboard. The time limit
  // keeps a press that never starts from hanging the test.
  void wait_until_waiting() { entered_.get_future().wait_for(std::chrono::seconds(30)); }
  void open() { open_.set_value(); }

 private:
  std::atomic<bool> waiting_{false};
  std::promise<void> entered_;
  std::promise<void> open_;
  // Declared after `open_`, from which it is initialised. Once opened it stays open, so later
  // waits pass straight through.
  std::shared_future<void> gate_ = open_.get_future().share();
};

TEST_F(Drive, ATimedPressRunsToItsEndAndOnlyTheNewestSteeringWaitsBehindIt) {
  auto gated = std::make_shared<GatedKeyboard>();
  auto pose = std::make_shared<HandDrive>(HandDrive::Settings{
      HandDrive::get_landmark_func(nullptr, "left"), HandDrive::get_landmark_func(nullptr, "right"),
      std::make_shared<KeyboardController>(gated, 0.2, clock.clock())});
  // Ages the build-time presses, so that both "d" for 0.4 s and later "a" for 0.75 s are allowed.
  clock.advance(10);
  ThreadPool pool(2);
  ASSERT_TRUE(pose->activate(wheel_turned(24)));
  pose->submit_action(pool, nullptr, nullptr);
  gated->wait_until_waiting();  // "d" is down for 0.4 s
  // Straight and left frames alternate while "d" is held down by the gate. Had a straight one been
  // acted on, "w" would show in the log.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(pose->activate(wheel_turned(i % 2 ? 0 : -45)));
    pose->submit_action(pool, nullptr, nullptr);
  }
  // The loop ends on a straight frame (i = 29), so this left turn is the newest and the one that
  // must survive.
  ASSERT_TRUE(pose->activate(wheel_turned(-45)));
  pose->submit_action(pool, nullptr, nullptr);
  // The gate opens before the shutdown because a worker is still inside the wait. The log is read
  // only after the pool has shut down.
  gated->open();
  pool.shutdown();
  // Nothing cut the press of "d" short; of the 31 frames behind it only the last acted.
  EXPECT_EQ(gated->log.entries(), (Strings{"down d", "wait", "up d", "down a", "wait", "up a"}));
}

TEST_F(Drive, APointLostLetsGoOnceAndANeutralOutputSendsNothing) {
  // The pad is plugged in by the first report sent, not when the pose is built, which is what the
  // first frame without hands shows.
  auto pose = make(R"({"mode": "gamepad"})");
  const PersonPtr no_hands = person_with_hands(nullptr, nullptr);
  run_frame(*pose, {no_hands});
  EXPECT_FALSE(pads.x360->has_device()) << "nothing sent: nothing to let go, and no controller plugged in";
  run_frame(*pose, {wheel_turned(24)});
  EXPECT_EQ(pads.x360_shown().sThumbLX, 13107);
  EXPECT_TRUE(pose->holds_input());
  run_frame(*pose, {no_hands});
  // The second frame without hands must add nothing, which the count of three reports below
  // confirms.
  run_frame(*pose, {no_hands});
  EXPECT_TRUE(pads.neutral());
  EXPECT_EQ(pads.x360_sent().size(), 3u) << "plugged in, steered, centred once";
  EXPECT_FALSE(pose->holds_input());
  EXPECT_NEAR(pose->wheel()->angle(), 294, 1e-9) << "the wheel keeps its last angle";

  auto keys = keyboard_pose();
  run_frame(*keys, {wheel_turned(0)});
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("w")});
  run_frame(*keys, {no_hands});
  EXPECT_TRUE(keyboard->held().empty());
}

TEST_F(Drive, TheCheckLetsGoBehindTheActionsStillQueued) {
  auto pose = keyboard_pose();
  // The blocked pool keeps the hold of "w" queued while the next check loses the hands. A release
  // made at once would come before the hold and leave "w" down for good.
  BlockedPool blocked;
  ASSERT_TRUE(pose->activate(wheel_turned(0)));
  pose->submit_action(blocked.pool, nullptr, nullptr);
  EXPECT_FALSE(pose->activate(person_with_hands(nullptr, nullptr)));
  blocked.drain();
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down w", "up w"})) << "the release did not overtake the hold";
  EXPECT_TRUE(keyboard->held().empty());
}

TEST_F(Drive, APadThatFailsInTheCheckIsLoggedOnceAndTheFrameLoopGoesOn) {
  class Recorder : public LogHandler {
   public:
    void emit(LogLevel, const std::string&, const std::string& message) override { lines.push_back(message); }
    std::vector<std::string> lines;
  };
  auto recorder = std::make_shared<Recorder>();
  engine_logger().add_handler(recorder);
  auto pose = make(R"({"mode": "joystick"})");
  // Steers first, so that there is something to let go; a neutral output would send nothing and so
  // could not fail.
  run_frame(*pose, {wheel_turned(10)});
  pads.bus->fail_updates(platform::PadBusResult::TargetNotPluggedIn);
  // Each failed release must stay inside the check, which just returns false. Three failing frames
  // give one message.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(pose->activate(person_with_hands(nullptr, nullptr)));
  logger_config();  // back to no handlers
  EXPECT_EQ(recorder->lines, (Strings{"The hand steering could not let go of its output: VIGEM_ERROR_TARGET_NOT_PLUGGED_IN"}));
  // The failed releases did not mark the output as let go, so the first frame after the bus
  // recovers centres the pad.
  pads.bus->fail_updates(platform::PadBusResult::None);
  EXPECT_FALSE(pose->activate(person_with_hands(nullptr, nullptr)));
  EXPECT_TRUE(pads.neutral()) << "tried again on the next frame";
}

TEST_F(Drive, KeySteeringNeedsNoPadAndPadSteeringNamesTheMissingPad) {
  // With both pad drivers absent, the keyboard mode must still build and steer, and the pad mode
  // must fail while being built rather than on its first frame.
  install_driver("x360_gamepad", nullptr);
  install_driver("ds4_gamepad", nullptr);
  auto pose = make(R"({"mode": "Gamepad"})");  // the letter case counts: the keyboard
  run_frame(*pose, {wheel_turned(0)});
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("w")});
  try {
    make(R"({"mode": "controller"})");
    FAIL() << "built without a pad";
  } catch (const KeyError& e) {
    EXPECT_STREQ(e.what(), "The driver 'x360_gamepad' is not available on this system");
  }
}

TEST_F(Drive, ThePointsAreReadAsTheEntrySaysAndTheProbeFindsTheirModules) {
  // Under "right", "left_wrist" of the hands is the right hand's "wrist".
  auto pose = make(R"({"left": {"module": "body", "landmark": "left_wrist"},
                       "right": {"module": "hands", "landmark": "left_wrist"}})");
  // The left hand's wrist also lies at (0.3, 0.6). Were "left_wrist" read from the left hand, both
  // points would coincide and the angle would be 90 instead of 270.
  auto person = wheel_turned(0);
  person->set_body(std::make_shared<Body>(PointMap{{"left_wrist", {0.3, 0.6, 0}}}));
  EXPECT_TRUE(pose->check(person));
  EXPECT_NEAR(pose->wheel()->angle(), 270, 1e-9) << "(0.3, 0.6) left of the right wrist (0.7, 0.6)";
  // A person with a removed part throws when that part is read, which shows the modules a pose
  // depends on. The body serves the left point here and the hands the right one.
  for (const char* part : {"body", "hands"}) {
    auto probe = std::make_shared<Person>();
    probe->remove(part);
    EXPECT_THROW(pose->check(probe), MissingMemberError) << part;
  }
  auto probe = std::make_shared<Person>();
  // This pose does not read the head, so removing it throws nothing; the check is merely false
  // because the person has no points to find.
  probe->remove("head");
  EXPECT_FALSE(pose->check(probe));
  // "middle_base" without a leading word is the point "base", which no hand has.
  auto never = make(R"({"left": {"module": "hands", "landmark": "middle_base"}})");
  // Such an entry loads, since only the form of the name is checked then; the point is looked up
  // in each frame and simply not found.
  EXPECT_FALSE(never->check(wheel_turned(0)));
}

TEST_F(Drive, EntriesThatCouldNeverSteerAreRefusedWhenTheModeLoads) {
  // Each pair is an entry and the full text of its refusal. A landmark without "_" is refused for
  // the hands because the word before it is dropped to get the point's name.
  expect_refusals([this](const char* entry) { make(entry); }, {
      {R"({"left": 5})", "The hand steering \"left\" must be an object with \"module\" and \"landmark\", or null, not 5"},
      {R"({"right": {"module": "hands", "landmark": "wrist"}})",
       "The hand steering \"right\" hand \"landmark\" must be a word, \"_\" and the point's name (\"left_wrist\" is "
       "the hand's \"wrist\"), not 'wrist'"},
      {R"({"left": {"module": "hands"}})", "The hand steering \"left\" needs a \"landmark\" text, not none"},
      {R"({"left": {"module": 3, "landmark": "nose"}})", "The hand steering \"left\" needs a \"module\" text, not 3"},
      {R"({"left": {"module": "face", "landmark": "nose"}})",
       "The hand steering \"left\" \"module\" must be \"hands\", \"body\" or \"head\", not 'face'"},
      {R"({"mode": 1})", "The hand steering \"mode\" must be a text, not 1"},
  });
}

}  // namespace
}  // namespace corvane
