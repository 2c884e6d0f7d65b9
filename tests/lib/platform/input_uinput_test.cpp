// The uinput input backend through the recording device maker: mouse and
// keyboard records to kernel events on the three devices, typed text through
// the US layout, what is reported, and what is let go.
#include "lib/platform/input_uinput.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/platform/uinput.h"
#include "support/scoped_config.h"

namespace corvane::platform {
namespace {

using Events = std::vector<EvdevEvent>;
using corvane::testing::ScopedConfig;

// Runs the uinput input backend against a recorder that keeps the kernel events instead of writing
// them. Tests send Windows-style input records, directly or through the keyboard and mouse
// drivers, and compare what reached the virtual mouse, keyboard or pointer with events built by
// the small helpers here. SYN closes each group of events that belong together. The backend
// remembers its cursor, the wheel remainders and the keys held down, so within a test the order of
// the sends is part of the expected result.
EvdevEvent key(std::uint16_t code, int value) { return EvdevEvent{EV_KEY, code, value}; }
EvdevEvent rel(std::uint16_t code, int value) { return EvdevEvent{EV_REL, code, value}; }
EvdevEvent abs(std::uint16_t code, int value) { return EvdevEvent{EV_ABS, code, value}; }
const EvdevEvent SYN = SYN_FRAME_END;

// Each key or button change is a frame of its own.
Events frames(const std::vector<std::pair<std::uint16_t, int>>& changes) {
  Events out;
  for (const auto& [code, value] : changes) {
    out.push_back(key(code, value));
    out.push_back(SYN);
  }
  return out;
}

// One backend with its recorder and its report lines. The report callback points back into this
// object, so it must stay where it was built.
struct Backend {
  // Declared before input, like reports, because members are built in this order and input uses
  // both. Holding the recorder here as well lets a test read it after input is gone.
  std::shared_ptr<DeviceRecorder> devices = std::make_shared<DeviceRecorder>();
  std::vector<std::string> reports;
  // Two screens side by side make the desktop.
  std::optional<UinputInputBackend> input{
      std::in_place, devices, bounding_size({cv::Rect(0, 0, 1920, 1080), cv::Rect(1920, 0, 1280, 1024)}),
      [this](const std::string& line) { reports.push_back(line); }};
  const std::string KEYBOARD = UinputInputBackend::keyboard_description().name;
  const std::string MOUSE = UinputInputBackend::mouse_description().name;
  // Only the name is wanted, so an empty desktop size will do.
  const std::string POINTER = UinputInputBackend::pointer_description({}).name;

