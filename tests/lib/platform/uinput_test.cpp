// The virtual game controllers, touch screen and pen over uinput, through the
// recording device maker: reports and contacts to kernel events, the devices'
// identities, refused devices, and what release leaves on each device.
#include "lib/platform/uinput.h"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <cerrno>

#include "lib/common/errors.h"
#include "lib/drivers/windows/gamepad.h"
#include "lib/platform/uinput_pad.h"
#include "lib/platform/uinput_touch.h"

namespace corvane::platform {
namespace {

using Events = std::vector<EvdevEvent>;

EvdevEvent key(std::uint16_t code, int value) { return EvdevEvent{EV_KEY, code, value}; }
EvdevEvent abs(std::uint16_t code, int value) { return EvdevEvent{EV_ABS, code, value}; }
const EvdevEvent SYN = SYN_FRAME_END;

// Takes the list by value, so the end of frame is appended to a copy and the table rows stay as
// written.
Events with_syn(Events events) {
  events.push_back(SYN);
  return events;
}

// The fields not set keep their defaults, so a difference from the initial report comes from the
// buttons alone.
XusbReport x360(std::uint16_t buttons) {
  XusbReport r;
  r.wButtons = buttons;
  return r;
}

// The hat shares wButtons with the button flags and the two are ORed together. Pass the direction
// through hat and keep it out of buttons, or the two values mix. The default is the neutral hat,
// since a pad with no direction pressed still has to say so.
Ds4Report ds4(std::uint16_t buttons, std::uint8_t hat = DS4_BUTTON_DPAD_NONE, std::uint8_t special = 0) {
  Ds4Report r;
  r.wButtons = static_cast<std::uint16_t>(buttons | hat);
  r.bSpecial = special;
  return r;
}

// --- Reports to events -----------------------------------------------------

TEST(UinputPads, Xbox360ReportsBecomeTheEventsOfThatControllersDriver) {
  struct Case {
    const char* what;
    XusbReport report;
    Events events;  // from the initial report; SYN_REPORT follows
  };
  // The y axes are negated on the way: up at 32767 becomes -32767. Full down at -32768 becomes
  // 32767, because its plain negation, 32768, would be past the axis maximum. The x axes pass
  // through unchanged, so left stays -32768.
  auto stick = [](std::int16_t lx, std::int16_t ly, std::int16_t rx, std::int16_t ry) {
    XusbReport r;
    r.sThumbLX = lx;
    r.sThumbLY = ly;
    r.sThumbRX = rx;
    r.sThumbRY = ry;
    return r;
  };
  XusbReport triggers;
  triggers.bLeftTrigger = 255;
  triggers.bRightTrigger = 128;
  // Whole frames are compared, so an additional event or a different order fails the row. Opposite
  // directions add up to a centred hat, which is no change, and leave just the end of frame.
  const Case cases[] = {
      {"A", x360(XUSB_GAMEPAD_A), {key(BTN_A, 1)}},
      {"B", x360(XUSB_GAMEPAD_B), {key(BTN_B, 1)}},
      {"X", x360(XUSB_GAMEPAD_X), {key(BTN_X, 1)}},
      {"Y", x360(XUSB_GAMEPAD_Y), {key(BTN_Y, 1)}},
      {"LB", x360(XUSB_GAMEPAD_LEFT_SHOULDER), {key(BTN_TL, 1)}},
      {"RB", x360(XUSB_GAMEPAD_RIGHT_SHOULDER), {key(BTN_TR, 1)}},
      {"Back", x360(XUSB_GAMEPAD_BACK), {key(BTN_SELECT, 1)}},
      {"Start", x360(XUSB_GAMEPAD_START), {key(BTN_START, 1)}},
      {"Guide", x360(XUSB_GAMEPAD_GUIDE), {key(BTN_MODE, 1)}},
      {"L3", x360(XUSB_GAMEPAD_LEFT_THUMB), {key(BTN_THUMBL, 1)}},
      {"R3", x360(XUSB_GAMEPAD_RIGHT_THUMB), {key(BTN_THUMBR, 1)}},
      {"A and B", x360(XUSB_GAMEPAD_A | XUSB_GAMEPAD_B), {key(BTN_A, 1), key(BTN_B, 1)}},
      {"up", x360(XUSB_GAMEPAD_DPAD_UP), {abs(ABS_HAT0Y, -1)}},
      {"down", x360(XUSB_GAMEPAD_DPAD_DOWN), {abs(ABS_HAT0Y, 1)}},
      {"left", x360(XUSB_GAMEPAD_DPAD_LEFT), {abs(ABS_HAT0X, -1)}},
      {"right", x360(XUSB_GAMEPAD_DPAD_RIGHT), {abs(ABS_HAT0X, 1)}},
      {"up-left", x360(XUSB_GAMEPAD_DPAD_UP | XUSB_GAMEPAD_DPAD_LEFT), {abs(ABS_HAT0X, -1), abs(ABS_HAT0Y, -1)}},
      {"up and down cancel", x360(XUSB_GAMEPAD_DPAD_UP | XUSB_GAMEPAD_DPAD_DOWN), {}},
      // The report's y points up, evdev's down.
      {"sticks right and up", stick(32767, 32767, 32767, 32767),
       {abs(ABS_X, 32767), abs(ABS_Y, -32767), abs(ABS_RX, 32767), abs(ABS_RY, -32767)}},
      {"sticks left and down", stick(-32768, -32768, -32768, -32768),
       {abs(ABS_X, -32768), abs(ABS_Y, 32767), abs(ABS_RX, -32768), abs(ABS_RY, 32767)}},
      {"triggers", triggers, {abs(ABS_Z, 255), abs(ABS_RZ, 128)}},
      {"initial report", XusbReport{}, {}},
  };
  for (const Case& c : cases) {
    // A new PadEvents for each row, so every frame is measured against the initial report and no
    // row depends on the one before.
    PadEvents pad(PadType::X360);
    EXPECT_EQ(pad.frame(c.report), with_syn(c.events)) << c.what;
  }
}

TEST(UinputPads, DualShock4ReportsBecomeTheEventsOfThatControllersDriver) {
  struct Case {
    const char* what;
    Ds4Report report;
    Events events;
  };
  // The bytes reach the axes unchanged: 0 stays 0 and 255 stays 255, for y as well as x.
  auto stick = [](std::uint8_t lx, std::uint8_t ly, std::uint8_t rx, std::uint8_t ry) {
    Ds4Report r;
    r.bThumbLX = lx;
    r.bThumbLY = ly;
    r.bThumbRX = rx;
    r.bThumbRY = ry;
    return r;
  };
  Ds4Report triggers;
  // The analogue and digital halves of a trigger are independent. These values give ABS_Z and
  // ABS_RZ events without BTN_TL2 or BTN_TR2, and the digital rows below give the keys without
  // moving the axes. The 1 on the right shows that even the smallest pull is passed on.
  triggers.bTriggerL = 255;
  triggers.bTriggerR = 1;
  // The hat is one direction value in the report but two axes in evdev, so a diagonal gives two
  // events, x before y: north-west is -1 and -1.
  const Case cases[] = {
      {"cross", ds4(DS4_BUTTON_CROSS), {key(BTN_SOUTH, 1)}},
      {"circle", ds4(DS4_BUTTON_CIRCLE), {key(BTN_EAST, 1)}},
      {"triangle", ds4(DS4_BUTTON_TRIANGLE), {key(BTN_NORTH, 1)}},
      {"square", ds4(DS4_BUTTON_SQUARE), {key(BTN_WEST, 1)}},
      {"L1", ds4(DS4_BUTTON_SHOULDER_LEFT), {key(BTN_TL, 1)}},
      {"R1", ds4(DS4_BUTTON_SHOULDER_RIGHT), {key(BTN_TR, 1)}},
      {"digital L2 only", ds4(DS4_BUTTON_TRIGGER_LEFT), {key(BTN_TL2, 1)}},
      {"digital R2 only", ds4(DS4_BUTTON_TRIGGER_RIGHT), {key(BTN_TR2, 1)}},
      {"share", ds4(DS4_BUTTON_SHARE), {key(BTN_SELECT, 1)}},
      {"options", ds4(DS4_BUTTON_OPTIONS), {key(BTN_START, 1)}},
      {"L3", ds4(DS4_BUTTON_THUMB_LEFT), {key(BTN_THUMBL, 1)}},
      {"R3", ds4(DS4_BUTTON_THUMB_RIGHT), {key(BTN_THUMBR, 1)}},
      {"PS", ds4(0, DS4_BUTTON_DPAD_NONE, DS4_SPECIAL_BUTTON_PS), {key(BTN_MODE, 1)}},
      {"touchpad", ds4(0, DS4_BUTTON_DPAD_NONE, DS4_SPECIAL_BUTTON_TOUCHPAD), {key(BTN_TRIGGER_HAPPY1, 1)}},
      {"north", ds4(0, DS4_BUTTON_DPAD_NORTH), {abs(ABS_HAT0Y, -1)}},
      {"north-east", ds4(0, DS4_BUTTON_DPAD_NORTHEAST), {abs(ABS_HAT0X, 1), abs(ABS_HAT0Y, -1)}},
      {"east", ds4(0, DS4_BUTTON_DPAD_EAST), {abs(ABS_HAT0X, 1)}},
      {"south-east", ds4(0, DS4_BUTTON_DPAD_SOUTHEAST), {abs(ABS_HAT0X, 1), abs(ABS_HAT0Y, 1)}},
      {"south", ds4(0, DS4_BUTTON_DPAD_SOUTH), {abs(ABS_HAT0Y, 1)}},
      {"south-west", ds4(0, DS4_BUTTON_DPAD_SOUTHWEST), {abs(ABS_HAT0X, -1), abs(ABS_HAT0Y, 1)}},
      {"west", ds4(0, DS4_BUTTON_DPAD_WEST), {abs(ABS_HAT0X, -1)}},
      {"north-west", ds4(0, DS4_BUTTON_DPAD_NORTHWEST), {abs(ABS_HAT0X, -1), abs(ABS_HAT0Y, -1)}},
      // The report's y already points down, as evdev's does.
      {"sticks low", stick(0, 0, 0, 0), {abs(ABS_X, 0), abs(ABS_Y, 0), abs(ABS_RX, 0), abs(ABS_RY, 0)}},
      {"sticks high", stick(255, 255, 255, 255),
       {abs(ABS_X, 255), abs(ABS_Y, 255), abs(ABS_RX, 255), abs(ABS_RY, 255)}},
      {"triggers", triggers, {abs(ABS_Z, 255), abs(ABS_RZ, 1)}},
      {"initial report: centred, hat neutral", Ds4Report{}, {}},
  };
  for (const Case& c : cases) {
    PadEvents pad(PadType::DS4);
    EXPECT_EQ(pad.frame(c.report), with_syn(c.events)) << c.what;
  }
}

TEST(UinputPads, AFrameCarriesOnlyWhatChangedSinceTheLastCommittedOne) {
  PadEvents pad(PadType::DS4);
  Ds4Report held = ds4(DS4_BUTTON_CROSS, DS4_BUTTON_DPAD_WEST);
  held.bThumbLX = 255;
  // frame() works out the difference and commit() makes it the new base. Without the commit the
  // next frame would still be compared with the initial report.
  pad.commit(pad.frame(held));
  Ds4Report next = held;
  // The button word is rebuilt with cross held and the hat neutral. Cross and the stick are
  // unchanged from the committed report, so the hat's return from -1 to 0 is the one event
  // expected.
  next.wButtons = static_cast<std::uint16_t>(DS4_BUTTON_CROSS | DS4_BUTTON_DPAD_NONE);
  EXPECT_EQ(pad.frame(next), with_syn({abs(ABS_HAT0X, 0)}));
  // Not committed (the device refused it): the next frame carries it again.
  EXPECT_EQ(pad.frame(Ds4Report{}), with_syn({key(BTN_SOUTH, 0), abs(ABS_X, 128), abs(ABS_HAT0X, 0)}));
}

TEST(UinputPads, EachControllerCarriesTheIdentityItsLayoutComesFrom) {
  struct Case {
    PadType type;
    std::uint16_t vendor, product;
    std::int32_t stick_min, stick_max, stick_rest;
    size_t buttons;
  };
  const Case cases[] = {{PadType::X360, 0x045E, 0x028E, -32768, 32767, 0, 11},
                        {PadType::DS4, 0x054C, 0x09CC, 0, 255, 128, 14}};
  for (const Case& c : cases) {
    DeviceDescription d = pad_description(c.type);
    EXPECT_EQ(d.bus, BUS_USB);
    EXPECT_EQ(d.vendor, c.vendor);
    EXPECT_EQ(d.product, c.product);
    EXPECT_EQ(d.keys.size(), c.buttons);
    // Indexed by code, so the checks do not depend on the order in which the description lists its
    // axes. Looking up a missing code adds a default entry instead of failing by itself.
    std::map<std::uint16_t, AbsAxis> axes;
    for (const AbsAxis& a : d.absolute) axes[a.code] = a;
    for (std::uint16_t code : {ABS_X, ABS_Y, ABS_RX, ABS_RY}) {
      EXPECT_EQ(axes[code].minimum, c.stick_min);
      EXPECT_EQ(axes[code].maximum, c.stick_max);
      // The starting value has to match the resting stick: 0 in the signed range, but 128 in the
      // range 0 to 255. A wrong one would show as a stick held over until the first movement.
      EXPECT_EQ(axes[code].value, c.stick_rest);
    }
    for (std::uint16_t code : {ABS_Z, ABS_RZ}) EXPECT_EQ(axes[code].maximum, 255);
    EXPECT_EQ(axes[ABS_HAT0X].minimum, -1);
    EXPECT_EQ(axes[ABS_HAT0Y].maximum, 1);
  }
}

// --- The pads over the uinput bus ------------------------------------------------

template <class Pad>
class Waitless : public Pad {
 public:
  using Pad::Pad;
  // An empty body, so pad operations that call pause go on at once and the tests take no real
  // time.
  void pause(double) override {}
};

// The members are initialised in this order and each uses one above it: the bus takes the recorder
// and the pads take the bus. Keep the order when adding members.
struct PadsOnUinput {
  std::shared_ptr<DeviceRecorder> devices = std::make_shared<DeviceRecorder>();
  std::shared_ptr<UinputPadBus> bus = std::make_shared<UinputPadBus>(devices);
  // Held in an optional so that a test can destroy one pad and still ask the recorder what it
  // received.
  std::optional<Waitless<X360Gamepad>> x360{std::in_place, bus};
  std::optional<Waitless<DS4Gamepad>> ds4{std::in_place, bus};
  const std::string X360_NAME = pad_description(PadType::X360).name;
  const std::string DS4_NAME = pad_description(PadType::DS4).name;
};

TEST(UinputPads, AControllerIsMadeOnFirstUseAndRemovedWithItsPad) {
  PadsOnUinput p;
  EXPECT_TRUE(p.devices->devices().empty());  // a mode that never uses a pad plugs none in
  p.x360->press_button({std::string("a")});
  p.x360->left_joystick(0.0, 1.0);
  ASSERT_EQ(p.devices->devices().size(), 1u);
  // The first SYN is a frame without changes, sent when the device is made. The press and the
  // release are a frame each, and the stick pushed fully up gives -32767.
  EXPECT_EQ(p.devices->events(p.X360_NAME),
            (Events{SYN, key(BTN_A, 1), SYN, key(BTN_A, 0), SYN, abs(ABS_Y, -32767), SYN}));
  // This is the optional's reset, which destroys the pad. The call with an arrow, x360->reset(),
  // is the pad's own reset and keeps the device.
  p.x360.reset();
  EXPECT_TRUE(p.devices->device(p.X360_NAME).destroyed);
}

TEST(UinputPads, ARefusedControllerOrFrameFailsTheOperationAndTheNextOneCatchesUp) {
  PadsOnUinput p;
  p.devices->refuse_creation(true);
  EXPECT_THROW(p.ds4->button_down({std::string("cross")}), RuntimeError);
  // A refused creation leaves no half-made device behind, so the next button_down can try again.
  EXPECT_FALSE(p.ds4->has_device());
  p.devices->refuse_creation(false);
  p.ds4->button_down({std::string("cross")});
  p.devices->refuse_writes(true);
  EXPECT_THROW(p.ds4->button_down({std::string("ps")}), RuntimeError);
  p.devices->refuse_writes(false);
  // The refused "ps" press is still held in the pad's report, so a plain update sends it. Cross
  // was accepted earlier and is not repeated, which is why BTN_MODE stands alone in the last frame
  // below.
  p.ds4->update();
  EXPECT_EQ(p.devices->events(p.DS4_NAME), (Events{SYN, key(BTN_SOUTH, 1), SYN, key(BTN_MODE, 1), SYN}));
}

TEST(UinputPads, AResetLiftsEveryButtonAndCentresSticksTriggersAndHat) {
  PadsOnUinput p;
  // The casts give both pointers the same type, which the braced list needs in order to be looped
  // over.
  for (GamepadBase* pad : {static_cast<GamepadBase*>(&*p.x360), static_cast<GamepadBase*>(&*p.ds4)}) {
    pad->button_down({std::string("a"), std::string("up"), std::string("start"), std::string("guide")});
    pad->left_joystick(-1.0, 0.5);
    pad->right_joystick(1.0, -1.0);
    pad->left_trigger(1.0);
    pad->right_trigger(0.5);
  }
  // Covers the touchpad button and the digital trigger key, which the shared steps above do not
  // press.
  p.ds4->toggle_button({std::string("touchpad"), std::string("l2")});
  p.x360->reset();
  p.ds4->reset();
  for (const std::string& name : {p.X360_NAME, p.DS4_NAME}) {
    DeviceRecorder::Device d = p.devices->device(name);
    // Read from the state the recorder builds up from the frames, so it shows what a program would
    // see after the reset. The codes come from the description, so a newly added button is covered
    // without a change here.
    for (std::uint16_t code : d.description.keys) EXPECT_FALSE(d.state.value(EV_KEY, code)) << name << " " << code;
    // The resting value is not zero on each axis: the DS4 sticks have to return to 128.
    for (const AbsAxis& axis : d.description.absolute)
      EXPECT_EQ(d.state.value(EV_ABS, axis.code), axis.value) << name << " " << axis.code;
  }
}

// --- Touch screen -------------------------------------------------------------

TouchContact down(int slot, int x, int y) { return TouchContact{slot, x, y, ContactPhase::Down}; }
TouchContact move(int slot, int x, int y) { return TouchContact{slot, x, y, ContactPhase::Move}; }
// The position is a filler. A lift ends the contact where it was and does not move it to 0, 0.
TouchContact up(int slot) { return TouchContact{slot, 0, 0, ContactPhase::Up}; }

struct Touch {
  DeviceRecorder devices;
  // Two slots, so 0 and 1 are valid and 2 is the first bad one.
  std::optional<VirtualTouchScreen> screen{std::in_place, devices, 1920, 1080, 2};
  // Built with dummy sizes, which works as long as the name does not depend on the size.
  const std::string NAME = VirtualTouchScreen::description(1, 1, 1).name;

