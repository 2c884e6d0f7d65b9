// Body-point tracking's directions: what each kind of "gaming_keys" value
// fires when the point leaves the box and comes back, in the hold and the
// press mode, and which values refuse the entry.

#include "data/poses/plugins/body_point_tracking_event/directions.h"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/common/errors.h"
#include "support/pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::body_point_tracking_event::Box;
using plugins::body_point_tracking_event::DirectionOutput;
using plugins::body_point_tracking_event::read_gaming_keys;
using Strings = std::vector<std::string>;

const Box BOX{0.5, 0.5, 0.1, 0.1};
const cv::Point2d RIGHT_OF_BOX(0.65, 0.5), BACK_ACROSS(0.55, 0.5);

// Keeps the private keyboard and mouse apart from the shared mouse of PoseFixture, so a test can
// tell which device an action went to. The arrows live as long as the fixture and are shared by
// all the outputs a test builds.
struct Directions : PoseFixture {
  std::shared_ptr<RecordingKeyboard> own_keyboard = std::make_shared<RecordingKeyboard>();
  std::shared_ptr<RecordingMouse> own_mouse = std::make_shared<RecordingMouse>();
  std::shared_ptr<ArrowOverlayElement> arrows =
      std::make_shared<ArrowOverlayElement>(35, cv::Scalar(), cv::Scalar(), cv::Point2d(0.5, 0.5));

  std::unique_ptr<DirectionOutput> output(const Json& gaming_keys) {
    // The devices are handed over at this call, so a test that wants another keyboard must replace
    // own_keyboard first.
    return std::make_unique<DirectionOutput>(read_gaming_keys(&gaming_keys, true), own_keyboard, own_mouse, arrows);
  }
  // Everything sent since the last call, the private keyboard's and mouse's
  // and the shared mouse's, each line marked with its device.
  Strings sent() {
    Strings all;
    // Entries come grouped by device, in this order, and not by time across devices. Within one
    // device the order is the order of sending.
    for (auto [log, mark] : {std::pair<CallLog*, const char*>{&own_keyboard->log, "key "},
                             {&own_mouse->log, "button "}, {&mouse->log, "shared "}}) {
      for (const std::string& entry : log->entries()) all.push_back(mark + entry);
      log->clear();
    }
    return all;
  }
};

TEST_F(Directions, EachKindOfValueFiresItsOwnWayAndComesBackClean) {
  // One row holds what is sent on leaving to the right and on coming back, first in the hold mode
  // and then in the press mode.
  struct Case {
    const char* value;
    Strings hold_leave, hold_back, press_leave, press_back;
  };
  const Strings none;
  const Strings key_press = {"key down d", "key wait 0.1", "key up d"};
  // A press is complete in itself, with its own release, and the way back still sends one more
  // release in the press mode.
  const Strings click_press = {"button down left", "button wait 0.1", "button up left"};
  const Case cases[] = {
      {R"("d")", {"key down d"}, {"key up d"}, key_press, {"key up d"}},
      {R"("left click")", {"button down left"}, {"button up left"}, click_press, {"button up left"}},
      {R"("middle click")", none, none, none, none},
      // The keyboard's method and further arguments play no part: the mode decides.
      {R"({"action": {"class": "keyboard", "method": "hold", "args": ["d", "x"]}})", {"key down d"}, {"key up d"},
       key_press, {"key up d"}},
      {R"({"action": {"class": "mouse", "method": "click", "args": ["right"]}})", {"button down right"},
       {"button up right"}, {"button down right", "button wait 0.1", "button up right"}, {"button up right"}},
      // Another operation runs once per crossing in either mode, and ends with nothing ...
      {R"({"action": {"class": "mouse", "method": "move_directinput", "args": [5, 0]}})",
       {"shared move_directinput 5.0 0.0 True"}, none, {"shared move_directinput 5.0 0.0 True"}, none},
      // ... unless it holds something: then it lets go.
      {R"({"action": {"class": "mouse", "method": "hold", "args": ["left"]}})", {"shared down left"},
       {"shared up left"}, {"shared down left"}, {"shared up left"}},
      {R"({"action": {"class": "keyboard", "method": "hold"}})", none, none, none, none},
  };
  for (const Case& c : cases) {
    for (bool hold : {true, false}) {
      SCOPED_TRACE(std::string(c.value) + (hold ? " hold" : " press"));
      // A fresh output for each value and mode, with the value bound to the right side only.
      auto out = output(parse_json(std::string(R"({"right": )") + c.value + "}"));
      out->handle(RIGHT_OF_BOX, BOX, hold);
      EXPECT_EQ(sent(), hold ? c.hold_leave : c.press_leave);
      EXPECT_TRUE(out->in_action("right")) << "in action even when nothing was fired";
      // The arrow shows the mode: it stays held while the point is beyond in the hold mode, and
      // gets a timed trigger in the press mode.
      EXPECT_EQ(arrows->held("right"), hold);
      if (!hold) EXPECT_EQ(arrows->trigger_count("right"), 15) << "lit for the overlay's timed trigger";
      out->handle(RIGHT_OF_BOX, BOX, hold);
      EXPECT_EQ(sent(), none) << "no repeat while beyond";
      out->handle(BACK_ACROSS, BOX, hold);
      EXPECT_EQ(sent(), hold ? c.hold_back : c.press_back);
      EXPECT_FALSE(out->in_action("right"));
      EXPECT_FALSE(arrows->held("right"));
      // The arrows outlast the output, so a trigger count of 15 left by one round would let the
      // next pass without lighting anything.
      arrows->reset_arrows();
    }
  }
}

