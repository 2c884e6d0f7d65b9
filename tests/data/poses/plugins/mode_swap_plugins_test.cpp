// The nose-tracking and facial gesture plug-ins across real mode swaps: what
// the outgoing mode holds is let go, and the icon row of the current mode is
// laid out on its own while the cached mode's poses live on.

#include <gtest/gtest.h>

#include "data/poses/plugins/head_pose.h"
#include "data/poses/plugins/nose_tracking_event.h"
#include "lib/drivers/palu_controller.h"
#include "lib/processor.h"
#include "support/body_fixture.h"
#include "support/hand_pose_fixture.h"
#include "support/nose_tracking_fixture.h"
#include "support/scoped_cwd.h"
#include "support/scripted_module.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::head_pose::HeadPose;
using plugins::nose_tracking_event::NoseTrackingEvent;

const char* GESTURE = R"({"file": "head_pose.py", "pose": "%s", "action": {"class": "mouse", "method": "click", "args": ["left"]}})";

std::string gesture(const char* name) {
  std::string s = GESTURE;
  return s.replace(s.find("%s"), 2, name);
}

// The mode controller over a folder of modes and a processor on scripted
// persons, wired as the engine wires them; `start` once the modes are written.
template <class Fixture>
struct SwapFixture : Fixture {
  TempDir data;
  std::shared_ptr<ModeController> controller;
  std::unique_ptr<Processor> processor;
  std::shared_ptr<std::vector<PersonPtr>> seen = std::make_shared<std::vector<PersonPtr>>();

  SwapFixture() { install_driver("palu_controller", std::make_shared<PaluController>()); }
  ~SwapFixture() override {
    if (processor) processor->close();
    install_mode_controller(nullptr);
  }
  void start(const std::string& mode) {
    this->settings.store().set("mode", mode);
    ModeControllerOptions options;
    options.data_dir = data.path();
    controller = std::make_shared<ModeController>(options);
    install_mode_controller(controller);
    processor = std::make_unique<Processor>(
        [this](const std::string&) -> ModulePtr { return std::make_shared<ScriptedModule>(seen); },
        this->clock.clock());
    controller->processor = processor.get();
  }
};

struct PluginSwaps : SwapFixture<PoseFixture> {
  ScopedCwd cwd{source_dir()};

  PluginSwaps() {
    HeadPose::set_view_width(std::nullopt);
    write_file(data / "modes/keys.json",
               std::string(R"({"poses": [{"file": "nose_tracking_event.py", "nose_tracking_mode": "KEYBOARD_HOLD",
                   "gaming_keys": {"left": {"action": {"class": "keyboard", "method": "hold", "args": ["a"]}}}},)") +
                   gesture("smile") + "," + gesture("open_mouth") + "," + gesture("raise_eyebrows") + "," +
                   gesture("fish_face") + "]}");
    write_file(data / "modes/two.json", "{\"poses\": [" + gesture("smile") + "," + gesture("fish_face") + "]}");
    start("keys");
  }
  ~PluginSwaps() override {
    processor->close();
    HeadPose::set_view_width(std::nullopt);
  }

  std::shared_ptr<NoseTrackingEvent> nose() { return std::dynamic_pointer_cast<NoseTrackingEvent>(processor->poses.at(0)); }
  std::vector<int> icons() {
    std::vector<int> xs;
    for (const auto& e : processor->poses)
      if (auto g = std::dynamic_pointer_cast<HeadPose>(e)) xs.push_back(g->element()->x());
    return xs;
  }
  // Holds the left key: the box drawn, the first nose centring it, then the nose beyond its left side.
  void hold_left(NoseTrackingEvent& pose) {
    cv::Mat frame(480, 640, CV_8UC3);
    for (const auto& e : pose.view_elements()) e->update(frame);
    for (double x : {0.5, 0.4}) {
      auto person = person_with_nose(x, 0.5);
      if (pose.activate(person)) pose.action(person, nullptr);
    }
    ASSERT_EQ(keyboard->held(), std::set<Key>{Key::text("a")});
  }
};

TEST_F(PluginSwaps, ASwapLetsGoOfTheDirectionKeyEvenAfterTheFaceWasLost) {
  auto pose = nose();
  ASSERT_TRUE(pose);
  hold_left(*pose);
  EXPECT_FALSE(pose->activate(person_without_face())) << "the face is lost: the pose is no longer active";
  controller->swap_mode("two", true);
  EXPECT_EQ(controller->mode(), "two");
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  EXPECT_FALSE(pose->holding_any());
  EXPECT_FALSE(pose->arrow_view_element()->held("left"));

  controller->swap_mode("keys", true);
  EXPECT_EQ(nose(), pose) << "the cached pose comes back";
  hold_left(*pose);  // and holds again from a clean state
}

