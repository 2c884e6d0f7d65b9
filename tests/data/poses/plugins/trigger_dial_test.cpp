// The trigger dial pose: when a dial shows and is used, the "joystick" flag
// between dials, its list of dial names, serving the targets in order, and
// letting go of a target's hold when the dial stops being used, and the dial
// beside the body joystick that its flag pauses.

#include "data/poses/plugins/trigger_dial.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "data/poses/plugins/move_joystick.h"

#include "lib/common/errors.h"
#include "support/body_people.h"
#include "support/pose_fixture.h"
#include "support/scoped_cwd.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::trigger_dial::TriggerDial;

struct TriggerDialPose : PoseFixture {
  ScopedCwd cwd{source_dir()};  // the target pictures
  cv::Mat frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));

  TriggerDialPose() { TriggerDial::forget_instances_for_tests(); }
  ~TriggerDialPose() override { TriggerDial::forget_instances_for_tests(); }

  std::shared_ptr<TriggerDial> make(const std::string& name, const std::string& targets) {
    return TriggerDial::from_kwargs(parse_json(R"({"dial_name": ")" + name + R"(", "dwell": 0.5, "elements": )" + targets + "}"),
                                    clock.clock());
  }
  static std::string target(const char* name, const char* method, const char* key) {
    return std::string("\"") + name + R"(": {"skin": "body_triggers/dial_key.png", "action": {"class": "keyboard", "method": ")" +
           method + R"(", "args": [")" + key + "\"]}}";
  }
  // The anchor (right shoulder) at (300, 240) and the pointer (right wrist) at `pointer`.
  static PersonPtr arm(Point pointer) {
    return person_with_body({{"right_shoulder", {300, 240, 0}}, {"right_wrist", pointer}});
  }
  // Shows the dial with a ring of 200 (targets stacked at its far side, at
  // (100, 240)), then puts the pointer on them.
  void place(TriggerDial& dial) {
    run_frame(dial, {arm({500, 240, 0})});
    dial.element()->update(frame);
  }
  inline static const Point ON_TARGET{100, 240, 0};
};

TEST_F(TriggerDialPose, OnlyTheDialWhoseFlagIsSetShowsAndClearsTheJoystickFlag) {
  auto a = make("dial_a", "{" + target("x", "press", "e") + "}");
  auto b = make("dial_b", "{" + target("y", "press", "q") + "}");
  flags->set("joystick", true);
  for (auto* dial : {a.get(), b.get()}) {
    EXPECT_FALSE(dial->check(arm({500, 240, 0})));
    EXPECT_FALSE(dial->element()->visible.load());
  }
  EXPECT_TRUE(flags->is_set("joystick")) << "no dial flag set: the joystick runs";

  flags->set("dial_a", true);
  EXPECT_TRUE(a->check(arm({500, 240, 0})));
  EXPECT_TRUE(a->element()->visible.load());
  EXPECT_FALSE(flags->is_set("joystick")) << "a dial in use pauses the joystick";
  EXPECT_FALSE(b->check(arm({500, 240, 0})));
  EXPECT_FALSE(b->element()->visible.load());
  EXPECT_FALSE(flags->is_set("joystick")) << "another dial in use: left alone";

  EXPECT_FALSE(a->check(person_with_body({{"right_shoulder", {300, 240, 0}}})));
  EXPECT_TRUE(a->element()->visible.load()) << "shown, not updated, while the pointer is lost";
  EXPECT_FALSE(flags->is_set("joystick"));

  flags->set("dial_a", false);
  EXPECT_FALSE(b->check(arm({500, 240, 0})));
  EXPECT_TRUE(flags->is_set("joystick")) << "no dial flag set: any dial gives the paused joystick back";
}

TEST_F(TriggerDialPose, DialNamesAreKeptOnceEachInFirstSeenOrder) {
  make("dial_a", "{}");
  make("dial_b", "{}");
  make("dial_a", "{}");  // a reload
  EXPECT_EQ(TriggerDial::instances(), (std::vector<std::string>{"dial_a", "dial_b"}));
}

TEST_F(TriggerDialPose, TargetsAreServedInOrderAndOneWithoutActionStopsTheLaterOnes) {
  auto dial = make("dial_a", R"({"plain": {"skin": "body_triggers/dial_close.png"}, )" + target("key", "press", "e") + "}");
  flags->set("dial_a", true);
  place(*dial);
  PersonPtr on = arm(ON_TARGET);
  ASSERT_TRUE(dial->activate(on));  // in use; the stay starts
  dial->action(on, nullptr);         // nothing selected yet
  clock.advance(0.6);
  ASSERT_TRUE(dial->activate(on));
  try {
    dial->action(on, nullptr);
    ADD_FAILURE() << "the selected target without an action";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "No method to call");
  }
  EXPECT_TRUE(keyboard->log.entries().empty()) << "the target after it was not served";
}

TEST_F(TriggerDialPose, ATargetsHoldIsLetGoWhenTheDialHidesOrNobodyIsSeen) {
  auto dial = make("dial_a", "{" + target("key", "hold", "e") + "}");
  for (int way = 0; way < 2; ++way) {
    flags->set("dial_a", true);
    place(*dial);
    run_frame(*dial, {arm(ON_TARGET)});
    clock.advance(0.6);
    run_frame(*dial, {arm(ON_TARGET)});
    ASSERT_EQ(keyboard->held(), std::set<Key>{Key::text("e")});
    ASSERT_TRUE(dial->holds_input());
    if (way == 0) {
      flags->set("dial_a", false);  // e.g. another target's action hides it
      run_frame(*dial, {arm(ON_TARGET)});
    } else {
      run_frame(*dial, {});
      clock.advance(1.1);
      run_frame(*dial, {});
    }
    EXPECT_TRUE(keyboard->held().empty()) << way;
    for (const auto& [name, target] : dial->element()->hit_trigger_elements()) EXPECT_FALSE(target->active.load());
  }
}

// A stay cut short by the dial going out of use does not count towards the
// next one: when the dial comes back with the pointer already on a target,
// that target waits a whole dwell again instead of firing at once.
TEST_F(TriggerDialPose, AStayEndsWhenTheDialGoesOutOfUse) {
  auto dial = make("dial_a", "{" + target("key", "press", "e") + "}");
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "flag cleared" : "nobody seen");
    keyboard->log.clear();
    flags->set("dial_a", true);
    place(*dial);
    run_frame(*dial, {arm(ON_TARGET)});
    clock.advance(0.4);  // most of the 0.5 s stay
    run_frame(*dial, {arm(ON_TARGET)});
    if (way == 0) {
      flags->set("dial_a", false);
      run_frame(*dial, {arm(ON_TARGET)});
      clock.advance(2.0);
      flags->set("dial_a", true);
    } else {
      run_frame(*dial, {});
      clock.advance(2.0);
      run_frame(*dial, {});
    }
    ASSERT_FALSE(dial->holds_input());
    run_frame(*dial, {arm(ON_TARGET)});  // back, the pointer already on the target
    EXPECT_TRUE(keyboard->log.entries().empty()) << "fired without a new stay";
    clock.advance(0.6);
    run_frame(*dial, {arm(ON_TARGET)});
    const std::vector<std::string> log = keyboard->log.entries();
    EXPECT_EQ(std::count(log.begin(), log.end(), "down e"), 1) << "a whole stay fires once";
    flags->set("dial_a", false);
    run_frame(*dial, {arm(ON_TARGET)});
  }
}