  // Clears the recording first, so the result holds what this one call sent. If send throws, the
  // exception goes on to the test and a later look at the recording shows just what the failed
  // call left.
  Events sent(const std::vector<TouchContact>& contacts) {
    devices.clear_events();
    screen->send(contacts);
    return devices.events(NAME);
  }
};

TEST(UinputTouch, ContactsGoDownMoveAndLiftInSlotsWithFreshTrackingIds) {
  Touch t;
  DeviceDescription d = t.devices.device(t.NAME).description;
  EXPECT_EQ(d.properties, (std::vector<std::uint16_t>{INPUT_PROP_DIRECT}));
  // A width of 1920 gives the pixels 0 to 1919. The index relies on the x axis being listed first
  // in the description.
  EXPECT_EQ(d.absolute[0].maximum, 1919);  // spans the desktop in pixels

  struct Step {
    const char* what;
    std::vector<TouchContact> contacts;
    Events events;
  };
  // The steps run in order on one screen, and each depends on the slot, positions and ids left by
  // the one before. Slot 0 is selected at the start, so the first step names no slot, while the
  // second has to switch to slot 1. Ids count up with each touch: 0 and 1 for the two fingers, 2
  // when the first lands again, 3 for the repeated press. That repeated press takes two frames, so
  // that the lift is seen before the new touch.
  const Step steps[] = {
      {"first finger down",
       {down(0, 100, 200)},
       {abs(ABS_MT_TRACKING_ID, 0), abs(ABS_MT_POSITION_X, 100), abs(ABS_MT_POSITION_Y, 200), key(BTN_TOUCH, 1),
        abs(ABS_X, 100), abs(ABS_Y, 200), SYN}},
      {"second finger down, the first stays",
       {move(0, 100, 200), down(1, 300, 400)},
       {abs(ABS_MT_SLOT, 1), abs(ABS_MT_TRACKING_ID, 1), abs(ABS_MT_POSITION_X, 300),
        abs(ABS_MT_POSITION_Y, 400), SYN}},
      {"the first moves",
       {move(0, 110, 200), move(1, 300, 400)},
       {abs(ABS_MT_SLOT, 0), abs(ABS_MT_POSITION_X, 110), abs(ABS_X, 110), SYN}},
      {"the first lifts; the pointer follows the second",
       {up(0)},
       {abs(ABS_MT_TRACKING_ID, -1), abs(ABS_X, 300), abs(ABS_Y, 400), SYN}},
      {"moving or lifting a finger that is not down changes nothing", {move(0, 5, 5), up(0)}, {SYN}},
      {"the first lands again as the second lifts",
       {down(0, 50, 60), up(1)},
       {abs(ABS_MT_TRACKING_ID, 2), abs(ABS_MT_POSITION_X, 50), abs(ABS_MT_POSITION_Y, 60), abs(ABS_MT_SLOT, 1),
        abs(ABS_MT_TRACKING_ID, -1), abs(ABS_X, 50), abs(ABS_Y, 60), SYN}},
      {"pressing a finger that is down again is a second touch",
       {down(0, 50, 60)},
       {abs(ABS_MT_SLOT, 0), abs(ABS_MT_TRACKING_ID, -1), key(BTN_TOUCH, 0), SYN, abs(ABS_MT_TRACKING_ID, 3),
        abs(ABS_MT_POSITION_X, 50), abs(ABS_MT_POSITION_Y, 60), key(BTN_TOUCH, 1), SYN}},
      {"points off the desktop land on its edge",
       {move(0, -40, 5000)},
       {abs(ABS_MT_POSITION_X, 0), abs(ABS_MT_POSITION_Y, 1079), abs(ABS_X, 0), abs(ABS_Y, 1079), SYN}},
  };
  for (const Step& s : steps) EXPECT_EQ(t.sent(s.contacts), s.events) << s.what;
  // Slot 1 was lifted on the way, and slot 0 is still down after its last move to the edge.
  EXPECT_EQ(t.screen->slots_down(), (std::vector<int>{0}));
}

TEST(UinputTouch, LiftingAllEndsEveryContactInOneFrame) {
  Touch t;
  t.screen->send({down(0, 10, 10), down(1, 20, 20)});
  t.devices.clear_events();
  t.screen->lift_all();
  // The send above ended in slot 1, so slot 0 has to be selected again before its id is cleared.
  // BTN_TOUCH goes to 0 once, after both contacts have ended, and the pointer axes are left as
  // they were.
  EXPECT_EQ(t.devices.events(t.NAME), (Events{abs(ABS_MT_SLOT, 0), abs(ABS_MT_TRACKING_ID, -1), abs(ABS_MT_SLOT, 1),
                                              abs(ABS_MT_TRACKING_ID, -1), key(BTN_TOUCH, 0), SYN}));
  t.devices.clear_events();
  t.screen->lift_all();  // nothing down: nothing sent
  EXPECT_TRUE(t.devices.events(t.NAME).empty());

  // Destroying the screen lifts what is down before the device goes.
  t.screen->send({down(1, 30, 30)});
  t.devices.clear_events();
  t.screen.reset();
  // The contact went down in slot 1, which is still the selected one, so no ABS_MT_SLOT is needed.
  // The recorder outlives the screen, which is why its events can be read here.
  EXPECT_EQ(t.devices.events(t.NAME), (Events{abs(ABS_MT_TRACKING_ID, -1), key(BTN_TOUCH, 0), SYN}));
  EXPECT_TRUE(t.devices.device(t.NAME).destroyed);
}

TEST(UinputTouch, ABadSlotOrARefusedFrameChangesNothing) {
  Touch t;
  // With two slots, slot 2 is out of range. The good contact in slot 0 before it must not go out
  // either, so the whole list is checked before anything is sent.
  EXPECT_THROW(t.sent({down(0, 1, 1), down(2, 1, 1)}), ValueError);
  EXPECT_THROW(t.sent({down(-1, 1, 1)}), ValueError);
  EXPECT_TRUE(t.devices.events(t.NAME).empty());
  t.devices.refuse_writes(true);
  EXPECT_THROW(t.sent({down(0, 1, 1)}), RuntimeError);
  // The contact is counted as down once its frame has been accepted. Otherwise the screen would
  // later lift a finger the device never saw.
  EXPECT_TRUE(t.screen->slots_down().empty());
  t.devices.refuse_writes(false);
  EXPECT_EQ(t.sent({down(0, 1, 1)}).front(), abs(ABS_MT_TRACKING_ID, 0));  // the refused id is not used up
}

// --- Pen -------------------------------------------------------------------------

struct Pen {
  DeviceRecorder devices;
  std::optional<VirtualPen> pen{std::in_place, devices, 1920, 1080};
  // As with the touch screen, dummy sizes are enough to get the name.
  const std::string NAME = VirtualPen::description(1, 1).name;