TEST_F(PluginSwaps, ASwapDuringTheGraceLetsGoAtOnceAndTheRuleAddsNothingLater) {
  auto pose = nose();
  ASSERT_TRUE(pose);
  hold_left(*pose);
  cv::Mat image(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  auto frames_without_anyone = [&](std::initializer_list<double> steps) {
    *seen = {};
    for (double t : steps) {
      clock.advance(t);
      processor->process(image, nullptr);
    }
  };
  frames_without_anyone({0.1, 0.4});
  EXPECT_EQ(keyboard->held(), std::set<Key>{Key::text("a")}) << "within the grace";
  controller->swap_mode("two", true);
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  EXPECT_FALSE(pose->holds_input());
  frames_without_anyone({1.0, 5.0});
  controller->swap_mode("keys", true);
  ASSERT_EQ(nose(), pose);
  frames_without_anyone({1.0, 5.0});
  processor->close();
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down a", "up a"}));
}

TEST_F(PluginSwaps, AKeyTheOutgoingModeTakesAfterASwapInTheSameFrameIsLetGo) {
  // A smile switches modes on the frame thread; the rest of the outgoing mode
  // still has its turn in that frame, and the nose beyond the box holds its key.
  // Those poses are never looked at again, so nothing else would let it go.
  auto classifier = std::make_shared<ScriptedClassifier>();
  auto previous = Head::classifier();
  Head::set_classifier(classifier);
  write_file(data / "modes/switcher.json",
             R"({"poses": [{"file": "head_pose.py", "pose": "smile",
                            "action": {"class": "mode_controller", "method": "swap_mode", "args": ["two", false]}},
                           {"file": "nose_tracking_event.py", "nose_tracking_mode": "KEYBOARD_HOLD",
                            "gaming_keys": {"left": {"action": {"class": "keyboard", "method": "hold", "args": ["a"]}}}}]})");
  controller->swap_mode("switcher", false);
  ASSERT_EQ(controller->mode(), "switcher");
  auto pose = std::dynamic_pointer_cast<NoseTrackingEvent>(processor->poses.at(1));
  ASSERT_TRUE(pose);
  cv::Mat image(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  for (const auto& e : pose->view_elements()) e->update(image);

  *seen = {person_with_nose(0.5, 0.5)};  // the first nose centres the box
  processor->process(image, nullptr, true, 10.0);
  classifier->label = class_of("smiling");
  *seen = {person_with_nose(0.5, 0.5)};
  processor->process(image, nullptr, true, 10.05);  // the smile starts
  ASSERT_EQ(controller->mode(), "switcher") << "a smile counts once it has lasted";
  *seen = {person_with_nose(0.4, 0.5)};  // the smile has lasted, and the nose is beyond the left side
  processor->process(image, nullptr, true, 10.15);
  EXPECT_EQ(controller->mode(), "two");
  processor->close();  // every queued action has run
  EXPECT_EQ(keyboard->log.entries(), (std::vector<std::string>{"down a", "up a"}));
  EXPECT_EQ(keyboard->held(), std::set<Key>{});
  Head::set_classifier(previous);
}

TEST_F(PluginSwaps, ASwapLetsGoOfTheKeyABodyPointPoseHoldsOnItsOwnKeyboard) {
  write_file(data / "modes/body.json", R"({"poses": [{"file": "body_point_tracking_event.py",
      "landmark": "right_wrist", "bp_tracking_mode": "ARROW_KEYS_HOLD", "gaming_keys": {"right": "d"}}]})");
  controller->swap_mode("body", false);
  ASSERT_EQ(controller->mode(), "body");
  ASSERT_EQ(own_keyboards.size(), 1u);
  cv::Mat image(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  ::testing::internal::CaptureStdout();
  for (double x : {320.0, 416.0}) {  // the first sighting centres the box; then beyond its right side
    *seen = {person_with_body_point("right_wrist", cv::Point2d(x, 240))};
    processor->process(image, nullptr);
  }
  ::testing::internal::GetCapturedStdout();
  controller->swap_mode("two", true);
  processor->close();  // every queued action has run
  EXPECT_EQ(own_keyboards[0]->log.entries(), (std::vector<std::string>{"down d", "up d"}));
}