  Events on(const std::string& device, const std::vector<Input>& records) {
    // Clearing first leaves only the events of this call. What the other devices received is not
    // returned.
    devices->clear_events();
    input->send_input(records);
    return devices->events(device);
  }
};

TEST(UinputInput, MovesGoRelativeToTheMouseAndAbsoluteToThePointerOverTheWholeDesktop) {
  Backend b;
  DeviceDescription pointer = b.devices->device(b.POINTER).description;
  ASSERT_EQ(pointer.absolute.size(), 2u);
  // The desktop is 1920 + 1280 = 3200 wide and 1080 high, the larger of the two heights; the axes
  // end at the last pixel, one less.
  EXPECT_EQ(pointer.absolute[0].maximum, 3199);
  EXPECT_EQ(pointer.absolute[1].maximum, 1079);
  EXPECT_EQ(b.input->system_metric(SM_CXSCREEN), 3200);
  EXPECT_EQ(*b.input->cursor_position(), (CursorPoint{1600, 540}));  // its own cursor starts in the middle

  const std::uint32_t MOVE = MOUSEEVENTF_MOVE;
  const std::uint32_t ABS = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  // The relative record goes out unchanged, while the backend moves its own cursor along: 1600 + 5
  // and 540 - 3.
  EXPECT_EQ(b.on(b.MOUSE, {Input::mouse(5, -3, 0, MOVE)}), (Events{rel(REL_X, 5), rel(REL_Y, -3), SYN}));
  EXPECT_EQ(*b.input->cursor_position(), (CursorPoint{1605, 537}));
  // An axis that does not move is left out of the frame.
  EXPECT_EQ(b.on(b.MOUSE, {Input::mouse(0, 7, 0, MOVE)}), (Events{rel(REL_Y, 7), SYN}));

  // The record's 65536 steps are scaled to the desktop: 32768 * 3200 / 65536 = 1600, and 65535 *
  // 1080 / 65536 = 1079.98, cut to 1079.
  EXPECT_EQ(b.on(b.POINTER, {Input::mouse(32768, 65535, 0, ABS)}), (Events{abs(ABS_X, 1600), abs(ABS_Y, 1079), SYN}));
  EXPECT_EQ(*b.input->cursor_position(), (CursorPoint{1600, 1079}));
  b.devices->clear_events();
  EXPECT_TRUE(b.input->set_cursor_position(5000, -3));  // placed on the desktop's edge
  EXPECT_EQ(b.devices->events(b.POINTER), (Events{abs(ABS_X, 3199), abs(ABS_Y, 0), SYN}));
  EXPECT_EQ(*b.input->cursor_position(), (CursorPoint{3199, 0}));
  // The mouse still gets both axes and the frame end; only the backend's own cursor stops at the
  // edge.
  EXPECT_EQ(b.on(b.MOUSE, {Input::mouse(40, 40, 0, MOVE)}).size(), 3u);
  EXPECT_EQ(*b.input->cursor_position(), (CursorPoint{3199, 40}));  // kept on the desktop
  // Moves at the 32-bit limits stop at the edge they head for.
  b.on(b.MOUSE, {Input::mouse(INT32_MAX, INT32_MIN, 0, MOVE)});
  // 3199 + INT32_MAX does not fit in 32 bits; a sum that wrapped would turn negative and put the
  // cursor on the left edge instead.
  EXPECT_EQ(*b.input->cursor_position(), (CursorPoint{3199, 0}));
  b.on(b.MOUSE, {Input::mouse(INT32_MIN, INT32_MAX, 0, MOVE)});
  EXPECT_EQ(*b.input->cursor_position(), (CursorPoint{0, 1079}));
}

TEST(UinputInput, ButtonsAndWheels) {
  Backend b;
  struct Case {
    std::uint32_t down, up;
    // Both side buttons share one pair of flags, and this value tells them apart.
    std::int32_t data;
    std::uint16_t code;
  };
  const Case cases[] = {
      {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, 0, BTN_LEFT},
      {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, 0, BTN_RIGHT},
      {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, 0, BTN_MIDDLE},
      {MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP, XBUTTON1, BTN_SIDE},
      {MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP, XBUTTON2, BTN_EXTRA},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b.on(b.MOUSE, {Input::mouse(0, 0, c.data, c.down), Input::mouse(0, 0, c.data, c.up)}),
              frames({{c.code, 1}, {c.code, 0}}))
        << c.code;
  }
  // A click in one record still presses before it releases.
  EXPECT_EQ(b.on(b.MOUSE, {Input::mouse(0, 0, 0, MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP)}),
            frames({{BTN_LEFT, 1}, {BTN_LEFT, 0}}));