  // The recording is cleared first, so an empty result means that this sample sent nothing.
  Events sent(const PenSample& sample) {
    devices.clear_events();
    pen->send(sample);
    return devices.events(NAME);
  }
};

// Tilt, barrel and eraser keep their defaults, and the steps that need them set them afterwards.
PenSample sample(PenPhase phase, int x, int y, int pressure = 0) {
  PenSample s;
  s.phase = phase;
  s.x = x;
  s.y = y;
  s.pressure = pressure;
  return s;
}

TEST(UinputPen, HoverTouchWithPressureAndLift) {
  Pen p;
  PenSample tilted = sample(PenPhase::Touch, 110, 200, 512);
  tilted.tilt_x = 30;
  // Beyond the axis limit on purpose: -100 has to arrive as -90.
  tilted.tilt_y = -100;
  PenSample pressed_hard = tilted;
  // Above PEN_PRESSURE_MAX on purpose, so it has to arrive as that maximum. Position and tilt
  // equal those of the step before and are not sent again.
  pressed_hard.pressure = 5000;
  pressed_hard.barrel = true;
  PenSample eraser = sample(PenPhase::Touch, 110, 200, 300);
  eraser.eraser = true;
  struct Step {
    const char* what;
    PenSample sample;
    Events events;
  };
  // One pen goes through the steps in order, and each frame carries what differs from the last.
  // Hover ignores the given pressure, so the 700 of the first step sends no pressure event.
  // Changing to the eraser takes two frames, the old tool leaving before the new one arrives, so
  // that both are never in range together. The lift ignores its 0, 0. In the last step 4000
  // becomes 1919 and -3 becomes 0.
  const Step steps[] = {
      {"hover comes into range", sample(PenPhase::Hover, 100, 200, 700),
       {key(BTN_TOOL_PEN, 1), abs(ABS_X, 100), abs(ABS_Y, 200), SYN}},
      {"the tip touches with pressure and tilt", tilted,
       {abs(ABS_X, 110), abs(ABS_TILT_X, 30), abs(ABS_TILT_Y, -90), abs(ABS_PRESSURE, 512), key(BTN_TOUCH, 1), SYN}},
      {"pressure is kept in range; the barrel button", pressed_hard,
       {abs(ABS_PRESSURE, PEN_PRESSURE_MAX), key(BTN_STYLUS, 1), SYN}},
      {"back to hover", sample(PenPhase::Hover, 110, 200, 900),
       {abs(ABS_TILT_X, 0), abs(ABS_TILT_Y, 0), abs(ABS_PRESSURE, 0), key(BTN_STYLUS, 0), key(BTN_TOUCH, 0), SYN}},
      {"turned to the eraser: the pen leaves first", eraser,
       {key(BTN_TOOL_PEN, 0), SYN, key(BTN_TOOL_RUBBER, 1), abs(ABS_PRESSURE, 300), key(BTN_TOUCH, 1), SYN}},
      {"lift: tip up, out of range", sample(PenPhase::Lift, 0, 0),
       {key(BTN_TOUCH, 0), abs(ABS_PRESSURE, 0), key(BTN_TOOL_RUBBER, 0), SYN}},
      {"a lift out of range sends nothing", sample(PenPhase::Lift, 0, 0), {}},
      {"off the desktop lands on its edge", sample(PenPhase::Hover, 4000, -3),
       {key(BTN_TOOL_PEN, 1), abs(ABS_X, 1919), abs(ABS_Y, 0), SYN}},
  };
  for (const Step& s : steps) EXPECT_EQ(p.sent(s.sample), s.events) << s.what;
}

TEST(UinputPen, DestroyingThePenLiftsItAndARefusedFrameChangesNothing) {
  Pen p;
  p.pen->send(sample(PenPhase::Touch, 10, 10, 100));
  p.devices.refuse_writes(true);
  EXPECT_THROW(p.pen->lift(), RuntimeError);
  // The pen still counts as touching after the refused lift, so a later lift sends the full set of
  // events again.
  EXPECT_TRUE(p.pen->touching());
  // Writes have to work again before the pen is destroyed, as its closing lift goes through the
  // same device.
  p.devices.refuse_writes(false);
  p.devices.clear_events();
  p.pen.reset();
  // The tip goes up before the tool leaves range, all within one frame.
  EXPECT_EQ(p.devices.events(p.NAME), (Events{key(BTN_TOUCH, 0), abs(ABS_PRESSURE, 0), key(BTN_TOOL_PEN, 0), SYN}));
  EXPECT_TRUE(p.devices.device(p.NAME).destroyed);
}

// --- Availability -------------------------------------------------------------

TEST(UinputDevices, SaysPlainlyWhyTheDevicesAreOffAndHowToAllowThem) {
  const std::string off = "/dev/uinput is not writable: virtual controllers, touch and pen are off (";
  struct Case {
    int error;
    const char* how;
  };
  // Two errors have their own remedy, a missing module and a missing permission. EBUSY stands for
  // the rest, where the system's own error text is expected instead.
  const Case cases[] = {
      {ENOENT, "sudo modprobe uinput"},
      {EACCES, "udev rule"},
      {EBUSY, "Device or resource busy"},
  };
  for (const Case& c : cases) {
    std::string message = uinput_off_message(c.error);
    // Searching backwards from position 0 can match just at the start, so this tests that the
    // message begins with the text.
    EXPECT_EQ(message.rfind(off, 0), 0u) << message;
    EXPECT_NE(message.find(c.how), std::string::npos) << message;
    EXPECT_NE(message.find("\"Virtual devices\" in the README"), std::string::npos) << message;
  }
  try {
    // A path that does not exist gives ENOENT on any machine, so the test needs neither the real
    // device nor its absence.
    UinputDevices missing("/nonexistent/uinput");
    // Reached when the constructor does not throw. Without it the test would pass with nothing
    // checked.
    ADD_FAILURE() << "opened a missing device";
  } catch (const UnavailableError& e) {
    EXPECT_EQ(std::string(e.what()), uinput_off_message(ENOENT));
  }
}

TEST(UinputDevices, TheDesktopIsTheBoxAroundEveryScreen) {
  // Side by side the widths add up: the second screen starts at 1920 and is 1280 wide, which gives
  // 3200.
  EXPECT_EQ(bounding_size({cv::Rect(0, 0, 1920, 1080), cv::Rect(1920, 0, 1280, 1024)}).width, 3200);
  // Stacked screens add up in height: 1080 + 1024 = 2104.
  EXPECT_EQ(bounding_size({cv::Rect(0, 0, 1920, 1080), cv::Rect(0, 1080, 1280, 1024)}).height, 2104);
  // Side by side the taller screen decides the height, so 1080 and not the sum.
  EXPECT_EQ(bounding_size({cv::Rect(0, 0, 1920, 1080), cv::Rect(1920, 0, 1280, 1024)}).height, 1080);
  // With no screens the box is empty and the width is 0, without an error.
  EXPECT_EQ(bounding_size({}).width, 0);
}

}  // namespace
}  // namespace corvane::platform
