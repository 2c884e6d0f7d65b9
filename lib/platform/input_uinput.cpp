/*
 * Translates input records into evdev events and writes them, in frames closed by SYN_FRAME_END,
 * to the three devices made in the constructor. send_input takes mu_ and hands each record to
 * mouse() or keyboard(), which work through key(), button(), wheel() and place(). Held keys and
 * buttons, the cursor and the wheel remainders change only after the device write has returned, so
 * a write that throws leaves them as they were. The private methods expect mu_ to be held already.
 * On destruction the held sets tell release_all() what to lift.
 */
#include "lib/platform/input_uinput.h"

#include <linux/input.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lib/common/errors.h"
#include "lib/common/utf8.h"
#include "lib/platform/injected_keys.h"

namespace corvane::platform {

namespace {

// Indexed by key - 'A'. A table is needed because evdev numbers the letters by their place on the
// keyboard, not by the alphabet.
constexpr std::uint16_t LETTER_KEYS[26] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                           KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                           KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
// Indexed by digit; evdev puts KEY_0 after KEY_9, so adding the digit to KEY_0 would give wrong
// keys.
constexpr std::uint16_t DIGIT_KEYS[10] = {KEY_0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9};
constexpr std::uint16_t KEYPAD_KEYS[10] = {KEY_KP0, KEY_KP1, KEY_KP2, KEY_KP3, KEY_KP4,
                                           KEY_KP5, KEY_KP6, KEY_KP7, KEY_KP8, KEY_KP9};
constexpr std::uint16_t FUNCTION_KEYS[24] = {KEY_F1,  KEY_F2,  KEY_F3,  KEY_F4,  KEY_F5,  KEY_F6,
                                             KEY_F7,  KEY_F8,  KEY_F9,  KEY_F10, KEY_F11, KEY_F12,
                                             KEY_F13, KEY_F14, KEY_F15, KEY_F16, KEY_F17, KEY_F18,
                                             KEY_F19, KEY_F20, KEY_F21, KEY_F22, KEY_F23, KEY_F24};

// Virtual keys whose evdev key does not depend on the extended flag; Enter and the side-neutral
// Ctrl and Alt do, and are chosen in evdev_key_of_vk. keyboard_description() declares every code
// listed here, so a new pair needs no second entry there.
constexpr std::pair<std::uint16_t, std::uint16_t> OTHER_KEYS[] = {
    {vk::BACK, KEY_BACKSPACE},
    {vk::TAB, KEY_TAB},
    {vk::SHIFT, KEY_LEFTSHIFT},
    {vk::LSHIFT, KEY_LEFTSHIFT},
    {vk::RSHIFT, KEY_RIGHTSHIFT},
    {vk::LCONTROL, KEY_LEFTCTRL},
    {vk::RCONTROL, KEY_RIGHTCTRL},
    {vk::LMENU, KEY_LEFTALT},
    {vk::RMENU, KEY_RIGHTALT},  // Alt_R or AltGr: the same key on evdev
    {vk::PAUSE, KEY_PAUSE},
    {vk::CAPITAL, KEY_CAPSLOCK},
    {vk::ESCAPE, KEY_ESC},
    {vk::SPACE, KEY_SPACE},
    {vk::PRIOR, KEY_PAGEUP},
    {vk::NEXT, KEY_PAGEDOWN},
    {vk::END, KEY_END},
    {vk::HOME, KEY_HOME},
    {vk::LEFT, KEY_LEFT},
    {vk::UP, KEY_UP},
    {vk::RIGHT, KEY_RIGHT},
    {vk::DOWN, KEY_DOWN},
    {vk::SNAPSHOT, KEY_SYSRQ},  // the Print key
    {vk::INSERT, KEY_INSERT},
    {vk::DELETE_KEY, KEY_DELETE},
    {vk::LWIN, KEY_LEFTMETA},
    {vk::RWIN, KEY_RIGHTMETA},
    {vk::APPS, KEY_COMPOSE},  // the context-menu key
    {vk::MULTIPLY, KEY_KPASTERISK},
    {vk::ADD, KEY_KPPLUS},
    {vk::SUBTRACT, KEY_KPMINUS},
    {vk::DECIMAL, KEY_KPDOT},
    {vk::DIVIDE, KEY_KPSLASH},
    {vk::NUMLOCK, KEY_NUMLOCK},
    {vk::SCROLL, KEY_SCROLLLOCK},
    {vk::VOLUME_MUTE, KEY_MUTE},
    {vk::VOLUME_DOWN, KEY_VOLUMEDOWN},
    {vk::VOLUME_UP, KEY_VOLUMEUP},
    {vk::MEDIA_NEXT_TRACK, KEY_NEXTSONG},
    {vk::MEDIA_PREV_TRACK, KEY_PREVIOUSSONG},
    {vk::MEDIA_STOP, KEY_STOPCD},
    {vk::MEDIA_PLAY_PAUSE, KEY_PLAYPAUSE},
    {vk::OEM_1, KEY_SEMICOLON},
    {vk::OEM_PLUS, KEY_EQUAL},
    {vk::OEM_COMMA, KEY_COMMA},
    {vk::OEM_MINUS, KEY_MINUS},
    {vk::OEM_PERIOD, KEY_DOT},
    {vk::OEM_2, KEY_SLASH},
    {vk::OEM_3, KEY_GRAVE},
    {vk::OEM_4, KEY_LEFTBRACE},
    {vk::OEM_5, KEY_BACKSLASH},
    {vk::OEM_6, KEY_RIGHTBRACE},
    {vk::OEM_7, KEY_APOSTROPHE},
};

// The virtual key and Shift state that type an ASCII character on the US
// layout; nothing for any other character (control characters other than
// Tab, Enter, Backspace and Esc included).
std::optional<std::pair<std::uint16_t, bool>> us_key_of(char32_t c) {
  switch (c) {
    case U'\n':
    // Both line-end characters press Enter, so "\r\n" presses it twice.
    case U'\r': return std::pair{vk::RETURN, false};
    case U'\t': return std::pair{vk::TAB, false};
    case U'\b': return std::pair{vk::BACK, false};
    case 0x1B: return std::pair{vk::ESCAPE, false};
    default: break;
  }
  // What is left must be printable ASCII; DEL (0x7F) is turned away along with everything beyond
  // it.
  if (c < 0x20 || c > 0x7E) return std::nullopt;
  std::int16_t scan = vk_key_scan(static_cast<char16_t>(c));
  // The low byte is the virtual key and bit 0x100 is Shift: a result of 0x141 means key 0x41 with
  // Shift.
  return std::pair{static_cast<std::uint16_t>(scan & 0xFF), (scan & 0x100) != 0};
}

// Lists the characters for a report, each in quotes: é and ñ become 'é', 'ñ'.
std::string quoted_characters(const std::u32string& chars) {
  std::string out;
  for (char32_t c : chars) {
    if (!out.empty()) out += ", ";
    out += '\'';
    append_utf8(out, c);
    out += '\'';
  }
  return out;
}

// The codes that mouse() hands to button(). The kernel drops events for codes a device did not
// declare, so a further button has to be added here too.
constexpr std::uint16_t MOUSE_BUTTONS[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA};

}  // namespace

std::uint16_t evdev_key_of_vk(std::uint16_t key, bool extended) {
  // Virtual keys for letters and digits equal their ASCII capitals and digits, so the offset from
  // 'A' or '0' is the table index.
  if (key >= 'A' && key <= 'Z') return LETTER_KEYS[key - 'A'];
  if (key >= '0' && key <= '9') return DIGIT_KEYS[key - '0'];
  if (key >= vk::NUMPAD0 && key <= vk::NUMPAD0 + 9) return KEYPAD_KEYS[key - vk::NUMPAD0];
  if (key >= vk::F1 && key <= vk::F24) return FUNCTION_KEYS[key - vk::F1];
  switch (key) {
    case vk::RETURN: return extended ? KEY_KPENTER : KEY_ENTER;
    case vk::CONTROL: return extended ? KEY_RIGHTCTRL : KEY_LEFTCTRL;
    case vk::MENU: return extended ? KEY_RIGHTALT : KEY_LEFTALT;
    default: break;
  }
  for (const auto& [v, code] : OTHER_KEYS)
    if (v == key) return code;
  // 0 is KEY_RESERVED in evdev, so it cannot be mistaken for a real key; keyboard() takes it as a
  // refusal.
  return 0;
}

// --- Devices -----------------------------------------------------------------

DeviceDescription UinputInputBackend::keyboard_description() {
  DeviceDescription d;
  d.name = "Corvane virtual keyboard";
  d.bus = BUS_VIRTUAL;
  d.version = 1;
  // A set, because codes repeat across the sources: KEY_LEFTSHIFT, for one, stands in OTHER_KEYS
  // twice.
  std::set<std::uint16_t> keys(std::begin(LETTER_KEYS), std::end(LETTER_KEYS));
  keys.insert(std::begin(DIGIT_KEYS), std::end(DIGIT_KEYS));
  keys.insert(std::begin(KEYPAD_KEYS), std::end(KEYPAD_KEYS));
  keys.insert(std::begin(FUNCTION_KEYS), std::end(FUNCTION_KEYS));
  for (const auto& [v, code] : OTHER_KEYS) keys.insert(code);
  // The codes that the switch in evdev_key_of_vk can return. One added there but not here would be
  // written and then dropped by the kernel.
  keys.insert({KEY_ENTER, KEY_KPENTER, KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTALT, KEY_RIGHTALT});
  d.keys.assign(keys.begin(), keys.end());
  return d;
}

DeviceDescription UinputInputBackend::mouse_description() {
  DeviceDescription d;
  d.name = "Corvane virtual mouse";
  d.bus = BUS_VIRTUAL;
  d.version = 1;
  d.keys.assign(std::begin(MOUSE_BUTTONS), std::end(MOUSE_BUTTONS));
  d.relative = {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES};
  return d;
}

DeviceDescription UinputInputBackend::pointer_description(ScreenFrame desktop) {
  DeviceDescription d;
  d.name = "Corvane virtual pointer";
  d.bus = BUS_VIRTUAL;
  d.version = 1;
  // A left button makes the system take it for an absolute mouse (as a
  // virtual machine's tablet), not for a touch screen or a joystick.
  d.keys = {BTN_LEFT};
  // One axis unit per pixel: a width of 1920 gives 0 to 1919. The lower limit of 1 keeps the
  // maximum from falling below 0 on an empty desktop.
  d.absolute = {AbsAxis{ABS_X, 0, std::max(1, static_cast<int>(desktop.width)) - 1},
                AbsAxis{ABS_Y, 0, std::max(1, static_cast<int>(desktop.height)) - 1}};
  return d;
}

UinputInputBackend::UinputInputBackend(std::shared_ptr<DeviceMaker> devices, ScreenFrame desktop, Reporter report)
    : devices_(std::move(devices)), desktop_(desktop), report_(std::move(report)) {
  // Settled before the pointer is described and before any place(), whose clamp needs width - 1
  // and height - 1 to be at least 0.
  desktop_.width = std::max(1.0, std::trunc(desktop_.width));
  desktop_.height = std::max(1.0, std::trunc(desktop_.height));
  // Calling an empty std::function throws, so a default is set here and the callers need no check.
  if (!report_) report_ = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  keyboard_ = devices_->create(keyboard_description());
  mouse_ = devices_->create(mouse_description());
  pointer_ = devices_->create(pointer_description(desktop_));
  cursor_ = CursorPoint{static_cast<int>(desktop_.width) / 2, static_cast<int>(desktop_.height) / 2};
}

UinputInputBackend::~UinputInputBackend() {
  std::lock_guard lock(mu_);
  // An exception leaving a destructor would end the program. The first write that throws also
  // skips the rest of release_all().
  try {
    release_all();
  } catch (const std::exception&) {
    // The devices go away next, and the kernel lets go of what they held.
  }
}

void UinputInputBackend::release_all() {
  // Characters go first, so that each lifts the Shift it took and both are gone from keys_down_
  // before that set is copied. The loops run over copies because text(), key() and button() erase
  // from the members, which would invalidate the iterators.
  for (const auto& [unit, held] : std::map<char16_t, TextKey>(text_down_)) text(unit, true);
  for (std::uint16_t code : std::set<std::uint16_t>(keys_down_)) key(code, false);
  for (std::uint16_t code : std::set<std::uint16_t>(buttons_down_)) button(code, false);
}

// --- Sending -------------------------------------------------------------------

namespace {

// One key or button change, a frame of its own; `held` keeps what is down.
void press(EventSink& device, std::set<std::uint16_t>& held, std::uint16_t code, bool is_down) {
  device.write({EvdevEvent{EV_KEY, code, is_down ? 1 : 0}, SYN_FRAME_END});
  if (is_down) {
    held.insert(code);
  } else {
    held.erase(code);
  }
}

}  // namespace

void UinputInputBackend::key(std::uint16_t code, bool down) {
  // Told to the window layer first: the press may reach the view before press() returns.
  if (down) {
    // The window layer counts in X key codes, which lie a fixed offset above the evdev ones.
    injected_keys().pressed(code + EVDEV_TO_X_KEYCODE);
  } else {
    injected_keys().released(code + EVDEV_TO_X_KEYCODE);
  }
  press(*keyboard_, keys_down_, code, down);
}

void UinputInputBackend::button(std::uint16_t code, bool down) { press(*mouse_, buttons_down_, code, down); }

void UinputInputBackend::text(char16_t unit, bool up) {
  if (up) {
    auto it = text_down_.find(unit);
    if (it == text_down_.end()) return;  // never pressed, or not typeable
    // Copied, since with_shift is still needed after erase() has destroyed the entry. The entry
    // goes only once the key is up; if that write throws, release_all() can still find it.
    TextKey held = it->second;
    key(held.code, false);
    text_down_.erase(it);
    if (held.with_shift) key(KEY_LEFTSHIFT, false);
    return;
  }
  char32_t c = unit;
  if (unit >= 0xD800 && unit < 0xDC00) {
    pending_high_ = unit;  // the character comes with its second half
    return;
  }
  if (unit >= 0xDC00 && unit < 0xE000) {
    // A second half with no first half waiting types nothing.
    if (pending_high_ == 0) return;
    // D83D DE00 joins to 0x1F600. No such character has a key on the US layout; joining the halves
    // lets the report name the whole character.
    c = 0x10000 + ((static_cast<char32_t>(pending_high_) - 0xD800) << 10) + (unit - 0xDC00);
    pending_high_ = 0;
  }
  std::optional<std::pair<std::uint16_t, bool>> us = us_key_of(c);
  if (!us) {
    if (untypeable_.find(c) == std::u32string::npos) untypeable_ += c;
    return;
  }
  std::uint16_t code = evdev_key_of_vk(us->first, false);
  // Shift is taken only when neither Shift key is down. 'A' alone writes Shift down, A down and,
  // on release, A up, Shift up; under a held Shift just the A goes down and up.
  bool with_shift = us->second && keys_down_.count(KEY_LEFTSHIFT) == 0 && keys_down_.count(KEY_RIGHTSHIFT) == 0;
  if (with_shift) key(KEY_LEFTSHIFT, true);
  key(code, true);
  // Pressed again before its release, the character still owns the Shift its
  // first press took: its one release must let go of that too.
  auto again = text_down_.find(unit);
  if (again != text_down_.end()) with_shift = with_shift || again->second.with_shift;
  text_down_[unit] = TextKey{code, with_shift};
}

bool UinputInputBackend::keyboard(const KeyboardInput& k) {
  bool up = (k.flags & KEYEVENTF_KEYUP) != 0;
  if (k.flags & KEYEVENTF_UNICODE) {
    text(static_cast<char16_t>(k.scan), up);
    // True even for a character without a key: it is noted for the report, and the rest of the
    // batch still goes out.
    return true;
  }
  std::uint16_t code = evdev_key_of_vk(k.vk, (k.flags & KEYEVENTF_EXTENDEDKEY) != 0);
  if (code == 0) return false;
  key(code, !up);
  return true;
}

// The full amount goes to the high-resolution axis and the completed notches to the ordinary one,
// in the same frame. Two turns of 60 send 60 each on the first axis, and only the second adds a
// notch.
void UinputInputBackend::wheel(std::int32_t& rest, std::int32_t amount, std::uint16_t notches, std::uint16_t hi_res) {
  if (amount == 0) return;
  std::int32_t carried = rest;
  const std::int32_t whole = take_wheel_notches(carried, amount);
  std::vector<EvdevEvent> frame{EvdevEvent{EV_REL, hi_res, amount}};
  if (whole != 0) frame.push_back(EvdevEvent{EV_REL, notches, whole});
  frame.push_back(SYN_FRAME_END);
  mouse_->write(frame);
  rest = carried;  // only once the device took the turn
}

void UinputInputBackend::place(int x, int y) {
  CursorPoint p{std::clamp(x, 0, static_cast<int>(desktop_.width) - 1),
                std::clamp(y, 0, static_cast<int>(desktop_.height) - 1)};
  // Both axes share a frame, so the pointer moves in one step and not first across, then down.
  pointer_->write({EvdevEvent{EV_ABS, ABS_X, p.x}, EvdevEvent{EV_ABS, ABS_Y, p.y}, SYN_FRAME_END});
  cursor_ = p;
}

void UinputInputBackend::mouse(const MouseInput& m) {
  if (m.flags & MOUSEEVENTF_MOVE) {
    if (m.flags & MOUSEEVENTF_ABSOLUTE) {
      // The largest input stays on the desktop: 65535 * 1080 / 65536 is 1079.98, floored to 1079.
      place(static_cast<int>(std::floor(m.dx * desktop_.width / 65536.0)),
            static_cast<int>(std::floor(m.dy * desktop_.height / 65536.0)));
    } else if (m.dx != 0 || m.dy != 0) {
      // An axis that does not move is left out, and a move of (0, 0) writes no frame.
      std::vector<EvdevEvent> frame;
      if (m.dx != 0) frame.push_back(EvdevEvent{EV_REL, REL_X, m.dx});
      if (m.dy != 0) frame.push_back(EvdevEvent{EV_REL, REL_Y, m.dy});
      frame.push_back(SYN_FRAME_END);
      mouse_->write(frame);
      // In 64 bits: a move near the 32-bit limit must not wrap to the other edge.
      cursor_.x = static_cast<int>(std::clamp<long long>(static_cast<long long>(cursor_.x) + m.dx, 0,
                                                         static_cast<long long>(desktop_.width) - 1));
      cursor_.y = static_cast<int>(std::clamp<long long>(static_cast<long long>(cursor_.y) + m.dy, 0,
                                                         static_cast<long long>(desktop_.height) - 1));
    }
  }
  // mouse_data holds an X button number or a wheel amount, depending on the flags, so this value
  // counts only under the X flags. With any other number it is 0 and those flags do nothing.
  std::uint16_t x_button = m.mouse_data == XBUTTON1 ? BTN_SIDE : m.mouse_data == XBUTTON2 ? BTN_EXTRA : 0;
  // Buttons come after the move, so a record with both presses at the new place. Down is tested
  // before up: a record with both flags makes a full click.
  if (m.flags & MOUSEEVENTF_LEFTDOWN) button(BTN_LEFT, true);
  if (m.flags & MOUSEEVENTF_LEFTUP) button(BTN_LEFT, false);
  if (m.flags & MOUSEEVENTF_RIGHTDOWN) button(BTN_RIGHT, true);
  if (m.flags & MOUSEEVENTF_RIGHTUP) button(BTN_RIGHT, false);
  if (m.flags & MOUSEEVENTF_MIDDLEDOWN) button(BTN_MIDDLE, true);
  if (m.flags & MOUSEEVENTF_MIDDLEUP) button(BTN_MIDDLE, false);
  if ((m.flags & MOUSEEVENTF_XDOWN) && x_button) button(x_button, true);
  if ((m.flags & MOUSEEVENTF_XUP) && x_button) button(x_button, false);
  // Each wheel direction has its own remainder, so half a notch down and half a notch sideways do
  // not add up to one.
  if (m.flags & MOUSEEVENTF_WHEEL) wheel(wheel_rest_, m.mouse_data, REL_WHEEL, REL_WHEEL_HI_RES);
  if (m.flags & MOUSEEVENTF_HWHEEL) wheel(hwheel_rest_, m.mouse_data, REL_HWHEEL, REL_HWHEEL_HI_RES);
}

unsigned UinputInputBackend::send_input(const std::vector<Input>& inputs) {
  std::lock_guard lock(mu_);
  unsigned sent = 0;
  try {
    for (const Input& in : inputs) {
      if (in.type == INPUT_MOUSE) {
        mouse(in.mi);
      } else if (!keyboard(in.ki)) {
        // A virtual key with no evdev key ends the batch: if the third of five records has none, 2
        // is returned and the last two are not tried.
        break;
      }
      // Reached only when the record went through. One that throws is not counted, though part of
      // it, such as its Shift, may already be written.
      ++sent;
    }
  } catch (const RuntimeError& e) {
    if (!failure_reported_) {
      failure_reported_ = true;
      // report_ runs with mu_ held, here and in report_untypeable(), so a reporter that calls back
      // into a locking method would deadlock.
      report_(std::string("Input: ") + e.what() + "; later failures are not reported");
    }
  }
  // Inside an open text the note waits for end_text(), so a text sent over several calls gets one
  // note.
  if (texts_open_ == 0) report_untypeable();
  return sent;
}

void UinputInputBackend::report_untypeable() {
  if (untypeable_.empty()) return;
  report_("Input: the US keyboard layout has no key for " + quoted_characters(untypeable_) + "; not typed");
  untypeable_.clear();
}

void UinputInputBackend::begin_text() {
  std::lock_guard lock(mu_);
  // A count, so that texts can nest: after two begins, only the second end reports.
  ++texts_open_;
}

void UinputInputBackend::end_text() {
  std::lock_guard lock(mu_);
  // An end without a begin must not take the count below 0: send_input would then no longer find
  // it at 0 and would hold back its reports.
  if (texts_open_ > 0 && --texts_open_ == 0) report_untypeable();
}

std::optional<CursorPoint> UinputInputBackend::cursor_position() {
  std::lock_guard lock(mu_);
  return cursor_;
}

bool UinputInputBackend::set_cursor_position(int x, int y) {
  std::lock_guard lock(mu_);
  try {
    place(x, y);
    return true;
  } catch (const RuntimeError&) {
    // Told to the caller only, not to report_; cursor_ keeps its old place because place() sets it
    // after the write.
    return false;
  }
}

// Needs no lock, since desktop_ does not change after the constructor.
ScreenFrame UinputInputBackend::screen_frame() { return desktop_; }

}  // namespace corvane::platform
