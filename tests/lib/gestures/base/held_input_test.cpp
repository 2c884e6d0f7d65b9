// The held-input rule for lost tracking: a pose lets go of what it holds once
// the part it follows has been missing for longer than the grace, and only
// then; the processor gives the tick on frames without anyone too.

#include "lib/gestures/base/held_input.h"

#include <gtest/gtest.h>

#include <limits>

#include "lib/gestures/base/hand_pose.h"
#include "lib/gestures/base/head_pose.h"
#include "lib/gestures/base/recorded_gesture.h"
#include "lib/gestures/base/recorded_pose.h"
#include "lib/processor.h"
#include "support/fake_events.h"
#include "support/game_fixture.h"
#include "support/pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using Strings = std::vector<std::string>;

// A person showing the named parts ("head", "body", "left", "right") and no other.
PersonPtr showing(std::initializer_list<const char*> parts) {
  Json data = Json::object();
  for (std::string part : parts) {
    if (part == "head") data["head"] = parse_json(R"({"nose-tip": [0.5, 0.5, 0]})");
    if (part == "body") data["body"] = parse_json(R"({"nose": [0.5, 0.4, 0]})");
    if (part == "left" || part == "right") data["hands"][part] = parse_json(R"({"wrist": [0.5, 0.8, 0]})");
  }
  return std::make_shared<Person>(Person::from_dict(data));
}

// A pose that drives its key itself, as the nose-tracking key modes do: it
// holds "x" on a frame with a face and keeps it through frames without one
// (its falling edge lets go of nothing); only release_held lets go, behind
// the actions it has queued.
class SteeringPose : public HeadPose {
 public:
  void action(const PersonPtr&, View*) override {
    if (!held_.exchange(true)) keyboard().bind("hold")(Json::array({"x"}));
  }
  bool holds_input() const override { return held_; }
  void release_held() override {
    HeadPose::release_held();
    ++releases;
    run_after_actions([this] {
      if (held_.exchange(false)) keyboard().bind("release")(Json::array({"x"}));
    });
  }
  std::atomic<int> releases{0};

 protected:
  bool test(const PersonPtr& person) override {
    const HeadPtr& head = person->head();
    return head && !head->empty();
  }

 private:
  std::atomic<bool> held_{false};
};

// A pose bound to the keyboard's "hold" whose judgement the test sets, so that
// it stays made while the part it follows is missing.
template <class Kind>
class Scripted : public Kind {
 public:
  template <class... A>
  explicit Scripted(A&&... a) : Kind(std::forward<A>(a)..., hold_x()) {}
  bool made = true;

  static PoseArgs hold_x() {
    PoseArgs a;
    a.method = keyboard().bind("hold");
    a.args = Json::array({"x"});
    return a;
  }

 protected:
  bool test(const PersonPtr&) override { return made; }
};

enum class Frame { face, faceless, nobody, swap };

struct Step {
  double at;  // seconds after the first frame
  Frame frame;
};

struct LostCase {
  const char* what;
  std::vector<Step> steps;
  Strings log;
};

struct HeldInputRule : PoseFixture {
  // Runs the steps on a pose that held "x" at time 0.
  Strings run(const std::vector<Step>& steps) {
    keyboard->log.clear();
    auto pose = std::make_shared<SteeringPose>();
    const double start = clock.now;
    run_frame(*pose, {showing({"head"})});
    for (const Step& s : steps) {
      clock.now = start + s.at;
      switch (s.frame) {
        case Frame::face: run_frame(*pose, {showing({"head"})}); break;
        case Frame::faceless: run_frame(*pose, {showing({"left", "body"})}); break;
        case Frame::nobody: run_frame(*pose, {}); break;
        case Frame::swap: pose->release_held(); break;  // what a mode swap asks of every outgoing pose
      }
    }
    Strings log = keyboard->log.entries();
    pose->release_held();  // the next case starts with nothing held
    return log;
  }
};