TEST_F(Directions, UnknownKeysAreDroppedAndMissingDirectionsAreUnboundWithAWarning) {
  ::testing::internal::CaptureStderr();
  auto out = output(parse_json(R"({"jump": "space", "right": "d"})"));
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warnings.find("\"gaming_keys\" names 'jump', which is no direction"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("\"gaming_keys\" has nothing for up, down, left;"), std::string::npos) << warnings;
  Strings directions;
  for (const auto& [direction, action] : out->actions()) directions.push_back(direction);
  // The directions named in the entry come first, in its order, and the missing ones are appended;
  // "jump" does not appear at all.
  EXPECT_EQ(directions, (Strings{"right", "up", "down", "left"}));

  // Beyond the top-left corner: the unbound sides go into action and light up,
  // and the ones after them are still handled.
  out->handle({0.3, 0.3}, BOX, true);
  EXPECT_EQ(sent(), Strings{});
  EXPECT_TRUE(out->in_action("left"));
  EXPECT_TRUE(out->in_action("up"));
  EXPECT_TRUE(arrows->held("up"));
  // From the corner straight to the far side: left and up end because 0.7 and 0.5 are no longer
  // beyond those edges, and right begins in the same call.
  out->handle({0.7, 0.5}, BOX, true);
  EXPECT_EQ(sent(), Strings{"key down d"});
  EXPECT_FALSE(out->in_action("left"));
  EXPECT_FALSE(out->in_action("up"));
  out->release_all();
  EXPECT_EQ(sent(), Strings{"key up d"});
  EXPECT_FALSE(out->any_in_action());
}

// Each entry must fail while it is read, before any point is handled. The rows go from a wrong
// container through wrong values to actions whose driver, method or arguments do not fit.
TEST_F(Directions, MalformedValuesRefuseTheEntryNamingTheKey) {
  struct Case {
    const char* gaming_keys;  // null: absent
    const char* message;      // the start of it
  };
  const Case cases[] = {
      {nullptr, "The body-point tracking needs \"gaming_keys\": an object from \"up\", \"down\", \"left\" and "
                "\"right\" to a key or an action"},
      {R"(["up"])", "The body-point tracking \"gaming_keys\" must be an object from"},
      {R"({"up": 5})", "The body-point tracking \"gaming_keys\" \"up\" must be a key name or an object with an "
                       "\"action\" object, not 5"},
      {R"({"up": ""})", "The body-point tracking \"gaming_keys\" \"up\" must be a key name or an object"},
      {R"({"up": {"key": "w"}})", "The body-point tracking \"gaming_keys\" \"up\" must be a key name or an object"},
      {R"({"up": {"action": "w"}})", "The body-point tracking \"gaming_keys\" \"up\" must be a key name or an object"},
      {R"({"up": {"action": {"class": "rocket", "method": "fly", "args": []}}})",
       "The body-point tracking \"gaming_keys\" \"up\" action names no usable driver operation: "},
      {R"({"up": {"action": {"class": "keyboard", "method": "fly", "args": ["w"]}}})",
       "The body-point tracking \"gaming_keys\" \"up\" action names no usable driver operation: "},
      {R"({"up": {"action": {"method": "press", "args": ["w"]}}})",
       "The body-point tracking \"gaming_keys\" \"up\" action names no usable driver operation: "},
      {R"({"up": {"action": {"class": "keyboard", "method": "press", "args": []}}})",
       "The body-point tracking \"gaming_keys\" \"up\" action needs a key or button name as its first argument, "
       "not none"},
      {R"({"up": {"action": {"class": "mouse", "method": "click", "args": [1]}}})",
       "The body-point tracking \"gaming_keys\" \"up\" action names no usable driver operation: GameMouse.click() "
       "argument 'button' must be str, not 'int'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gaming_keys ? c.gaming_keys : "absent");
    const Json value = c.gaming_keys ? parse_json(c.gaming_keys) : Json();
    try {
      read_gaming_keys(c.gaming_keys ? &value : nullptr, true);
      ADD_FAILURE() << "built";
    } catch (const Error& e) {
      // Only the start is compared, because what the driver lookup adds after "operation: " is not
      // fixed here.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// A failed release must not be forgotten, or the key would stay down with nothing left to lift it.
// release_all() goes on to the other directions before it lets the error out, and the failed
// direction stays in action, so a second call can try it again.
TEST_F(Directions, AReleaseThatFailsKeepsTheDirectionForTheNextTry) {
  // A keyboard that cannot send the release of "d" for a while.
  struct Refusing : RecordingKeyboard {
    std::atomic<bool> refuse{true};
    void key_up(const Key& key) override {
      // Throws before anything is recorded, so the log holds just the releases that went through.
      if (refuse && key.name == "d") throw RuntimeError("the device stopped answering");
      RecordingKeyboard::key_up(key);
    }
  };
  auto refusing = std::make_shared<Refusing>();
  own_keyboard = refusing;
  auto out = output(parse_json(R"({"right": "d", "up": "w"})"));
  // Right of 0.6 and above 0.4, so both bound directions go down, right before up.
  out->handle({0.7, 0.3}, BOX, true);
  EXPECT_EQ(sent(), (Strings{"key down d", "key down w"}));
  EXPECT_THROW(out->release_all(), RuntimeError);
  EXPECT_EQ(sent(), Strings{"key up w"}) << "the other direction still comes up";
  EXPECT_TRUE(out->in_action("right"));
  EXPECT_FALSE(out->in_action("up"));
  refusing->refuse = false;
  // The second call sends the release of "d" alone; "w" was finished by the first call and is not
  // sent again.
  out->release_all();
  EXPECT_EQ(sent(), Strings{"key up d"});
  EXPECT_FALSE(out->any_in_action());
}

}  // namespace
}  // namespace corvane
