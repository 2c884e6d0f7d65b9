/*
 * Checks how a pose turns frame-by-frame detections into operations on the input drivers: when
 * activate reports a fire, what the falling edge lets go of, how an entry is bound, and how queued
 * actions keep their order on a thread pool. Hub installs recording drivers for one test and must
 * exist before a pose is bound by class name. From there bound builds a scripted pose, drive runs
 * each fired action inline, and offer sends it to a pool. The driver logs and held sets show what
 * arrived.
 */
#include "lib/gestures/base/pose.h"

#include <gtest/gtest.h>

#include <deque>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/hub.h"
#include "lib/drivers/base/recording_drivers.h"
#include "lib/view/elements/element_factory.h"
#include "lib/view/elements/text.h"
#include "lib/drivers/windows/touch.h"
#include "lib/platform/pointer_input.h"
#include "support/fake_drivers.h"

namespace corvane {
namespace {

using testing::FakeSystem;
using testing::RecordingKeyboard;
using testing::RecordingMouse;
using testing::RecordingPad;

// Platform calls that take a while (a busy system): the press reaches the
// held record only after the pause.
class SlowKeyboard : public RecordingKeyboard {
 public:
  // Zero unless a test sets it, so only the pool tests slow the press down.
  std::chrono::microseconds latency{0};
  void key_down(const Key& key) override {
    std::this_thread::sleep_for(latency);
    RecordingKeyboard::key_down(key);
  }
};
class SlowMouse : public RecordingMouse {
 public:
  std::chrono::microseconds latency{0};
  void mouse_down(const MouseButton& b) override {
    std::this_thread::sleep_for(latency);
    RecordingMouse::mouse_down(b);
  }
};

// A pose whose test answers from a script ('1' holds, '0' does not).
class ScriptedPose : public Pose {
 public:
  using Pose::Pose;
  // Each check takes the front answer. Queue one per check beforehand: front on an empty deque is
  // undefined.
  std::deque<bool> script;
  // Stays set until the test clears it, and throws before the script is touched.
  bool fail_next = false;

 protected:
  bool test(const PersonPtr&) override {
    if (fail_next) throw ValueError("test failed");
    bool v = script.front();
    script.pop_front();
    return v;
  }
};

// A kind whose test builds on its base's test: two counting levels.
class LayeredPose : public ScriptedPose {
 public:
  using ScriptedPose::ScriptedPose;

 protected:
  bool test(const PersonPtr& p) override {
    // This adds to the count that check itself makes, so one check of this kind raises the frame
    // number by two.
    increment_frame_number();
    return ScriptedPose::test(p);
  }
};

struct Hub {
  std::shared_ptr<SlowKeyboard> keyboard = std::make_shared<SlowKeyboard>();
  std::shared_ptr<SlowMouse> mouse = std::make_shared<SlowMouse>();
  // Declared before touch, which is constructed from it; members are initialised in declaration
  // order.
  std::shared_ptr<platform::PointerRecorder> pointer = std::make_shared<platform::PointerRecorder>();
  std::shared_ptr<WindowsTouch> touch = std::make_shared<WindowsTouch>(2, 2, pointer);
  std::shared_ptr<RecordingPad> ds4 = std::make_shared<RecordingPad>();
  std::shared_ptr<RecordingPad> x360 = std::make_shared<RecordingPad>();
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();