TEST_F(HeldInputRule, TheHoldIsLetGoOnceAfterTheGraceAndNotBefore) {
  const Strings held = {"down x"};
  const Strings released = {"down x", "up x"};
  const LostCase cases[] = {
      {"lost for less than the grace",
       {{0.1, Frame::nobody}, {0.6, Frame::faceless}, {0.95, Frame::nobody}}, held},
      // Frames that come slowly (a busy machine) or stop: the face was last seen at 0.
      {"the grace counts from the last frame that showed the face",
       {{0.9, Frame::nobody}, {1.05, Frame::nobody}}, released},
      {"lost for longer",
       {{0.1, Frame::nobody}, {1.15, Frame::nobody}, {2.0, Frame::nobody}, {9.0, Frame::nobody}}, released},
      {"persons without a face count as lost", {{0.1, Frame::faceless}, {1.15, Frame::faceless}}, released},
      {"frames with nobody and without a face add up",
       {{0.1, Frame::faceless}, {0.6, Frame::nobody}, {1.15, Frame::faceless}}, released},
      {"the face back before the grace: the next loss starts afresh",
       {{0.1, Frame::nobody}, {1.0, Frame::face}, {1.05, Frame::nobody}, {2.0, Frame::nobody}}, held},
      {"... and is released after its own grace",
       {{0.1, Frame::nobody}, {1.0, Frame::face}, {1.05, Frame::nobody}, {2.1, Frame::nobody}}, released},
      {"the face back after the release holds afresh and is released again",
       {{0.1, Frame::nobody}, {1.2, Frame::nobody}, {3.0, Frame::face}, {3.1, Frame::nobody}, {4.0, Frame::nobody},
        {4.2, Frame::nobody}},
       {"down x", "up x", "down x", "up x"}},
      {"a mode swap during the grace releases at once, and the rule adds nothing",
       {{0.1, Frame::nobody}, {0.5, Frame::swap}, {1.5, Frame::nobody}, {5.0, Frame::nobody}}, released},
  };
  for (const LostCase& c : cases) EXPECT_EQ(run(c.steps), c.log) << c.what;
}

TEST_F(HeldInputRule, EachKindFollowsItsOwnPartInAnyPersonOfTheFrame) {
  struct Case {
    const char* what;
    std::shared_ptr<Pose> pose;
    std::vector<PersonPtr> later;  // the frames after the hold
    bool released;
  };
  const std::vector<Case> cases = {
      {"a head pose, the face gone", std::make_shared<Scripted<HeadPose>>(), {showing({"left", "right", "body"})}, true},
      {"a head pose, the face on another person", std::make_shared<Scripted<HeadPose>>(),
       {showing({"left"}), showing({"head"})}, false},
      {"a left-hand pose, only the right hand", std::make_shared<Scripted<HandPose>>(Side::LEFT),
       {showing({"head", "right"})}, true},
      {"a left-hand pose, the left hand on another person", std::make_shared<Scripted<HandPose>>(Side::LEFT),
       {showing({"right"}), showing({"left"})}, false},
      {"a plain pose follows any person the camera shows", std::make_shared<Scripted<Pose>>(), {showing({"left"})},
       false},
      {"a plain pose, nobody there", std::make_shared<Scripted<Pose>>(), {}, true},
      // The speech module's person of every pass, alone.
      {"a plain pose, only a person without points", std::make_shared<Scripted<Pose>>(), {showing({})}, true},
  };
  for (const Case& c : cases) {
    keyboard->log.clear();
    run_frame(*c.pose, {showing({"head", "left", "right", "body"})});
    ASSERT_TRUE(c.pose->holds_input()) << c.what;
    for (double t : {0.5, 1.2}) {
      clock.advance(t);
      run_frame(*c.pose, c.later);
    }
    EXPECT_EQ(keyboard->held().empty(), c.released) << c.what;
    EXPECT_EQ(c.pose->holds_input(), !c.released) << c.what;
    c.pose->release_held();
  }
}

TEST_F(HeldInputRule, ARecordedPoseFollowsTheHandThatHoldsIt) {
  auto pose = recorded_pose("fist", parse_json(R"({"class": "keyboard", "method": "hold", "args": ["x"]})"));
  run_frame(*pose, {showing({"right"})});
  EXPECT_FALSE(pose->holds_input());
  pose->action(nullptr, nullptr, "left");  // what the pose detector does for a left fist
  ASSERT_EQ(keyboard->held(), std::set<Key>{Key::text("x")});
  for (double t : {0.0, 0.5, 1.2}) {
    clock.advance(t);
    run_frame(*pose, {showing({"right", "head"})});
  }
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down x", "up x"}));
  EXPECT_FALSE(pose->activated_hand()) << "free for the next fist";
  // A late action of the pose detector, behind the release, with the hand still gone.
  pose->action(nullptr, nullptr, "left");
  for (double t : {0.1, 0.1}) {
    clock.advance(t);
    run_frame(*pose, {showing({"right", "head"})});
  }
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down x", "up x", "down x", "up x"})) << "let go of again";
  EXPECT_FALSE(pose->activated_hand());
}

