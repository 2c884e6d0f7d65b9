// The virtual pads against the recording controller bus: button names and
// numbers, the DualShock 4's three kinds of button, stick and trigger
// conversions, batches, plugging in and the bus's failures.
#include "lib/drivers/windows/gamepad.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"

namespace corvane {
namespace {

using namespace platform;

// Each test calls the pads through bind(name)(json args), the path a mode action takes, then reads
// what the recording bus got or what the device's report now holds. An operation changes the pad's
// report and sends it whole, so the last sent report shows the full state and the number of
// reports shows how often the pad sent. The pad is plugged in on first use, which itself sends one
// neutral report, and the counts below include it. Timed presses run at once because pause does
// nothing here.
template <class Pad>
class Waitless : public Pad {
 public:
  using Pad::Pad;
  void pause(double) override {}
};

// Both pads share one bus, and each pad's target picks out its own reports. The bus must stay
// declared first, because the initialisers of the pads use it. The helpers go through device(), so
// a pad has to be used once before they are called.
struct Pads {
  std::shared_ptr<PadRecorder> bus = std::make_shared<PadRecorder>();
  Waitless<DS4Gamepad> ds4{bus};
  Waitless<X360Gamepad> x360{bus};

  Ds4Report ds4_report() { return ds4.device()->report(); }
  XusbReport x360_report() { return x360.device()->report(); }
  std::vector<Ds4Report> ds4_sent() { return bus->ds4_reports(ds4.device()->target()); }
  std::vector<XusbReport> x360_sent() { return bus->x360_reports(x360.device()->target()); }
};

// The hat sits in the low four bits of the same word as the buttons, and north is 0 there. A
// report without a direction therefore needs the explicit "none" value, or it would read as up.
// Sticks and triggers keep the report's defaults, so comparing whole reports also proves that they
// did not move.
Ds4Report ds4_with(std::uint16_t buttons, std::uint8_t hat = DS4_BUTTON_DPAD_NONE, std::uint8_t special = 0) {
  Ds4Report r;
  r.wButtons = static_cast<std::uint16_t>(buttons | hat);
  r.bSpecial = special;
  return r;
}

// Here the D-pad is made of ordinary button bits, so no neutral value has to be mixed in.
XusbReport x360_with(std::uint16_t buttons) {
  XusbReport r;
  r.wButtons = buttons;
  return r;
}

// Names are matched without regard to case, and several names lead to one button. The Xbox 360 pad
// refuses the diagonals, the touchpad and the trigger names, since its report has no single button
// bit for them.
TEST(Gamepads, ButtonNamesOnBothPads) {
  struct Case {
    const char* name;
    Ds4Report ds4;                      // the report after button_down
    std::optional<std::uint16_t> x360;  // nothing: the name fails there
  };
  const Case cases[] = {
      {"a", ds4_with(DS4_BUTTON_CROSS), XUSB_GAMEPAD_A},
      {"cross", ds4_with(DS4_BUTTON_CROSS), XUSB_GAMEPAD_A},
      {"B", ds4_with(DS4_BUTTON_CIRCLE), XUSB_GAMEPAD_B},
      {"Triangle", ds4_with(DS4_BUTTON_TRIANGLE), XUSB_GAMEPAD_Y},
      {"x", ds4_with(DS4_BUTTON_SQUARE), XUSB_GAMEPAD_X},
      {"L1", ds4_with(DS4_BUTTON_SHOULDER_LEFT), XUSB_GAMEPAD_LEFT_SHOULDER},
      {"Lb", ds4_with(DS4_BUTTON_SHOULDER_LEFT), XUSB_GAMEPAD_LEFT_SHOULDER},
      {"rb", ds4_with(DS4_BUTTON_SHOULDER_RIGHT), XUSB_GAMEPAD_RIGHT_SHOULDER},
      {"lsb", ds4_with(DS4_BUTTON_THUMB_LEFT), XUSB_GAMEPAD_LEFT_THUMB},
      {"r3", ds4_with(DS4_BUTTON_THUMB_RIGHT), XUSB_GAMEPAD_RIGHT_THUMB},
      {"START", ds4_with(DS4_BUTTON_OPTIONS), XUSB_GAMEPAD_START},
      {"pause", ds4_with(DS4_BUTTON_OPTIONS), XUSB_GAMEPAD_START},
      {"select", ds4_with(DS4_BUTTON_SHARE), XUSB_GAMEPAD_BACK},
      {"xbox", ds4_with(0, DS4_BUTTON_DPAD_NONE, DS4_SPECIAL_BUTTON_PS), XUSB_GAMEPAD_GUIDE},
      {"playstation", ds4_with(0, DS4_BUTTON_DPAD_NONE, DS4_SPECIAL_BUTTON_PS), XUSB_GAMEPAD_GUIDE},
      {"up", ds4_with(0, DS4_BUTTON_DPAD_NORTH), XUSB_GAMEPAD_DPAD_UP},
      {"west", ds4_with(0, DS4_BUTTON_DPAD_WEST), XUSB_GAMEPAD_DPAD_LEFT},
      {"upright", ds4_with(0, DS4_BUTTON_DPAD_NORTHEAST), std::nullopt},
      {"southwest", ds4_with(0, DS4_BUTTON_DPAD_SOUTHWEST), std::nullopt},
      {"l2", ds4_with(DS4_BUTTON_TRIGGER_LEFT), std::nullopt},  // the digital bit only
      {"rt", ds4_with(DS4_BUTTON_TRIGGER_RIGHT), std::nullopt},
      {"touch", ds4_with(0, DS4_BUTTON_DPAD_NONE, DS4_SPECIAL_BUTTON_TOUCHPAD), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New pads for each name, so that no button of an earlier case is still down in the report.
    Pads p;
    p.ds4.bind("button_down")(Json{c.name});
    EXPECT_EQ(p.ds4_sent().back(), c.ds4);
    if (c.x360) {
      // The plural name reaches the same operation as "button_down".
      p.x360.bind("buttons_down")(Json{c.name});
      EXPECT_EQ(p.x360_sent().back(), x360_with(*c.x360));
    } else {
      EXPECT_THROW(p.x360.bind("button_down")(Json{c.name}), ValueError);
    }
  }
  // The sizes pin the whole name tables, aliases included: adding or dropping a name has to change
  // these numbers too.
  EXPECT_EQ(DS4Gamepad::button_mapping().size(), 63u);
  EXPECT_EQ(X360Gamepad::button_mapping().size(), 45u);
}

TEST(Gamepads, DpadKinds) {
  Pads p;
  // DualShock 4: one hat value; the last direction shows, any release centres it.
  p.ds4.bind("button_down")(Json{"up", "left", "cross"});
  // Up (0) is replaced by left (6) in the hat, while cross has its own bit and stays down.
  EXPECT_EQ(p.ds4_report(), ds4_with(DS4_BUTTON_CROSS, DS4_BUTTON_DPAD_WEST));
  // Up is no longer the direction shown, yet its release still centres the hat and left is lost.
  p.ds4.bind("button_up")(Json{"up"});
  EXPECT_EQ(p.ds4_report(), ds4_with(DS4_BUTTON_CROSS, DS4_BUTTON_DPAD_NONE));
  // Xbox 360: four bits that combine.
  p.x360.bind("button_down")(Json{"up", "left"});
  EXPECT_EQ(p.x360_report(), x360_with(XUSB_GAMEPAD_DPAD_UP | XUSB_GAMEPAD_DPAD_LEFT));
  p.x360.bind("release")(Json{"up"});
  EXPECT_EQ(p.x360_report(), x360_with(XUSB_GAMEPAD_DPAD_LEFT));
  // A bad name anywhere in a call presses nothing and sends nothing.
  size_t sent = p.x360_sent().size();
  // "a" is valid and comes first, but it is not pressed either: all names are resolved before the
  // report changes.
  EXPECT_THROW(p.x360.bind("button_down")(Json{"a", "upright"}), ValueError);
  EXPECT_EQ(p.x360_report(), x360_with(XUSB_GAMEPAD_DPAD_LEFT));
  EXPECT_EQ(p.x360_sent().size(), sent);
}

TEST(Gamepads, ButtonNumbers) {
  Pads p;
  // 12288 is 4096 + 8192, the bits of A and B, so one number may carry several buttons.
  p.x360.bind("button_down")(Json{12288});  // A and B at once
  EXPECT_EQ(p.x360_report(), x360_with(XUSB_GAMEPAD_A | XUSB_GAMEPAD_B));
  // The same number means different buttons on the two pads: 4096 is A on the Xbox 360 pad and
  // Share on this one.
  p.ds4.bind("button_down")(Json{4096, 32});
  EXPECT_EQ(p.ds4_report(), ds4_with(DS4_BUTTON_SHARE | DS4_BUTTON_CROSS));
  // A string of digits is looked up as a name, a negative number is no bit mask, and 0x10000 is
  // one past the 16-bit field.
  for (const Json& bad : {Json{"4096"}, Json{1}, Json{-32}, Json{0x10000}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(p.ds4.bind("button_down")(bad), ValueError);  // 1 would write into the hat
  }
  // 0x0800 fits the field but belongs to no button, so fitting is not enough.
  EXPECT_THROW(p.x360.bind("button_down")(Json{0x0800}), ValueError);
  // A fraction is the wrong kind of value, hence TypeError where a whole number that names no
  // button gives ValueError.
  EXPECT_THROW(p.x360.bind("button_down")(Json{2.5}), TypeError);
  EXPECT_EQ(p.ds4_report(), ds4_with(DS4_BUTTON_SHARE | DS4_BUTTON_CROSS));

  // A lone number is the button: press [4096] presses A once.
  Pads q;
  // Three reports: the neutral one from plugging in, A down, A up. Had the number been taken as a
  // duration, A would be missing.
  q.x360.bind("press")(Json{4096});
  EXPECT_EQ(q.x360_sent(), (std::vector<XusbReport>{XusbReport{}, x360_with(XUSB_GAMEPAD_A), XusbReport{}}));
  q.x360.bind("hold")(Json{4096});
  EXPECT_EQ(q.x360_report(), x360_with(XUSB_GAMEPAD_A));
  // B has gone down and up again by the time the call returns, and A, held without a duration, is
  // left alone.
  q.x360.bind("hold")(Json{"b", 0.5});  // after a button, the number is the duration
  EXPECT_EQ(q.x360_report(), x360_with(XUSB_GAMEPAD_A));
}

TEST(Gamepads, SticksAndTriggers) {
  struct Case {
    double v;
    std::int16_t x360_axis;
    std::uint8_t ds4_axis;
    std::uint8_t trigger;
  };
  const Case cases[] = {
      {1.0, 32767, 255, 255}, {-1.0, -32767, 1, 0},   {0.5, 16384, 192, 128},
      {0.0, 0, 128, 0},       {1.5, 32767, 255, 255}, {-2.0, -32768, 0, 0},  // kept within the fields
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    Pads p;
    p.x360.bind("left_joystick")(Json{c.v, -c.v});
    p.x360.bind("right_trigger")(Json{c.v});
    p.ds4.bind("right_joystick")(Json{c.v, c.v});
    p.ds4.bind("left_trigger")(Json{c.v});
    XusbReport x = p.x360_sent().back();
    EXPECT_EQ(x.sThumbLX, c.x360_axis);
    EXPECT_EQ(x.bRightTrigger, c.trigger);
    // Moving one stick leaves the other centred, at 0 here and at 128 on the DualShock 4.
    EXPECT_EQ(x.sThumbRX, 0);
    Ds4Report d = p.ds4_sent().back();
    EXPECT_EQ(d.bThumbRX, c.ds4_axis);
    EXPECT_EQ(d.bThumbRY, c.ds4_axis);  // the y axis is not inverted
    EXPECT_EQ(d.bTriggerL, c.trigger);
    EXPECT_EQ(d.bThumbLX, 128);
  }
  Pads p;
  // NaN cannot be limited to a range, so it is refused where 1.5 is merely cut to the maximum.
  EXPECT_THROW(p.x360.left_joystick(std::nan(""), 0), ValueError);
  // "l2" is the digital bit; the analog trigger stays where it was.
  p.ds4.left_trigger(0.5);
  p.ds4.bind("press")(Json{"l2"});
  EXPECT_EQ(p.ds4_report().bTriggerL, 128);
}

// These operations take the field's own integers and skip the scaling, so -32768 arrives as given,
// whereas a stick value of -1.0 ends at -32767.
TEST(Gamepads, RawValuesReachTheXbox360ReportUnchanged) {
  Pads p;
  p.x360.bind("joystick_left_move")(Json{5749, -32767});
  p.x360.bind("joystick_right_move")(Json{-32768, 32767});
  p.x360.bind("joystick_left_trigger")(Json{255});
  p.x360.bind("joystick_right_trigger")(Json{68});
  XusbReport expected;
  expected.sThumbLX = 5749;
  expected.sThumbLY = -32767;
  expected.sThumbRX = -32768;
  expected.sThumbRY = 32767;
  expected.bLeftTrigger = 255;
  expected.bRightTrigger = 68;
  ASSERT_EQ(p.x360_sent().size(), 5u) << "plugged in, then one report per operation";
  EXPECT_EQ(p.x360_sent().back(), expected);
  // Out of a field's range, or not whole: refused before anything changes.
  EXPECT_THROW(p.x360.bind("joystick_left_move")(Json{32768, 0}), ValueError);
  EXPECT_THROW(p.x360.bind("joystick_right_trigger")(Json{-1}), ValueError);
  EXPECT_THROW(p.x360.bind("joystick_left_trigger")(Json{0.5}), TypeError);
  // A refused call must not send even the unchanged report.
  EXPECT_EQ(p.x360_sent().size(), 5u);
  EXPECT_EQ(p.x360_report(), expected);
}

// PS and northeast are both 1, in different fields. If the toggle state were kept by number alone,
// the second call would take northeast for a button already down.
TEST(Gamepads, TogglesKeepTheKindsApart) {
  Pads p;
  p.ds4.bind("toggle")(Json{"ps"});
  EXPECT_EQ(p.ds4_report(), ds4_with(0, DS4_BUTTON_DPAD_NONE, DS4_SPECIAL_BUTTON_PS));
  p.ds4.bind("toggle")(Json{"northeast"});  // same number as PS, another kind
  EXPECT_EQ(p.ds4_report(), ds4_with(0, DS4_BUTTON_DPAD_NORTHEAST, DS4_SPECIAL_BUTTON_PS));
  p.ds4.bind("toggle")(Json{"ps"});
  // "upright" is another name for northeast, so the state follows the button and not the name that
  // was used.
  p.ds4.bind("toggle_buttons")(Json{"upright"});
  EXPECT_EQ(p.ds4_report(), ds4_with(0));
}

TEST(Gamepads, BatchSendsOneReport) {
  Pads p;
  // Plugs the pad in first, so that its neutral report is already in the count taken before the
  // batch.
  p.ds4.bind("update")(Json::array());
  size_t before = p.ds4_sent().size();
  // Both changes collect in the report, and the single send comes when the function returns.
  p.ds4.batch([](GamepadBase& pad) {
    pad.button_down({ButtonName{std::string("a")}});
    pad.left_joystick(1.0, 0.0);
  });
  auto sent = p.ds4_sent();
  ASSERT_EQ(sent.size(), before + 1);
  Ds4Report expected = ds4_with(DS4_BUTTON_CROSS);
  expected.bThumbLX = 255;
  EXPECT_EQ(sent.back(), expected);
  p.ds4.bind("reset")(Json::array());
  EXPECT_EQ(p.ds4_sent().back(), Ds4Report{});
}

TEST(Gamepads, PluggingInAndBusFailures) {
  auto bus = std::make_shared<PadRecorder>();
  {
    Waitless<X360Gamepad> pad(bus);
    EXPECT_EQ(bus->targets_added(), 0);  // nothing plugged in until first use
    // An operation with no buttons still sends a report, which is what the count of three relies
    // on.
    pad.bind("button_down")(Json::array());
    pad.bind("button_up")(Json::array());
    EXPECT_EQ(bus->targets_added(), 1);
    // The initial report when plugged in, then one report per operation.
    EXPECT_EQ(bus->x360_reports(pad.device()->target()).size(), 3u);

    // The press fails at its first send, with A already down in the report, and the exception
    // skips the release. That is why A is still down in the later update.
    bus->fail_updates(PadBusResult::TargetNotPluggedIn);
    try {
      pad.bind("press")(Json{"a"});
      ADD_FAILURE() << "the refused send was not reported";
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "VIGEM_ERROR_TARGET_NOT_PLUGGED_IN");
    }
    bus->fail_updates(PadBusResult::None);
    // The changed report stays and goes out with the next send.
    pad.update();
    EXPECT_EQ(bus->x360_reports(pad.device()->target()).back(), x360_with(XUSB_GAMEPAD_A));
  }
  EXPECT_TRUE(bus->targets().empty());  // unplugged with the pad

  bus->refuse_attach(true);
  Waitless<DS4Gamepad> pad(bus);
  EXPECT_THROW(pad.bind("update")(Json::array()), RuntimeError);
  // A failed attach leaves no half-made device behind, so the pad can start afresh on its next
  // use.
  EXPECT_FALSE(pad.has_device());
  EXPECT_TRUE(bus->targets().empty());
  bus->refuse_attach(false);
  pad.bind("update")(Json::array());  // the next use tries again
  EXPECT_TRUE(pad.has_device());
  EXPECT_EQ(bus->targets().size(), 1u);
}

}  // namespace
}  // namespace corvane