  // With false, the touch and pad names are missing from the table, although the objects
  // themselves still exist in the Hub.
  explicit Hub(bool touch_and_pads = true) {
    DriverTable t = {{"keyboard", keyboard}, {"mouse", mouse}, {"system", system}};
    if (touch_and_pads) {
      t.emplace_back("touch", touch);
      t.emplace_back("ds4_gamepad", ds4);
      t.emplace_back("x360_gamepad", x360);
    }
    install_drivers(std::move(t));
  }
  // Takes the drivers out again so that the next test does not find this one's.
  ~Hub() { reset_drivers(); }
};

std::shared_ptr<ScriptedPose> bound(const Json& entry, bool toggle = false) {
  // The class name is resolved to an installed driver here, so a Hub has to be alive by now.
  Pose::Extracted d = Pose::_extract_data(entry);
  PoseArgs a;
  a.name = Pose::entry_name(entry);
  a.method = d.method;
  a.args = d.args;
  // Passed in separately, since a toggle written in an entry does not reach the pose, as
  // FactoryBuildsFromTheEntry shows.
  a.toggle = toggle;
  return std::make_shared<ScriptedPose>(std::move(a));
}

Json action(const char* cls, const char* method, Json args = Json::array()) {
  // The name is fixed to "p"; the failure report checked in the last test relies on it.
  return Json{{"name", "p"}, {"action", {{"class", cls}, {"method", method}, {"args", args}}}};
}

// Feeds the pattern to activate; returns the answers ("1" fire, "0" not) and
// runs each fired action at once.
std::string drive(ScriptedPose& pose, const std::string& pattern) {
  std::string out;
  for (char c : pattern) pose.script.push_back(c == '1');
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Any release happens inside activate, on the falling edge, while the fired action runs just
    // below. With both on this thread the driver logs have one fixed order.
    bool fire = pose.activate(nullptr);
    out += fire ? '1' : '0';
    if (fire) pose.action(nullptr, nullptr);
  }
  return out;
}

struct EdgeCase {
  const char* what;
  const char* cls;
  const char* method;
  Json args;
  bool toggle;
  const char* pattern;  // check results frame by frame
  const char* fires;    // what activate answers
  std::vector<std::string> keyboard_log;
  std::vector<std::string> mouse_log;
};

TEST(PoseActivation, EdgeSequencesAgainstExpectedActions) {
  // In the first row, 111010 fires on frame 1, stays silent while held, releases on frame 4, fires
  // again on frame 5 and releases on frame 6. That gives 100010 and two down/up pairs. Operations
  // that do not fire once, such as move, answer 1 on every active frame.
  const std::vector<EdgeCase> cases = {
      {"keyboard hold: once, released on the falling edge", "keyboard", "hold", {"shift"}, false, "111010", "100010",
       {"down shift", "up shift", "down shift", "up shift"}, {}},
      {"mouse press is click: once, nothing released", "mouse", "press", Json::array({"left"}), false, "1110", "1000",
       {}, {"down left", "wait 0.1", "up left"}},
      {"mouse move: every active frame", "mouse", "move", {3, 4}, false, "1110111", "1110111", {},
       std::vector<std::string>(6, "move 3.0 4.0")},
      {"timed mouse hold: released by the hold itself", "mouse", "hold", {"left", 0.5}, false, "10", "10", {},
       {"down left", "wait 0.5", "up left"}},
      {"toggle pose fires once whatever the name", "mouse", "move", {1, 1}, true, "1110", "1000", {},
       {"move 1.0 1.0"}},
      {"combo_click reports combo: every frame", "mouse", "combo_click", Json::array({"left"}), false, "11", "11", {},
       {"down left", "wait 0.1", "up left", "down left", "wait 0.1", "up left"}},
      {"double_click contains click: once", "mouse", "double_click", Json::array({"left"}), false, "111", "100", {},
       {"down left", "wait 0.1", "up left", "wait 0.1", "down left", "wait 0.1", "up left"}},
      {"keyboard toggle: every frame, nothing released", "keyboard", "toggle", Json::array({"a"}), false, "110",
       "110", {"down a", "up a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Hub hub;
    auto pose = bound(action(c.cls, c.method, c.args), c.toggle);
    EXPECT_EQ(drive(*pose, c.pattern), c.fires);
    EXPECT_EQ(hub.keyboard->log.entries(), c.keyboard_log);
    EXPECT_EQ(hub.mouse->log.entries(), c.mouse_log);
    // True only because each pattern ends with nothing down: the keyboard hold ends on a falling
    // edge and the keyboard toggle fires twice, down then up. A new row with an odd number of
    // toggles would leave its key down.
    EXPECT_TRUE(hub.keyboard->held().empty());
    EXPECT_TRUE(hub.mouse->held().empty());  // a timed hold leaves the held set when it lifts
  }
}

TEST(PoseActivation, MarkedOperationFiresOncePerActivation) {
  Hub hub;
  auto pose = bound(action("system", "open_url", {"x"}));
  EXPECT_TRUE(pose->trigger_once());
  // Four active frames in a row are one activation, so the operation is asked for once.
  EXPECT_EQ(drive(*pose, "1111"), "1000");
  // A chain's steps are checked when it is bound: this one holds an empty step.
  auto chained = bound(action("keyboard", "chain", Json::array({Json::object()})));
  EXPECT_TRUE(chained->trigger_once());
}

TEST(PoseActivation, PoseWithoutOperationStillReportsEdges) {
  Hub hub;
  ScriptedPose pose(PoseArgs{.name = "p"});
  EXPECT_FALSE(pose.trigger_once());
  // With no operation there is nothing to limit to once, so every active frame answers 1; running
  // the action does nothing.
  EXPECT_EQ(drive(pose, "1101"), "1101");
  EXPECT_TRUE(pose.is_active());
  pose.script = {false};
  EXPECT_FALSE(pose.activate(nullptr));
  EXPECT_FALSE(pose.is_active());
}

TEST(PoseActivation, FallingEdgeReleasesWhatTheOperationHolds) {
  struct Case {
    const char* what;
    const char* cls;
    const char* method;
    Json args;
    bool toggle;
    std::vector<std::string> ds4_log, x360_log;
  };
  // The pad hold sends one clear for each of its two buttons and then a single send; the trailing
  // 1.5 clears nothing. The other pad operations that release reset their whole pad instead.
  const std::vector<Case> cases = {
      {"pad hold lets its buttons go", "x360_gamepad", "hold", {"a", "b", 1.5}, false, {}, {"clear 1", "clear 2", "send"}},
      {"pad stick resets the pad", "x360_gamepad", "left_joystick", {0.5, 0.5}, false, {}, {"reset", "send"}},
      {"pad press resets that pad only", "ds4_gamepad", "press", Json::array({"a"}), false, {"reset", "send"}, {}},
      {"toggled pad button keeps its state", "x360_gamepad", "toggle", Json::array({"a"}), true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Hub hub;
    auto pose = bound(action(c.cls, c.method, c.args), c.toggle);
    // Marked active by hand without running the action, so the logs contain the release and
    // nothing from a press before it.
    pose->set_active(true);
    pose->deactivate();
    EXPECT_FALSE(pose->is_active());
    // The one call was made when the touch driver was built; a release on a pad must not add touch
    // frames.
    EXPECT_TRUE(hub.pointer->calls().size() == 1) << "the touch driver only initialised";
    EXPECT_EQ(hub.ds4->log.entries(), c.ds4_log);
    EXPECT_EQ(hub.x360->log.entries(), c.x360_log);
  }
}

TEST(PoseActivation, APoseOnTheTouchDriverLiftsEveryContactOnItsFallingEdge) {
  // The real touch driver on the recording pointer injection: "tap" is a
  // second name of "press".
  for (const char* method : {"press", "tap", "move"}) {
    SCOPED_TRACE(method);
    Hub hub;
    // A move needs contacts that are already down, so the driver is pressed directly first.
    if (std::string(method) == "move") hub.touch->press({{1, 1}});
    // The operation takes one argument, a list of two points, hence the extra level of nesting and
    // the two contacts expected below.
    auto pose = bound(action("touch", method, Json::array({Json::array({Json::array({10, 20}), Json::array({30, 40})})})));
    EXPECT_EQ(drive(*pose, "1110"), std::string(method) == "move" ? "1110" : "1000");
    EXPECT_EQ(hub.pointer->contacts_down(), (std::set<std::uint32_t>{})) << "lifted on the falling edge";
    const auto frames = hub.pointer->touch_frames(true);
    // The last frame must carry both contacts, each marked up; lifting only one would leave the
    // other touching.
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames.back().size(), 2u);
    for (const auto& contact : frames.back()) EXPECT_EQ(contact.pointerInfo.pointerFlags, platform::POINTER_FLAG_UP);
  }
  // A tap holds nothing: its falling edge sends nothing more.
  Hub hub;
  auto tapper = bound(action("touch", "singletap", Json::array({"left"})));
  EXPECT_EQ(drive(*tapper, "110"), "110");
  // Two fires of two frames each make four. A release on the falling edge would show up as a
  // fifth.
  EXPECT_EQ(hub.pointer->touch_frames().size(), 4u) << "two taps, each down and up";
  EXPECT_TRUE(hub.pointer->contacts_down().empty());
}

TEST(PoseActivation, OnlyTheHubsOwnObjectsAreReleased) {
  Hub hub;
  // A keyboard of a plug-in's own is not the hub's keyboard: its hold stays.
  auto own = std::make_shared<RecordingKeyboard>();
  PoseArgs a;
  // Bound straight from the driver object, without the class lookup, so the pose holds a method
  // whose driver is not in the installed table.
  a.method = own->bind("hold");
  a.args = Json::array({"shift"});
  ScriptedPose pose(std::move(a));
  pose.script = {true, false};
  ASSERT_TRUE(pose.activate(nullptr));
  pose.action(nullptr, nullptr);
  pose.activate(nullptr);
  EXPECT_EQ(own->log.entries(), std::vector<std::string>{"down shift"});
  EXPECT_TRUE(hub.keyboard->log.entries().empty());
}

TEST(PoseActivation, WithoutTouchAndPadsOnlyActiveChanges) {
  Hub bare(/*touch_and_pads=*/false);
  // Not in the table either. On an installed pad this stick operation would reset the pad on the
  // falling edge; here the falling edge must get by with no pads or touch installed and leave this
  // one alone.
  auto other_pad = std::make_shared<RecordingPad>();
  PoseArgs a;
  a.method = other_pad->bind("left_joystick");
  a.args = Json::array({1, 1});
  ScriptedPose pose(std::move(a));
  pose.set_active(true);
  pose.deactivate();
  EXPECT_FALSE(pose.is_active());
  EXPECT_TRUE(other_pad->log.entries().empty());
}

TEST(PoseActivation, ReleaseErrorLeavesThePoseInactive) {
  Hub hub;
  auto pose = bound(action("x360_gamepad", "hold", Json::array({"z"})));  // a button the pad lacks
  pose->set_active(true);
  // The error reaches the caller, yet the pose ends up inactive, so the next detection starts a
  // new activation instead of looking like a continued one.
  EXPECT_THROW(pose->deactivate(), ValueError);
  EXPECT_FALSE(pose->is_active());
}

TEST(PoseCounting, EveryCheckCountsOncePerLevel) {
  ScriptedPose pose;
  // One answer for check and one for activate: both go through the same count, which gives 2.
  pose.script = {true, false};
  pose.check(nullptr);
  pose.activate(nullptr);
  EXPECT_EQ(pose.frame_number(), 2);

  LayeredPose layered;
  layered.script = {true};
  layered.check(nullptr);
  EXPECT_EQ(layered.frame_number(), 2);

  // A failing test: the count has risen, active is unchanged, the error passes.
  ScriptedPose failing;
  failing.set_active(true);
  failing.fail_next = true;
  EXPECT_THROW(failing.activate(nullptr), ValueError);
  EXPECT_TRUE(failing.is_active());
  EXPECT_EQ(failing.frame_number(), 1);
}

TEST(PoseFields, ViewElementScoreAndEquality) {
  ScriptedPose pose(PoseArgs{.name = "a"});
  EXPECT_EQ(pose.view_element(), nullptr);
  auto first = make_view_element("fps", "FPSElement", nullptr);
  auto second = make_view_element("fps", "FPSElement", nullptr);
  pose.set_view_element(first);
  EXPECT_EQ(pose.view_elements().size(), 1u);
  // A newly set element goes to the front and the earlier one stays behind it; view_element
  // returns the front.
  pose.set_view_element(second);
  EXPECT_EQ(pose.view_element(), second);
  EXPECT_EQ(pose.view_elements(), (std::vector<ViewElementPtr>{second, first}));

  pose.set_score(-3.5);
  EXPECT_EQ(pose.score(), -3.5);

  // Equality goes by name alone: a different kind of pose with the same name is equal, the same
  // kind with another name is not.
  LayeredPose same_name(PoseArgs{.name = "a"});
  ScriptedPose other(PoseArgs{.name = "b"});
  EXPECT_TRUE(pose == same_name);
  EXPECT_FALSE(pose == other);
}

TEST(PoseBinding, FactoryBuildsFromTheEntry) {
  Hub hub;
  auto bare = Pose::from_kwargs<ScriptedPose>(Json{{"name", "n"}, {"toggle", true}, {"enabled", true}});
  EXPECT_EQ(bare->name(), "n");
  EXPECT_FALSE(bare->method());
  // Without an action the arguments are null, while an action that lists none gets an empty array,
  // as no_args shows below.
  EXPECT_TRUE(bare->args().is_null());
  EXPECT_TRUE(bare->view_elements().empty());
  EXPECT_FALSE(bare->toggle());

  Json entry = {{"name", "test_pose"},
                {"action", {{"class", "mouse"}, {"method", "press"}, {"args", {"left"}}}},
                {"view_element", {{"file", "text.py"}, {"class", "TextElement"}, {"args", {"test", {10, 20}, {1, 2, 3}, 0.5}}}}};
  auto pose = Pose::from_kwargs<ScriptedPose>(entry);
  EXPECT_EQ(pose->method().driver, hub.mouse.get());
  // "press" is a second name of the mouse's click, and the bound method reports the latter. The
  // once-per-activation rule checked below goes with it.
  EXPECT_EQ(pose->method().name(), "click");
  EXPECT_EQ(pose->args(), Json::array({"left"}));
  auto no_args = Pose::from_kwargs<ScriptedPose>(Json{{"action", {{"class", "keyboard"}, {"method", "stop_scroll"}}}});
  EXPECT_EQ(no_args->args(), Json::array());
  EXPECT_TRUE(pose->trigger_once());
  ASSERT_EQ(pose->view_elements().size(), 1u);
  auto element = std::dynamic_pointer_cast<TextElement>(pose->view_element());
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->text(), "test");
  // The element learns the name of its pose from the entry, not from its own arguments.
  EXPECT_EQ(element->pose(), "test_pose");
  // Runs the bound operation directly, without activate or any change of edge.
  pose->execute();
  EXPECT_EQ(hub.mouse->log.entries(), (std::vector<std::string>{"down left", "wait 0.1", "up left"}));

  // Empty values count as absent.
  auto empty = Pose::from_kwargs<ScriptedPose>(Json{{"action", Json::object()}, {"view_element", nullptr}});
  EXPECT_FALSE(empty->method());
  EXPECT_FALSE(empty->name().has_value());
}

TEST(PoseBinding, BadEntriesFailWhenTheyAreBuilt) {
  // Without pads installed, a valid pad name must fail as an unknown class, which one of the
  // entries below relies on.
  Hub hub(/*touch_and_pads=*/false);
  auto build = [](const Json& entry) { return Pose::from_kwargs<ScriptedPose>(entry); };
  auto key_error = [&](const Json& entry, const std::string& key) {
    try {
      build(entry);
      ADD_FAILURE() << "no error for " << entry.dump();
    } catch (const KeyError& e) {
      // The key tells which part of the entry was at fault: a missing field gives the field's
      // name, an unknown class gives the class as written. Class names are case-sensitive, so
      // "Mouse" is unknown.
      EXPECT_EQ(e.key(), key);
    }
  };
  key_error(Json{{"action", {{"method", "press"}}}}, "class");
  key_error(Json{{"action", {{"class", "mouse"}}}}, "method");
  key_error(Json{{"action", {{"class", "x360_gamepad"}, {"method", "press"}}}}, "x360_gamepad");
  key_error(Json{{"action", {{"class", "Mouse"}, {"method", "press"}}}}, "Mouse");
  key_error(Json{{"view_element", {{"class", "TextElement"}}}}, "file");
  EXPECT_THROW(build(Json{{"action", {{"class", "mouse"}, {"method", "fly"}}}}), MissingMemberError);
  // The arguments must be a list; a string is refused, not spread into its characters.
  EXPECT_THROW(build(Json{{"action", {{"class", "mouse"}, {"method", "move"}, {"args", "ab"}}}}), TypeError);
  // Arguments the operation cannot take fail here, not on every frame the pose fires.
  EXPECT_THROW(build(Json{{"action", {{"class", "mouse"}, {"method", "move"}}}}), TypeError);
  EXPECT_THROW(build(Json{{"action", {{"class", "keyboard"}, {"method", "hold"}, {"args", {"no_such_key"}}}}}), ValueError);
  EXPECT_THROW(build(Json{{"action", {{"class", "mouse"}, {"method", "hold"}, {"args", {"middle_finger"}}}}}), KeyError);
  // A file without its suffix loses three characters of the unit name.
  key_error(Json{{"view_element", {{"file", "text"}, {"class", "TextElement"}, {"args", {"x", {1, 1}, {0, 0, 0}}}}}},
            "t");
  key_error(Json{{"view_element", {{"file", "text.py"}, {"class", "Nope"}}}}, "Nope");
  EXPECT_THROW(build(Json{{"view_element", {{"file", "text.py"}, {"class", "TextElement"}}}}), TypeError);
}

// The processor's part: activate on the frame thread, actions on the pool.
void offer(Pose& pose, ThreadPool& pool) {
  // Activate runs on the calling thread and only the action goes to the pool. Submitting through
  // the pose, not to the pool directly, is what keeps the action in order with that pose's
  // releases.
  if (pose.activate(nullptr)) pose.submit_action(pool, nullptr, nullptr);
}

TEST(PoseStrand, ReleaseNeverOvertakesItsHold) {
  // Holds take a while on the pool; the falling edge comes right after the
  // rising one on the frame thread. Released inline, the release would find
  // nothing held and the late hold would leave the key down.
  Hub hub;
  hub.keyboard->latency = std::chrono::microseconds(300);
  ThreadPool pool(5);
  auto pose = bound(action("keyboard", "hold", {"shift"}));
  // The answers alternate, so 200 holds and 200 releases are queued, each release right behind a
  // hold that is still slow to land.
  for (int frame = 0; frame < 400; ++frame) {
    pose->script.push_back(frame % 2 == 0);
    offer(*pose, pool);
  }
  // Frame 399 already ended inactive; this extra false keeps the end state right if the frame
  // count becomes odd.
  pose->script.push_back(false);
  offer(*pose, pool);
  // Must come before the checks: the queued holds and releases have to run out first.
  pool.shutdown();
  EXPECT_TRUE(hub.keyboard->held().empty());
  EXPECT_EQ(hub.keyboard->log.entries().back(), "up shift");
}

TEST(PoseStrand, ManyPosesAlternatingOnTheRealPoolLeaveNothingHeld) {
  Hub hub;
  hub.keyboard->latency = std::chrono::microseconds(50);
  hub.mouse->latency = std::chrono::microseconds(50);
  ThreadPool pool(5);
  std::vector<std::shared_ptr<ScriptedPose>> poses;
  const char* keys[] = {"a", "b", "c", "d"};
  for (const char* k : keys) poses.push_back(bound(action("keyboard", "hold", Json::array({k}))));
  poses.push_back(bound(action("mouse", "hold", Json::array({"left"}))));
  poses.push_back(bound(action("mouse", "move", {1, 0})));
  for (int frame = 0; frame < 2000; ++frame) {
    for (size_t i = 0; i < poses.size(); ++i) {
      // Pose i changes its answer every i + 1 frames, shifted by i. Pose 0 flips on every frame,
      // while pose 3 is active on frame 0, inactive on 1 to 4 and active on 5 to 8, so the edges
      // of different poses keep falling together in new ways.
      poses[i]->script.push_back(((frame + static_cast<int>(i)) / (1 + static_cast<int>(i))) % 2 == 0);
      offer(*poses[i], pool);
    }
  }
  // Some poses are still active after the loop: for pose 1 the last frame gives (1999 + 1) / 2 =
  // 1000, which is even. Without this falling edge its key would rightly stay down and the checks
  // would fail.
  for (auto& p : poses) {
    p->script.push_back(false);
    offer(*p, pool);
  }
  pool.shutdown();
  EXPECT_TRUE(hub.keyboard->held().empty());
  EXPECT_TRUE(hub.mouse->held().empty());
}

TEST(PoseStrand, QueuedActionKeepsItsPoseAlive) {
  Hub hub;
  // Slows the press so that the scope below normally ends before the hold has landed.
  hub.mouse->latency = std::chrono::milliseconds(5);
  ThreadPool pool(1);
  {
    auto pose = bound(action("mouse", "hold", Json::array({"left"})));
    pose->script = {true};
    offer(*pose, pool);
  }
  pool.shutdown();
  // The hold ran although the test had dropped its own pointer. No falling edge came, so the
  // button is still held.
  EXPECT_EQ(hub.mouse->held(), (std::set<std::string>{"left"}));
}

// An action that fails where no caller sees it, on the pool, is reported
// with its entry's name and the error, once however often it fails again.
TEST(PoseStrand, AnActionThatFailsOnThePoolIsReportedOnceNamingItsEntry) {
  Hub hub;
  // The keyboard refuses this key when it is pressed, not when the pose is bound, so the failure
  // happens on the pool.
  hub.keyboard->unplugged_key = "q";
  ThreadPool pool(2);
  auto pose = bound(action("keyboard", "press", {"q"}));
  ::testing::internal::CaptureStderr();
  // Active on the even frames only, which makes five separate activations and so five failing
  // actions.
  for (int frame = 0; frame < 10; ++frame) {
    pose->script.push_back(frame % 2 == 0);
    offer(*pose, pool);
  }
  // The report is written while the actions run on the pool, so they must finish before the
  // captured output is read.
  pool.shutdown();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string report = "The action of 'p' failed: the keyboard refused 'q'";
  EXPECT_NE(err.find(report), std::string::npos) << err;
  // The first and last match being at the same place means the text occurs once.
  EXPECT_EQ(err.find(report), err.rfind(report)) << "reported more than once: " << err;
}

}  // namespace
}  // namespace corvane