TEST_F(HeldInputRule, ARecordedGestureThatHoldsKeepsItWhileTheBodyIsSeenAndLetsGoOnceItIsLost) {
  struct Case {
    const char* what;
    const char* method;
    std::vector<PersonPtr> later;  // the frames after the gesture fired, 0.5 s apart
    bool swap;                     // a mode swap after those frames
    Strings log;
  };
  const Case cases[] = {
      {"the body stays", "hold", {showing({"body"}), showing({"body"}), showing({"body", "head"})}, false, {"down x"}},
      {"the body lost, the face and a hand still there", "hold", {showing({"body"}), showing({"head", "left"}),
       showing({"head", "left"}), showing({"head", "left"})}, false, {"down x", "up x"}},
      {"a mode swap", "hold", {showing({"body"})}, true, {"down x", "up x"}},
      {"a press holds nothing", "press", {showing({"head"}), showing({"head"}), showing({"head"})}, false,
       {"down x", "wait 0.1", "up x"}},
  };
  for (const Case& c : cases) {
    keyboard->log.clear();
    auto gesture = std::make_shared<RecordedGesture>("wave", GestureRecording{}, keyboard->bind(c.method),
                                                     Json::array({"x"}));
    run_frame(*gesture, {showing({"body"})});
    gesture->fire(showing({"body"}));  // what the gesture detector does when the movement matches
    for (const PersonPtr& person : c.later) {
      clock.advance(0.5);
      run_frame(*gesture, {person});
    }
    if (c.swap) gesture->release_held();
    EXPECT_EQ(keyboard->log.entries(), c.log) << c.what;
    EXPECT_EQ(gesture->holds_input(), c.log == Strings{"down x"}) << c.what;
    gesture->release_held();
  }
}

TEST_F(HeldInputRule, ARecordedGestureLetsGoOfOnlyThePadButtonItHolds) {
  GamePads pads;
  pads.install();
  auto x360 = find_driver("x360_gamepad");
  const auto pad_gesture = [&](const char* method) {
    return std::make_shared<RecordedGesture>("wave", GestureRecording{}, x360->bind(method), Json::array({"a"}));
  };
  const auto shows = [&](std::uint16_t button) { return (pads.x360_shown().wButtons & button) != 0; };
  constexpr std::uint16_t A = platform::XUSB_GAMEPAD_A, B = platform::XUSB_GAMEPAD_B;

  x360->bind("hold_button")(Json::array({"b"}));  // what another pose holds on the same pad
  auto press = pad_gesture("press_button");
  auto hold = pad_gesture("hold_button");
  run_frame(*press, {showing({"body"})});
  run_frame(*hold, {showing({"body"})});
  press->fire(showing({"body"}));
  EXPECT_FALSE(press->holds_input()) << "a press holds nothing";
  hold->fire(showing({"body"}));
  EXPECT_TRUE(hold->holds_input());
  ASSERT_TRUE(shows(A) && shows(B));
  for (double t : {0.5, 1.2}) {
    clock.advance(t);
    for (const auto& gesture : {press, hold}) run_frame(*gesture, {showing({"head"})});
  }
  EXPECT_FALSE(shows(A)) << "the gesture's own button goes up with the body";
  EXPECT_TRUE(shows(B)) << "the other pose's button stays: the pad is not reset";
}

TEST_F(HeldInputRule, ARecordedGestureStillQueuedWhenItIsLetGoOfTakesNothing) {
  auto gesture = std::make_shared<RecordedGesture>("wave", GestureRecording{}, keyboard->bind("hold"),
                                                   Json::array({"x"}));
  BlockedPool blocked;
  gesture->fire(showing({"body"}), &blocked.pool);  // matched; its action waits on the pool
  gesture->release_held();                          // a mode swap meanwhile
  blocked.drain();
  EXPECT_EQ(keyboard->log.entries(), Strings{});
  EXPECT_FALSE(gesture->holds_input());
  gesture->fire(showing({"body"}));  // the next match holds as before
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("x")});
  EXPECT_TRUE(gesture->holds_input());
  gesture->release_held();
}

TEST_F(HeldInputRule, ARecordedGestureLetGoOfWhileItsActionRunsLeavesNothingHeld) {
  // A keyboard on which the gesture is let go of (a mode swap on the frame
  // loop) just as its hold presses the key.
  struct SwapMidPress : RecordingKeyboard {
    void key_down(const Key& key) override {
      RecordingKeyboard::key_down(key);
      if (auto call = std::exchange(on_down, nullptr)) call();
    }
    std::function<void()> on_down;
  };
  auto board = std::make_shared<SwapMidPress>();
  install_driver("keyboard", board);
  auto gesture = std::make_shared<RecordedGesture>("wave", GestureRecording{}, board->bind("hold"), Json::array({"x"}));
  board->on_down = [&] { gesture->release_held(); };
  gesture->fire(showing({"body"}));
  EXPECT_EQ(board->log.entries(), (Strings{"down x", "up x"}));
  EXPECT_FALSE(gesture->holds_input());
}