// The body joystick (left wrist, square about (130, 280)) steering right
// beside a dial on the right arm, in both orders of the mode's poses: the dial
// in use pauses the joystick without the keys flickering, hiding the dial
// gives it back, and a joystick switched off elsewhere stays off.
TEST_F(TriggerDialPose, TheDialPausesTheBodyJoystickAndLeavesASwitchedOffJoystickOff) {
  using plugins::move_joystick::Joystick;
  for (const bool dial_first : {true, false}) {
    SCOPED_TRACE(dial_first ? "dial first" : "joystick first");
    TriggerDial::forget_instances_for_tests();
    flags->set("dial_a", false);
    auto dial = make("dial_a", "{" + target("key", "press", "e") + "}");
    auto joystick = Joystick::from_kwargs(parse_json(R"({"file": "move_joystick.py"})"));
    PersonPtr person = person_with_body(
        {{"left_wrist", {200, 280, 0}}, {"right_shoulder", {300, 240, 0}}, {"right_wrist", {500, 240, 0}}});
    auto frames = [&](int n) {
      for (int i = 0; i < n; ++i) {
        for (Pose* pose : dial_first ? std::vector<Pose*>{dial.get(), joystick.get()}
                                     : std::vector<Pose*>{joystick.get(), dial.get()}) {
          run_frame(*pose, {person});
        }
      }
    };
    const std::set<Key> d{Key::text("d")}, none;

    frames(2);
    ASSERT_EQ(keyboard->held(), d) << "the joystick steers right";
    keyboard->log.clear();
    flags->set("dial_a", true);
    frames(5);
    EXPECT_TRUE(dial->is_active());
    EXPECT_FALSE(flags->is_set(Joystick::FLAG));
    EXPECT_EQ(keyboard->held(), none) << "paused while the dial is in use";
    EXPECT_EQ(keyboard->log.entries(), std::vector<std::string>{"up d"}) << "let up once, not pressed again";
    flags->set("dial_a", false);
    frames(2);
    EXPECT_TRUE(flags->is_set(Joystick::FLAG));
    EXPECT_EQ(keyboard->held(), d) << "the hidden dial gives the joystick back";

    flags->set(Joystick::FLAG, false);  // a button or a spoken command switches it off
    frames(3);
    EXPECT_FALSE(flags->is_set(Joystick::FLAG)) << "the dial must not switch it on again";
    EXPECT_EQ(keyboard->held(), none);
    flags->set("dial_a", true);
    frames(2);
    flags->set("dial_a", false);
    frames(2);
    EXPECT_FALSE(flags->is_set(Joystick::FLAG)) << "using the dial meanwhile does not switch it on either";
    EXPECT_EQ(keyboard->held(), none);
    flags->set(Joystick::FLAG, true);
    frames(2);
    EXPECT_EQ(keyboard->held(), d) << "switched on again, it steers";
    joystick->release_held();
    dial->release_held();
  }
}

TEST_F(TriggerDialPose, FalseValuesTakeTheDefaultsAndBadEntriesAreRefused) {
  auto dial = TriggerDial::from_kwargs(parse_json(R"({"dial_name": "d", "dwell": 0, "landmark": "", "anchor": null,
                                                      "elements": {"a": {"skin": "body_triggers/dial_key.png"},
                                                                   "b": {"skin": "body_triggers/dial_key.png", "dwell": 0}}})"));
  EXPECT_DOUBLE_EQ(dial->element()->dwell(), 1.0) << "a dial dwell of 0 gives 1.0";
  EXPECT_EQ(dial->name(), std::optional<std::string>("d"));
  for (const char* entry : {R"({"dial_name": "d"})", R"({"dial_name": "d", "elements": []})",
                            R"({"dial_name": 4, "elements": {}})", R"({"elements": {"a": {}}})",
                            R"({"elements": {"a": {"skin": "/abs.png"}}})"}) {
    EXPECT_THROW(TriggerDial::from_kwargs(parse_json(entry)), Error) << entry;
  }
}

}  // namespace
}  // namespace corvane