  // The fine wheel counts as the records do (120 a notch); whole notches carry
  // the remainder over.
  struct Turn {
    std::uint32_t flag;
    int amount;
    Events events;
  };
  // The remainder runs through the rows: two turns of 60 make one notch. Later 100 + 2147483647
  // gives 17895697 notches and leaves 107, so 13 more complete the next one. Downwards, -100 and
  // INT32_MIN give -17895697, rounded towards zero. The horizontal wheel is a separate count.
  const Turn turns[] = {
      {MOUSEEVENTF_WHEEL, 120, {rel(REL_WHEEL_HI_RES, 120), rel(REL_WHEEL, 1), SYN}},
      {MOUSEEVENTF_WHEEL, 60, {rel(REL_WHEEL_HI_RES, 60), SYN}},
      {MOUSEEVENTF_WHEEL, 60, {rel(REL_WHEEL_HI_RES, 60), rel(REL_WHEEL, 1), SYN}},
      {MOUSEEVENTF_WHEEL, -240, {rel(REL_WHEEL_HI_RES, -240), rel(REL_WHEEL, -2), SYN}},
      {MOUSEEVENTF_WHEEL, 0, {}},
      {MOUSEEVENTF_HWHEEL, -120, {rel(REL_HWHEEL_HI_RES, -120), rel(REL_HWHEEL, -1), SYN}},
      // A turn at the 32-bit limit on top of a remainder: forward, and the remainder kept.
      {MOUSEEVENTF_WHEEL, 100, {rel(REL_WHEEL_HI_RES, 100), SYN}},
      {MOUSEEVENTF_WHEEL, INT32_MAX, {rel(REL_WHEEL_HI_RES, INT32_MAX), rel(REL_WHEEL, 17895697), SYN}},
      {MOUSEEVENTF_WHEEL, 13, {rel(REL_WHEEL_HI_RES, 13), rel(REL_WHEEL, 1), SYN}},
      {MOUSEEVENTF_WHEEL, -100, {rel(REL_WHEEL_HI_RES, -100), SYN}},
      {MOUSEEVENTF_WHEEL, INT32_MIN, {rel(REL_WHEEL_HI_RES, INT32_MIN), rel(REL_WHEEL, -17895697), SYN}},
  };
  for (const Turn& t : turns)
    EXPECT_EQ(b.on(b.MOUSE, {Input::mouse(0, 0, t.amount, t.flag)}), t.events) << t.amount;
}

TEST(UinputInput, VirtualKeysPressTheirKeysAndAnUnknownOneEndsTheCall) {
  Backend b;
  const std::uint32_t UP = KEYEVENTF_KEYUP;
  const std::uint32_t EXT = KEYEVENTF_EXTENDEDKEY;
  // A chord: Ctrl+Shift+T.
  EXPECT_EQ(b.on(b.KEYBOARD, {Input::keyboard(vk::CONTROL, 0, 0), Input::keyboard(vk::LSHIFT, 0, 0),
                               Input::keyboard('T', 0, 0), Input::keyboard('T', 0, UP),
                               Input::keyboard(vk::LSHIFT, 0, UP), Input::keyboard(vk::CONTROL, 0, UP)}),
            frames({{KEY_LEFTCTRL, 1}, {KEY_LEFTSHIFT, 1}, {KEY_T, 1}, {KEY_T, 0}, {KEY_LEFTSHIFT, 0},
                    {KEY_LEFTCTRL, 0}}));

  struct Case {
    std::uint16_t vk;
    bool extended;
    std::uint16_t code;
  };
  // The extended flag picks the twin of a key, such as the keypad Enter or the right Ctrl.
  // vk::RMENU names the right key itself and needs no flag.
  const Case cases[] = {
      {vk::RETURN, false, KEY_ENTER},      {vk::RETURN, true, KEY_KPENTER},   {vk::CONTROL, true, KEY_RIGHTCTRL},
      {vk::MENU, false, KEY_LEFTALT},      {vk::MENU, true, KEY_RIGHTALT},    {vk::RMENU, false, KEY_RIGHTALT},
      {vk::F1 + 11, false, KEY_F12},       {vk::F24, false, KEY_F24},         {vk::NUMPAD0 + 7, false, KEY_KP7},
      {vk::SNAPSHOT, true, KEY_SYSRQ},     {vk::APPS, false, KEY_COMPOSE},    {vk::LWIN, false, KEY_LEFTMETA},
      {vk::MEDIA_PLAY_PAUSE, true, KEY_PLAYPAUSE}, {vk::OEM_7, false, KEY_APOSTROPHE}, {'0', false, KEY_0},
  };
  for (const Case& c : cases) EXPECT_EQ(evdev_key_of_vk(c.vk, c.extended), c.code) << c.vk;

  // Every key of the US layout has its code, and the keyboard device has it.
  std::vector<std::uint16_t> keys = b.devices->device(b.KEYBOARD).description.keys;
  for (char16_t ch = u' '; ch <= u'~'; ++ch) {
    // The mask drops the Shift bit, leaving the bare key: '!' scans as 0x131 and is looked up as
    // 0x31.
    std::uint16_t code = evdev_key_of_vk(static_cast<std::uint16_t>(vk_key_scan(ch) & 0xFF), false);
    // 0 means that no kernel key is known for the virtual key.
    ASSERT_NE(code, 0) << static_cast<char>(ch);
    EXPECT_NE(std::find(keys.begin(), keys.end(), code), keys.end()) << static_cast<char>(ch);
  }

  b.devices->clear_events();
  // Records are handled in order until one fails, and the result counts those that went through.
  // 0xFF has no key, so 'A' is pressed and 'B' is never reached.
  EXPECT_EQ(b.input->send_input({Input::keyboard('A', 0, 0), Input::keyboard(0xFF, 0, 0), Input::keyboard('B', 0, 0)}),
            1u);
  EXPECT_EQ(b.devices->events(b.KEYBOARD), frames({{KEY_A, 1}}));
}

struct Typing : Backend {
  ScopedConfig settings{Json::object()};
  // The empty deleter lends the backend without giving up ownership: input stays with the base
  // class, which is destroyed after this member.
  WindowsKeyboard keyboard{std::shared_ptr<InputBackend>(&*input, [](InputBackend*) {})};