TEST_F(HeldInputRule, AReleaseStillQueuedIsAskedForOnceAndRunsBehindTheActions) {
  auto pose = std::make_shared<SteeringPose>();
  BlockedPool blocked;
  PersonPtr face = showing({"head"});
  run_frame(*pose, {face});
  ASSERT_TRUE(pose->activate(face));
  pose->submit_action(blocked.pool, face, nullptr);  // waits on the pool
  for (double t : {0.1, 1.2, 0.1, 0.1}) {
    clock.advance(t);
    run_frame(*pose, {});
  }
  EXPECT_EQ(pose->releases, 1) << "still holding while its release waits, but asked once";
  EXPECT_TRUE(pose->holds_input());
  blocked.drain();
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down x", "up x"}));
  EXPECT_FALSE(pose->holds_input());
}

TEST(ReleaseAfterLostSetting, AnUnusableValueFallsBackToOneSecondWithAWarningNamingTheKey) {
  const double inf = std::numeric_limits<double>::infinity();
  const char* fallback = "; held input is let go after 1.0 s without the tracked part.";
  struct Case {
    Json value;
    double seconds;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {2.5, 2.5, std::nullopt},
      {0, 0.0, std::nullopt},
      {nullptr, 1.0, std::string("The setting \"poses/release_after_lost\" is missing") + fallback},
      {"2", 1.0, std::string("The setting \"poses/release_after_lost\" must be a number of seconds, 0 or more, not '2'") +
                     fallback},
      {true, 1.0, std::string("The setting \"poses/release_after_lost\" must be a number of seconds, 0 or more, not True") +
                      fallback},
      {-0.5, 1.0, std::string("The setting \"poses/release_after_lost\" must be a number of seconds, 0 or more, not -0.5") +
                      fallback},
      {inf, 1.0, std::string("The setting \"poses/release_after_lost\" must be a number of seconds, 0 or more, not inf") +
                     fallback},
  };
  for (const Case& c : cases) {
    GraceSetting got = read_release_after_lost(c.value);
    EXPECT_EQ(got.seconds, c.seconds) << c.value.dump();
    EXPECT_EQ(got.warning, c.warning) << c.value.dump();
  }
}

// Finds the persons a test puts in `persons`.
class ScriptedModule : public Module {
 public:
  std::vector<PersonPtr> process(const cv::Mat&) override { return persons; }
  void close() override {}
  std::vector<PersonPtr> persons;
};

struct ProcessorTick : PoseFixture {
  std::shared_ptr<TestModeController> controller = std::make_shared<TestModeController>();
  std::shared_ptr<ScriptedModule> head = std::make_shared<ScriptedModule>();
  cv::Mat image = cv::Mat::zeros(4, 4, CV_8UC3);

  ProcessorTick() { install_mode_controller(controller); }
  ~ProcessorTick() override { install_mode_controller(nullptr); }

  std::unique_ptr<Processor> processor() {
    return std::make_unique<Processor>([this](const std::string&) -> ModulePtr { return head; }, clock.clock());
  }
};

TEST_F(ProcessorTick, FramesWithNobodyReleaseAfterTheConfiguredGrace) {
  settings.store().set("poses/release_after_lost", 0.25);
  auto pose = std::make_shared<SteeringPose>();
  controller->content.poses = {pose};
  auto p = processor();
  ASSERT_EQ(p->release_after_lost(), 0.25);
  head->persons = {showing({"head"})};
  p->process(image, nullptr);
  // The hold runs on the action pool.
  for (int i = 0; i < 5000 && keyboard->held().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  head->persons = {};
  // The grace counts from the frame that last showed the face.
  for (int releases : {0, 0, 1, 1}) {
    clock.advance(0.1);
    p->process(image, nullptr);
    EXPECT_EQ(pose->releases, releases) << "the tick comes on the frame loop";
  }
  p->close();
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down x", "up x"}));
}

TEST_F(ProcessorTick, ShutdownLetsGoThroughTheSameHook) {
  auto pose = std::make_shared<SteeringPose>();
  controller->content.poses = {pose};
  auto p = processor();
  head->persons = {showing({"head"})};
  p->process(image, nullptr);
  p->close();
  EXPECT_EQ(keyboard->log.entries(), (Strings{"down x", "up x"}));
  EXPECT_FALSE(pose->holds_input());
}

}  // namespace
}  // namespace corvane
