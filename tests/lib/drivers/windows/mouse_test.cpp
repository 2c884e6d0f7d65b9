// The desktop mouse driver against the input recorder: what each operation
// sends, the smoothing of absolute targets, relative moves passed through
// unsmoothed, and the held record after native clicks.
#include "lib/drivers/windows/mouse.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/drivers/mac/mouse.h"
#include "lib/platform/input_recorder.h"
#include "support/scoped_config.h"

namespace corvane {
namespace {

using namespace platform;

// Records the driver's waits instead of sleeping.
template <class Base>
class Waitless : public Base {
 public:
  using Base::Base;
  void pause(double seconds) override { waits.push_back(seconds); }
  std::vector<double> waits;
};
using TestMouse = Waitless<WindowsMouse>;

Json scroll_speed(const Json& speed) { return Json{{"handlers", {{"scroll", {{"speed", speed}}}}}}; }

struct Fixture {
  corvane::testing::ScopedConfig settings{scroll_speed(1.0)};
  std::shared_ptr<InputRecorder> rec = std::make_shared<InputRecorder>();
  TestMouse mouse{0.2, rec};
  CursorPoint cursor() const { return *rec->cursor_position(); }
};

Input mouse_event(std::int32_t dx, std::int32_t dy, std::int32_t data, std::uint32_t flags) {
  return Input::mouse(dx, dy, data, flags);
}

TEST(WindowsMouse, AbsoluteTargetsAreSmoothed) {
  Fixture f;
  f.mouse.bind("move_to")(Json{960, 540});
  EXPECT_EQ(f.cursor(),
            (CursorPoint{960, 540}));  // the first target that passes the dead zone is taken as is
  std::vector<int> xs;
  for (int i = 0; i < 7; ++i) {
    f.mouse.bind("move_to")(Json{1000, 540});
    xs.push_back(f.cursor().x);
  }
  // 20 % of the way each call, until the last seven inputs are equal.
  EXPECT_EQ(xs, (std::vector<int>{968, 974, 979, 983, 986, 989, 989}));

  f.mouse.bind("move_to")(Json{100.9, 200.9, false});  // smoothing off: truncated, filter untouched
  EXPECT_EQ(f.cursor(), (CursorPoint{100, 200}));
  EXPECT_TRUE(f.rec->inputs().empty());  // placing the cursor sends no input record
}

TEST(WindowsMouse, RelativeMovesAreNotSmoothed) {
  Fixture f;
  f.rec->set_cursor(500, 500);
  // A zero move gives no motion, and a steady move moves every time, with or
  // without the smoothing flag (the filter's dead zone is for positions).
  for (int i = 0; i < 5; ++i) f.mouse.bind("move")(Json{0, 0});
  EXPECT_EQ(f.cursor(), (CursorPoint{500, 500}));
  std::vector<int> xs;
  for (int i = 0; i < 5; ++i) {
    f.mouse.bind("move")(Json{10, 0});
    xs.push_back(f.cursor().x);
  }
  EXPECT_EQ(xs, (std::vector<int>{510, 520, 530, 540, 550}));
  f.mouse.bind("move")(Json{-10, 5, true});
  EXPECT_EQ(f.cursor(), (CursorPoint{540, 505}));

  // Sums are truncated toward zero and fractions never carried over.
  for (int i = 0; i < 3; ++i) f.mouse.bind("move")(Json{0.6, 0.6, false});
  EXPECT_EQ(f.cursor(), (CursorPoint{540, 505}));
  f.mouse.bind("move")(Json{-0.6, 0, false});
  EXPECT_EQ(f.cursor(), (CursorPoint{539, 505}));

  // Relative moves leave the filter alone: an absolute target afterwards
  // is still the first one and is taken as is.
  f.mouse.bind("move_to")(Json{1200, 800});
  EXPECT_EQ(f.cursor(), (CursorPoint{1200, 800}));

  f.rec->set_cursor_readable(false);
  EXPECT_THROW(f.mouse.bind("move")(Json{1, 1}), OSError);
  EXPECT_EQ(f.mouse.position(), std::nullopt);
}

TEST(WindowsMouse, GamePathRecords) {
  struct Case {
    const char* method;
    Json args;
    Input expected;
  };
  const std::uint32_t ABS = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  const Case cases[] = {
      {"move_directinput", Json{2.9, -2.9, false}, mouse_event(2, -2, 0, MOUSEEVENTF_MOVE)},
      {"move_directinput", Json{0, 0}, mouse_event(0, 0, 0, MOUSEEVENTF_MOVE)},  // not smoothed
      {"move_to_directinput", Json{0, 0, false}, mouse_event(1, 1, 0, ABS)},
      {"move_to_directinput", Json{960, 540, false}, mouse_event(32769, 32769, 0, ABS)},
      {"move_to_directinput", Json{1919, 1079, false}, mouse_event(65502, 65476, 0, ABS)},
      // Outside the screen: sent as computed, 65536 scale plus one.
      {"move_to_directinput", Json{-10, 2160, false}, mouse_event(-341, 131073, 0, ABS)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
    Fixture f;
    f.mouse.bind(c.method)(c.args);
    EXPECT_EQ(f.rec->inputs(), std::vector<Input>{c.expected});
    EXPECT_EQ(f.mouse.waits, std::vector<double>{0.1});
  }
}

// The fail-safe switch is process-wide, and starting the drivers or making a
// pen turns it off: a test sets the state it relies on and gives back the one
// it found, whatever ran before it in the same process.
class FailSafeSwitch {
 public:
  explicit FailSafeSwitch(bool on) : before_(WindowsMouse::fail_safe()) { WindowsMouse::set_fail_safe(on); }
  ~FailSafeSwitch() { WindowsMouse::set_fail_safe(before_); }
  FailSafeSwitch(const FailSafeSwitch&) = delete;
  FailSafeSwitch& operator=(const FailSafeSwitch&) = delete;

 private:
  bool before_;
};

TEST(WindowsMouse, GamePathFailSafe) {
  // Off, as a pen made earlier in this process leaves it.
  FailSafeSwitch left_off(false);
  {
    FailSafeSwitch set(true);
    Fixture f;
    f.mouse.bind("move_to_directinput")(Json{0, 0, false});
    EXPECT_EQ(f.cursor(), (CursorPoint{0, 0}));
    ASSERT_TRUE(WindowsMouse::fail_safe());
    EXPECT_THROW(f.mouse.bind("move_directinput")(Json{5, 5}), RuntimeError);
    EXPECT_THROW(f.mouse.bind("move_to_directinput")(Json{5, 5}), RuntimeError);
    EXPECT_EQ(f.rec->inputs().size(), 1u);  // nothing more was sent
    {
      FailSafeSwitch off(false);
      f.mouse.bind("move_directinput")(Json{5, 5});
    }
    EXPECT_TRUE(WindowsMouse::fail_safe());
    EXPECT_EQ(f.cursor(), (CursorPoint{5, 5}));
  }
  EXPECT_FALSE(WindowsMouse::fail_safe());  // the state found is given back
}

TEST(WindowsMouse, ScrollRecords) {
  struct Case {
    Json speed;  // the setting "handlers/scroll/speed"
    Json args;
    std::vector<Input> expected;
  };
  const Case cases[] = {
      {1, Json{0, 1}, {mouse_event(0, 0, 120, MOUSEEVENTF_WHEEL)}},
      {1, Json{0, -1}, {mouse_event(0, 0, -120, MOUSEEVENTF_WHEEL)}},
      {1, Json{1}, {mouse_event(0, 0, 120, MOUSEEVENTF_HWHEEL)}},
      {1, Json{2, 3}, {mouse_event(0, 0, 360, MOUSEEVENTF_WHEEL), mouse_event(0, 0, 240, MOUSEEVENTF_HWHEEL)}},
      {1, Json::array(), {}},
      {0.5, Json{0, 1}, {mouse_event(0, 0, 60, MOUSEEVENTF_WHEEL)}},
      {0.3, Json{0, -1}, {mouse_event(0, 0, -36, MOUSEEVENTF_WHEEL)}},  // truncated toward zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed.dump() + " " + c.args.dump());
    corvane::testing::ScopedConfig settings(scroll_speed(c.speed));
    auto rec = std::make_shared<InputRecorder>();
    TestMouse mouse(0.2, rec);
    settings.store().set("handlers/scroll/speed", 10);  // read once, when the driver was made
    mouse.bind("scroll")(c.args);
    EXPECT_EQ(rec->inputs(), c.expected);
  }
  for (const Json& settings : {Json::object(), scroll_speed("fast")}) {
    SCOPED_TRACE(settings.dump());
    corvane::testing::ScopedConfig config(settings);
    auto rec = std::make_shared<InputRecorder>();
    TestMouse mouse(0.2, rec);
    EXPECT_THROW(mouse.bind("scroll")(Json{0, 1}), TypeError);
    EXPECT_TRUE(rec->inputs().empty());
  }
}

TEST(WindowsMouse, ButtonRecords) {
  struct Case {
    const char* method;
    const char* button;
    std::vector<Input> expected;
    std::vector<double> waits;
  };
  const Case cases[] = {
      {"mouse_down", "left", {mouse_event(0, 0, 0, MOUSEEVENTF_LEFTDOWN)}, {}},
      {"mouse_up", "right", {mouse_event(0, 0, 0, MOUSEEVENTF_RIGHTUP)}, {}},
      {"click",
       "middle",
       {mouse_event(0, 0, 0, MOUSEEVENTF_MIDDLEDOWN), mouse_event(0, 0, 0, MOUSEEVENTF_MIDDLEUP)},
       {}},
      {"double_click",
       "x1",
       {mouse_event(0, 0, 1, MOUSEEVENTF_XDOWN), mouse_event(0, 0, 1, MOUSEEVENTF_XUP),
        mouse_event(0, 0, 1, MOUSEEVENTF_XDOWN), mouse_event(0, 0, 1, MOUSEEVENTF_XUP)},
       {}},
      {"mouse_down", "x2", {mouse_event(0, 0, 2, MOUSEEVENTF_XDOWN)}, {}},
      // "press" stays the base's timed click: press, 0.1 s, release.
      {"press",
       "left",
       {mouse_event(0, 0, 0, MOUSEEVENTF_LEFTDOWN), mouse_event(0, 0, 0, MOUSEEVENTF_LEFTUP)},
       {0.1}},
      {"mouse_down", "Left", {}, {}},
      {"click", "wheel", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.button);
    Fixture f;
    if (c.expected.empty()) {
      EXPECT_THROW(f.mouse.bind(c.method)(Json{c.button}), KeyError);
    } else {
      f.mouse.bind(c.method)(Json{c.button});
    }
    EXPECT_EQ(f.rec->inputs(), c.expected);
    EXPECT_EQ(f.mouse.waits, c.waits);
    for (const Input& in : f.rec->inputs()) EXPECT_EQ(in.mi.time, 0u);
  }
  // Every record goes to the system alone.
  Fixture f;
  f.mouse.bind("double_click")(Json{"left"});
  for (const auto& call : f.rec->calls()) EXPECT_EQ(call.inputs.size(), 1u);
}

TEST(WindowsMouse, NativeClickOfAHeldButtonKeepsTheHeldRecordTrue) {
  Fixture f;
  f.mouse.bind("hold")(Json{"left"});
  EXPECT_EQ(f.rec->buttons_down(), (std::set<std::string>{"left"}));
  f.mouse.bind("click")(Json{"left"});
  // The click left the button up on the device, so it is no longer held...
  EXPECT_TRUE(f.rec->buttons_down().empty());
  EXPECT_TRUE(f.mouse.held().empty());
  // ...and the next hold presses it again instead of believing it is down.
  f.mouse.bind("hold")(Json{"left"});
  EXPECT_EQ(f.rec->buttons_down(), (std::set<std::string>{"left"}));
  f.mouse.bind("double_click")(Json{"left"});
  EXPECT_TRUE(f.mouse.held().empty());
  EXPECT_TRUE(f.rec->buttons_down().empty());
}

TEST(WindowsMouse, SharedPointsAndDirectPlacement) {
  Fixture f;
  EXPECT_EQ(f.mouse.dom_hand.get(), (std::pair<double, double>{0.0, 0.0}));
  f.mouse.off_hand.set({12.5, 40.0});
  EXPECT_EQ(f.mouse.off_hand.get(), (std::pair<double, double>{12.5, 40.0}));
  f.mouse.set_position(30, 40);
  EXPECT_EQ(f.mouse.position(), (std::optional<std::pair<int, int>>{{30, 40}}));
  f.mouse.bind("move_to")(Json{700, 300});  // the placement did not reach the filter
  EXPECT_EQ(f.cursor(), (CursorPoint{700, 300}));
}

TEST(MacMouse, IsTheDesktopMouseUnchanged) {
  corvane::testing::ScopedConfig settings(scroll_speed(2));
  auto rec = std::make_shared<InputRecorder>();
  Waitless<MacMouse> mouse(0.2, rec);
  EXPECT_EQ(mouse.class_name(), "MacMouse");
  mouse.bind("move_to")(Json{960, 540});
  mouse.bind("move")(Json{10, 0});
  mouse.bind("scroll")(Json{0, 1});
  mouse.bind("click")(Json{"right"});
  mouse.bind("move_to_directinput")(Json{960, 540, false});
  EXPECT_EQ(*rec->cursor_position(), (CursorPoint{960, 540}));
  EXPECT_EQ(rec->cursor_sets(), (std::vector<CursorPoint>{{960, 540}, {970, 540}}));
  EXPECT_EQ(rec->inputs(),
            (std::vector<Input>{mouse_event(0, 0, 240, MOUSEEVENTF_WHEEL),
                                mouse_event(0, 0, 0, MOUSEEVENTF_RIGHTDOWN),
                                mouse_event(0, 0, 0, MOUSEEVENTF_RIGHTUP),
                                mouse_event(32769, 32769, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE)}));
}

}  // namespace
}  // namespace corvane