TEST_F(PluginSwaps, TheCurrentModesIconsAreLaidOutAloneBesideTheCachedOnes) {
  EXPECT_EQ(icons(), (std::vector<int>{245, 295, 345, 395}));
  std::vector<EventPtr> cached = processor->poses;
  controller->swap_mode("two", true);
  EXPECT_EQ(icons(), (std::vector<int>{295, 345}));
  std::vector<int> kept;
  for (const auto& e : cached)
    if (auto g = std::dynamic_pointer_cast<HeadPose>(e)) kept.push_back(g->element()->x());
  EXPECT_EQ(kept, (std::vector<int>{245, 295, 345, 395}));
  controller->swap_mode("keys", true);
  EXPECT_EQ(icons(), (std::vector<int>{245, 295, 345, 395}));
}

// The hand gesture poses that hold input, each alone in a mode: a swap
// mid-hold lets go, with the mode cached or not; a cached pose comes back
// able to hold again; frames without anyone let go once the grace is over.
struct HandSwaps : SwapFixture<HandPoseFixture> {
  cv::Mat image{480, 640, CV_8UC3, cv::Scalar(0, 0, 0)};

  HandSwaps() {
    write_file(data / "modes/other.json", R"({"poses": []})");
    start("other");
  }
  bool anything_held() const { return !keyboard->held().empty() || !mouse->held().empty(); }
  // The frame's check and action of the mode's one pose, run here.
  void hold(const PersonPtr& person) {
    auto pose = std::dynamic_pointer_cast<Pose>(processor->poses.at(0));
    ASSERT_TRUE(pose);
    if (pose->activate(person)) pose->action(person, nullptr);
    ASSERT_TRUE(anything_held());
  }
};

TEST_F(HandSwaps, ASwapMidHoldLetsGoCachedOrNotAndSoDoFramesWithoutAnyone) {
  HandShape fist = right_hand();
  fist.closed = true;
  const PointMap wrist_low{{"nose", Point(320, 100, 0)}, {"right_wrist", Point(300, 300, 0)}};
  const struct {
    const char* entry;
    PersonPtr person;
  } cases[] = {
      {R"({"file": "hand_pinch_hold.py", "finger": "middle", "action": {"class": "mouse", "method": "hold", "args": ["left"]}})",
       person_with_right(right_hand().pinch("middle"))},
      {R"({"file": "hand_pinch_smooth.py", "action": {"class": "mouse", "method": "hold", "args": ["right"]}})",
       person_with_right(right_hand().pinch("index"))},
      {R"({"file": "hand_pinch.py", "action": {"class": "keyboard", "method": "hold", "args": ["a"]}})",
       person_with_right(right_hand().pinch("index"))},
      {R"({"file": "hand_closed.py", "key_hold": true, "action": {"class": "keyboard", "method": "hold", "args": ["c"]}})",
       person_with(std::nullopt, fist, wrist_low)},
      {R"({"file": "joystick_press.py", "gesture": {"index_pinched": true},
           "action": {"class": "keyboard", "method": "hold", "args": ["j"]}})",
       person_with_right(right_hand().pinch("index"))},
      {R"({"file": "forcefield_event.py", "buttons": ["b_hold"], "depth_buffer_size": 1})",
       person_with_right(right_hand())},
  };
  for (const auto& c : cases) {
    for (bool cache : {true, false}) {
      SCOPED_TRACE(std::string(c.entry) + (cache ? " cached" : " not cached"));
      write_file(data / "modes/held.json",
                 std::string(R"({"config": {"hand": "right", "forcefield": {"forcefields_start": 0.0,
                     "forcefields_end": 0.2}}, "poses": [)") + c.entry + "]}");
      controller->swap_mode("held", false);
      ASSERT_EQ(controller->mode(), "held");
      EventPtr pose = processor->poses.at(0);
      hold(c.person);
      controller->swap_mode("other", cache);
      EXPECT_FALSE(anything_held()) << "the swap";
      if (!cache) continue;
      controller->swap_mode("held", true);
      ASSERT_EQ(processor->poses.at(0), pose) << "the cached pose comes back";
      hold(c.person);
      for (double t : {0.1, 1.2}) {
        clock.advance(t);
        *seen = {};
        processor->process(image, nullptr);
      }
      EXPECT_FALSE(anything_held()) << "frames without anyone";
      EXPECT_FALSE(pose->holds_input());
    }
  }
}

}  // namespace
}  // namespace corvane