  Events typed(const std::string& text) {
    devices->clear_events();
    reports.clear();
    keyboard.typewrite(text);
    return devices->events(KEYBOARD);
  }
};

TEST(UinputInput, TypedTextGoesThroughTheUsLayoutWithShiftWhereItNeedsIt) {
  Typing t;
  // Shift is pressed and released around each character that needs it, not held over the text, so
  // 'i' comes out small.
  EXPECT_EQ(t.typed("Hi!\n"),
            frames({{KEY_LEFTSHIFT, 1}, {KEY_H, 1}, {KEY_H, 0}, {KEY_LEFTSHIFT, 0}, {KEY_I, 1}, {KEY_I, 0},
                    {KEY_LEFTSHIFT, 1}, {KEY_1, 1}, {KEY_1, 0}, {KEY_LEFTSHIFT, 0}, {KEY_ENTER, 1}, {KEY_ENTER, 0}}));
  EXPECT_TRUE(t.reports.empty());

  // A capital typed while Shift is held already needs no Shift of its own.
  t.keyboard.key_down(corvane::Key::text("shift"));
  // typed() clears the events first, so the Shift press above is not in the list; the text must
  // neither add a second one nor release the held one.
  EXPECT_EQ(t.typed("Q"), frames({{KEY_Q, 1}, {KEY_Q, 0}}));
  t.keyboard.key_up(corvane::Key::text("shift"));
}

// The keys the keyboard device has down now.
std::vector<std::uint16_t> keys_down(const DeviceRecorder& devices, const std::string& keyboard) {
  // Looks at the state the events add up to, not at the events, so repeated presses of one key
  // count once.
  DeviceRecorder::Device d = devices.device(keyboard);
  std::vector<std::uint16_t> down;
  for (std::uint16_t code : d.description.keys)
    if (d.state.value(EV_KEY, code) != 0) down.push_back(code);
  return down;
}

TEST(UinputInput, ACharacterPressedAgainBeforeItsReleaseLeavesNothingDownAfterTheRelease) {
  // single_hold presses its key again on every activation; one release ends it.
  struct Case {
    const char* key;
    int presses;
  };
  const Case cases[] = {{"!", 1}, {"!", 2}, {"!", 3}, {"A", 2}, {"a", 2}};
  for (const Case& c : cases) {
    // A fresh backend for each case, so that a key left down by one cannot show up in the next.
    Typing t;
    for (int i = 0; i < c.presses; ++i) t.keyboard.single_hold(corvane::Key::text(c.key));
    // Without this check, a press that did nothing would pass the test below.
    EXPECT_FALSE(keys_down(*t.devices, t.KEYBOARD).empty()) << c.key;
    t.keyboard.release({corvane::Key::text(c.key)});
    // "!" needs Shift as well as the 1 key, so one release has to bring both up however often the
    // key was pressed.
    EXPECT_EQ(keys_down(*t.devices, t.KEYBOARD), std::vector<std::uint16_t>{})
        << c.key << " pressed " << c.presses << " times";
  }
}

TEST(UinputInput, CharactersWithoutAKeyAreLeftOutAndReportedOncePerText) {
  Typing t;
  // 'é' occurs twice but is named once, in the order of first meeting, and the characters around
  // it are still typed.
  EXPECT_EQ(t.typed("né é\xF0\x9F\x98\x80."),
            frames({{KEY_N, 1}, {KEY_N, 0}, {KEY_SPACE, 1}, {KEY_SPACE, 0}, {KEY_DOT, 1}, {KEY_DOT, 0}}));
  EXPECT_EQ(t.reports,
            (std::vector<std::string>{"Input: the US keyboard layout has no key for 'é', '\xF0\x9F\x98\x80'; not typed"}));
  t.typed("ok");
  EXPECT_TRUE(t.reports.empty());

  // Outside a text, the call that meets the character reports it.
  t.keyboard.key_down(corvane::Key::text("ü"));
  // The release meets the same missing key again but adds no second report.
  t.keyboard.key_up(corvane::Key::text("ü"));
  EXPECT_EQ(t.reports, (std::vector<std::string>{"Input: the US keyboard layout has no key for 'ü'; not typed"}));
}

TEST(UinputInput, WhatIsHeldIsLetGoWhenTheBackendGoesAndARefusedRecordIsReportedOnce) {
  Backend b;
  // Three things are held from here on: Shift, Z and the right button. 'Z' arrives as a character
  // and uses the Shift already down, so it adds none of its own.
  b.input->send_input({Input::keyboard(vk::LSHIFT, 0, 0), Input::keyboard(0, u'Z', KEYEVENTF_UNICODE),
                       Input::mouse(0, 0, 0, MOUSEEVENTF_RIGHTDOWN)});
  b.devices->refuse_writes(true);
  EXPECT_EQ(b.input->send_input({Input::keyboard('A', 0, 0), Input::keyboard('B', 0, 0)}), 0u);
  EXPECT_EQ(b.input->send_input(Input::keyboard('C', 0, 0)), 0u);
  EXPECT_FALSE(b.input->set_cursor_position(1, 1));
  // Three calls were refused, yet only the first is reported, so a lost device does not flood the
  // log.
  ASSERT_EQ(b.reports.size(), 1u);
  EXPECT_NE(b.reports[0].find("Input: the recorder refuses writes to Corvane virtual keyboard"), std::string::npos);
  // Writes must work again before the backend goes, or the releases checked below would be refused
  // too.
  b.devices->refuse_writes(false);

  b.devices->clear_events();
  b.input.reset();
  // Keys are let go in reverse order of pressing, Z before the Shift it was typed with.
  EXPECT_EQ(b.devices->events(b.KEYBOARD), frames({{KEY_Z, 0}, {KEY_LEFTSHIFT, 0}}));
  EXPECT_EQ(b.devices->events(b.MOUSE), frames({{BTN_RIGHT, 0}}));
  for (const auto& d : b.devices->devices()) EXPECT_TRUE(d.destroyed) << d.description.name;
}

TEST(UinputInput, TheDesktopMouseDriverPlacesTheCursorExactly) {
  ScopedConfig settings{Json{{"handlers", {{"scroll", {{"speed", 1}}}}}}};
  Backend b;
  corvane::WindowsMouse mouse(0.2, std::shared_ptr<InputBackend>(&*b.input, [](InputBackend*) {}));
  mouse.move_to(100, 200, false);
  mouse.move(-10, 5, false);
  // The relative move also ends up on the absolute pointer, as 100 - 10 = 90 and 200 + 5 = 205,
  // which does not depend on how a desktop scales mouse motion.
  EXPECT_EQ(b.devices->events(b.POINTER),
            (Events{abs(ABS_X, 100), abs(ABS_Y, 200), SYN, abs(ABS_X, 90), abs(ABS_Y, 205), SYN}));
}

}  // namespace
}  // namespace corvane::platform
