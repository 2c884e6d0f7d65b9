// The gamepad base: the trailing-number rule, reports per operation, the
// toggle set and the batch scope, against a recording pad and device.
#include <gtest/gtest.h>

#include "lib/drivers/base/recording_drivers.h"

namespace corvane {
namespace {

using testing::RecordingPad;
using Log = std::vector<std::string>;

TEST(Gamepad, TrailingNumberTable) {
  struct Case {
    const char* method;
    const char* args;
    Log log;
    bool fails;
  };
  const Log press_a = {"set 1", "send", "wait 0.1", "clear 1", "send"};
  const Case cases[] = {
      {"hold", R"(["a", 2])", {"set 1", "send", "wait 2.0", "clear 1", "send"}, false},
      {"hold_button", R"(["a"])", {"set 1", "send"}, false},
      {"hold_buttons", R"(["a", "b", 0.5])", {"set 1", "set 2", "send", "wait 0.5", "clear 1", "clear 2", "send"},
       false},
      {"hold", R"([2])", {"set 2", "send"}, false},  // a lone number is the button
      {"hold", R"(["a", 0])", {"set 1", "send"}, false},
      {"hold", R"([3, "a"])", {"set 3", "set 1", "send"}, false},  // only the last argument is tested
      {"hold", R"(["7"])", {}, true},                              // a text of digits is a button name
      {"hold", R"([])", {}, true},
      {"press", R"(["a"])", press_a, false},
      {"press_button", R"(["a", 3])", {"set 1", "send", "wait 0.1", "clear 1", "send", "set 1", "send", "wait 0.1",
                                      "clear 1", "send", "set 1", "send", "wait 0.1", "clear 1", "send"},
       false},
      {"click", R"(["a", 0.5, 2])", {"set 1", "send", "wait 0.5", "clear 1", "send", "set 1", "send", "wait 0.5",
                                    "clear 1", "send"},
       false},
      {"press", R"([3])", {"set 3", "send", "wait 0.1", "clear 3", "send"}, false},
      {"press", R"(["a", 1.5])", {}, true},
      {"press", R"(["a", 0])", {}, false},
      {"press_buttons", R"(["a", 2.0])", {"set 1", "send", "wait 0.1", "clear 1", "send", "set 1", "send",
                                         "wait 0.1", "clear 1", "send"},
       false},
      {"combo", R"(["a", 2, 0.5])", {"set 1", "send", "wait 0.1", "clear 1", "send", "wait 0.5", "set 1", "send",
                                    "wait 0.1", "clear 1", "send", "wait 0.5"},
       false},
      // A combo's button given by number is that button, as a lone number is for hold and press:
      // never a hold time with nothing pressed.
      {"combo", R"([4, 2, 0.5])", {"set 4", "send", "wait 0.1", "clear 4", "send", "wait 0.5", "set 4", "send",
                                  "wait 0.1", "clear 4", "send", "wait 0.5"},
       false},
      {"combo_press", R"([1.5, 2])", {}, true},  // a fraction is no button
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args);
    RecordingPad pad;
    if (c.fails) {
      EXPECT_THROW(pad.bind(c.method)(Json::parse(c.args)), Error);
    } else {
      pad.bind(c.method)(Json::parse(c.args));
    }
    EXPECT_EQ(pad.log.entries(), c.log);
  }
}

TEST(Gamepad, OneReportPerOperation) {
  struct Case {
    const char* method;
    const char* args;
    Log log;
  };
  const Case cases[] = {
      {"button_down", R"(["a", "b"])", {"set 1", "set 2", "send"}},
      {"buttons_up", R"([4, "x"])", {"clear 4", "clear 3", "send"}},  // numbers are buttons here
      {"left_joystick", R"([1.5])", {"lstick 1.5 0.0", "send"}},     // passed on unchanged
      {"right_joystick", R"([-1, 1])", {"rstick -1.0 1.0", "send"}},
      {"left_trigger", R"([])", {"ltrigger 0.0", "send"}},
      {"right_trigger", R"([0.25])", {"rtrigger 0.25", "send"}},
      {"update", R"([])", {"send"}},
      {"reset", R"([])", {"reset", "send"}},
      {"button_down", R"(["a", "nope"])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    RecordingPad pad;
    try {
      pad.bind(c.method)(Json::parse(c.args));
    } catch (const ValueError&) {
      EXPECT_FALSE(pad.has_device());  // failed before touching the device
    }
    EXPECT_EQ(pad.log.entries(), c.log);
  }
}

TEST(Gamepad, ToggleSet) {
  RecordingPad pad;
  pad.bind("toggle")(Json{"a"});
  pad.bind("toggle_button")(Json{"a"});
  pad.bind("toggle_buttons")(Json{"b", "b"});
  EXPECT_EQ(pad.log.entries(), (Log{"set 1", "send", "clear 1", "send", "set 2", "clear 2", "send"}));
  EXPECT_TRUE(pad.held_buttons().empty());

  // A button that button_down pressed is not in the set: toggling records it.
  pad.log.clear();
  pad.bind("button_down")(Json{"x"});
  pad.bind("toggle")(Json{"x"});
  pad.bind("toggle")(Json{"x"});
  EXPECT_EQ(pad.log.entries(), (Log{"set 3", "send", "set 3", "send", "clear 3", "send"}));

  // reset keeps the set: the next toggle only forgets the button.
  pad.log.clear();
  pad.bind("toggle")(Json{"y"});
  pad.bind("reset")(Json::array());
  EXPECT_EQ(pad.held_buttons(), (std::set<ButtonValue>{{0, 4}}));
  pad.bind("toggle")(Json{"y"});
  pad.bind("toggle")(Json{"y"});
  EXPECT_EQ(pad.log.entries(), (Log{"set 4", "send", "reset", "send", "clear 4", "send", "set 4", "send"}));
}

TEST(GamepadBatch, SendsOneReportWhenLeft) {
  RecordingPad pad;
  pad.batch([](GamepadBase& p) {
    p.left_joystick(0.5, -0.5);
    p.right_trigger(1.0);
    p.press_button({PadArg{std::string("a")}});
  });
  EXPECT_EQ(pad.log.entries(),
            (Log{"lstick 0.5 -0.5", "rtrigger 1.0", "set 1", "wait 0.1", "clear 1", "send"}));
  EXPECT_FALSE(pad.batch_mode());
}

TEST(GamepadBatch, SendsTheReportEvenWhenAnErrorLeavesTheScope) {
  RecordingPad pad;
  EXPECT_THROW(pad.batch([](GamepadBase& p) {
    p.left_joystick(1.0, 0.0);
    p.button_down({ButtonName{std::string("nope")}});
    p.right_trigger(1.0);
  }),
               ValueError);
  EXPECT_EQ(pad.log.entries(), (Log{"lstick 1.0 0.0", "send"}));
  EXPECT_FALSE(pad.batch_mode());
  pad.update();
  EXPECT_EQ(pad.log.entries().back(), "send");
}

TEST(GamepadBatch, EmptyAndNestedScopes) {
  RecordingPad pad;
  pad.batch([](GamepadBase&) {});
  EXPECT_EQ(pad.devices_created, 1);
  EXPECT_EQ(pad.log.entries(), (Log{"send"}));

  pad.log.clear();
  pad.batch([](GamepadBase& p) {
    p.batch([](GamepadBase& inner) { inner.left_trigger(0.5); });
    p.right_trigger(0.5);  // batch mode ended with the inner scope
  });
  EXPECT_EQ(pad.log.entries(), (Log{"ltrigger 0.5", "send", "rtrigger 0.5", "send", "send"}));
}

TEST(Gamepad, DeviceIsCreatedOnceAndRetriedAfterAFailure) {
  RecordingPad pad;
  pad.failures_left = 1;
  EXPECT_EQ(pad.get_button(ButtonName{std::string("a")}), (ButtonValue{0, 1}));  // needs no device
  EXPECT_FALSE(pad.has_device());
  EXPECT_THROW(pad.bind("update")(Json::array()), RuntimeError);
  EXPECT_FALSE(pad.has_device());
  pad.bind("update")(Json::array());
  pad.bind("reset")(Json::array());
  EXPECT_EQ(pad.devices_created, 1);
  EXPECT_EQ(pad.log.entries(), (Log{"send", "reset", "send"}));
}

}  // namespace
}  // namespace corvane
