/*
 * Maps characters, virtual keys and scan codes to each other by fixed US tables, and chooses the
 * backend that carries the records. Both character look-ups read the same punctuation and
 * shifted-digit tables, so they agree on those keys. The process's backend is made on first
 * request and swapped under one mutex; callers share ownership, so a replaced backend lives until
 * its last holder lets go.
 */
#include "lib/platform/input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/common/errors.h"
#include "lib/platform/input_recorder.h"
#include "lib/platform/input_uinput.h"
#include "lib/platform/input_x11.h"
#include "lib/platform/uinput.h"

namespace corvane::platform {

std::string Input::repr() const {
  // The longest mouse text has 73 characters, with three 11-character integers and eight hex
  // digits, so it fits with its terminator.
  char buf[96];
  if (type == INPUT_MOUSE) {
    std::snprintf(buf, sizeof buf, "mouse(dx=%d, dy=%d, data=%d, flags=0x%04x)", mi.dx, mi.dy, mi.mouse_data,
                  mi.flags);
  } else {
    std::snprintf(buf, sizeof buf, "key(vk=0x%02x, scan=0x%04x, flags=0x%04x)", ki.vk, ki.scan, ki.flags);
  }
  return buf;
}

int InputBackend::system_metric(int index) {
  ScreenFrame frame = screen_frame();
  if (index == SM_CXSCREEN) return static_cast<int>(std::trunc(frame.width));
  if (index == SM_CYSCREEN) return static_cast<int>(std::trunc(frame.height));
  return 0;
}

// --- Keyboard layout (US) --------------------------------------------------

namespace {

// Set-1 scan codes of the US layout, without the extended prefix.
std::uint16_t scan_of_vk(std::uint16_t key) {
  // Letters, by their row positions.
  static const std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (key >= 'A' && key <= 'Z') return letters[key - 'A'];
  // The digit row runs from 1 to 9 and then 0: '9' gives 0x02 + 8 = 0x0A, and '0' follows with
  // 0x0B.
  if (key >= '1' && key <= '9') return static_cast<std::uint16_t>(0x02 + (key - '1'));
  if (key == '0') return 0x0B;
  // F1 to F10 are consecutive, 0x3B to 0x44, and F13 to F23 run from 0x64 to 0x6E. F11, F12 and
  // F24 break these runs and are in the switch.
  if (key >= vk::F1 && key <= vk::F1 + 9) return static_cast<std::uint16_t>(0x3B + (key - vk::F1));
  if (key >= vk::F1 + 12 && key <= vk::F1 + 22) return static_cast<std::uint16_t>(0x64 + (key - vk::F1 - 12));
  static const std::uint8_t numpad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  // Without the extended prefix a numpad key shares its code with a navigation key: NUMPAD0 + 7
  // and HOME both give 0x47. The caller has to tell them apart by the extended flag.
  if (key >= vk::NUMPAD0 && key <= vk::NUMPAD0 + 9) return numpad[key - vk::NUMPAD0];
  switch (key) {
    case vk::F1 + 10: return 0x57;  // F11
    case vk::F1 + 11: return 0x58;  // F12
    case vk::F24: return 0x76;
    case vk::BACK: return 0x0E;
    case vk::TAB: return 0x0F;
    case vk::RETURN: return 0x1C;
    case vk::SHIFT:
    case vk::LSHIFT: return 0x2A;
    case vk::RSHIFT: return 0x36;
    case vk::CONTROL:
    case vk::LCONTROL:
    case vk::RCONTROL: return 0x1D;
    case vk::MENU:
    case vk::LMENU:
    case vk::RMENU: return 0x38;
    case vk::PAUSE: return 0x45;
    case vk::CAPITAL: return 0x3A;
    case vk::ESCAPE: return 0x01;
    case vk::SPACE: return 0x39;
    case vk::PRIOR: return 0x49;
    case vk::NEXT: return 0x51;
    case vk::END: return 0x4F;
    case vk::HOME: return 0x47;
    case vk::LEFT: return 0x4B;
    case vk::UP: return 0x48;
    case vk::RIGHT: return 0x4D;
    case vk::DOWN: return 0x50;
    case vk::SNAPSHOT: return 0x54;
    case vk::INSERT: return 0x52;
    case vk::DELETE_KEY: return 0x53;
    case vk::LWIN: return 0x5B;
    case vk::RWIN: return 0x5C;
    case vk::APPS: return 0x5D;
    case vk::MULTIPLY: return 0x37;
    case vk::ADD: return 0x4E;
    case vk::SUBTRACT: return 0x4A;
    case vk::DECIMAL: return 0x53;
    case vk::DIVIDE: return 0x35;
    case vk::NUMLOCK: return 0x45;
    case vk::SCROLL: return 0x46;
    case vk::VOLUME_MUTE: return 0x20;
    case vk::VOLUME_DOWN: return 0x2E;
    case vk::VOLUME_UP: return 0x30;
    case vk::MEDIA_NEXT_TRACK: return 0x19;
    case vk::MEDIA_PREV_TRACK: return 0x10;
    case vk::MEDIA_STOP: return 0x24;
    case vk::MEDIA_PLAY_PAUSE: return 0x22;
    case vk::OEM_1: return 0x27;
    case vk::OEM_PLUS: return 0x0D;
    case vk::OEM_COMMA: return 0x33;
    case vk::OEM_MINUS: return 0x0C;
    case vk::OEM_PERIOD: return 0x34;
    case vk::OEM_2: return 0x35;
    case vk::OEM_3: return 0x29;
    case vk::OEM_4: return 0x1A;
    case vk::OEM_5: return 0x2B;
    case vk::OEM_6: return 0x1B;
    case vk::OEM_7: return 0x28;
    default: return 0;
  }
}

// The US punctuation keys: unshifted character, shifted character, key.
struct PunctuationKey {
  char plain;
  char shifted;
  std::uint16_t key;
};
// A key added here works in both character look-ups, but its scan code needs its own case in
// scan_of_vk.
constexpr PunctuationKey PUNCTUATION[] = {
    {';', ':', vk::OEM_1},     {'=', '+', vk::OEM_PLUS},   {',', '<', vk::OEM_COMMA},
    {'-', '_', vk::OEM_MINUS}, {'.', '>', vk::OEM_PERIOD}, {'/', '?', vk::OEM_2},
    {'`', '~', vk::OEM_3},     {'[', '{', vk::OEM_4},      {'\\', '|', vk::OEM_5},
    {']', '}', vk::OEM_6},     {'\'', '"', vk::OEM_7},
};
constexpr char SHIFTED_DIGITS[] = ")!@#$%^&*(";  // Shift+0 .. Shift+9

// The modifier bits lie above the low byte, so they can be combined with a virtual key without
// changing it.
constexpr std::int16_t SHIFT_STATE = 0x100;
constexpr std::int16_t CTRL_STATE = 0x200;

}  // namespace

std::uint16_t map_virtual_key_to_scan(std::uint16_t key) { return scan_of_vk(key); }

std::int16_t vk_key_scan(char16_t ch) {
  if (ch >= 'a' && ch <= 'z') return static_cast<std::int16_t>(ch - 'a' + 'A');
  if (ch >= 'A' && ch <= 'Z') return static_cast<std::int16_t>(SHIFT_STATE | ch);
  if (ch >= '0' && ch <= '9') return static_cast<std::int16_t>(ch);
  // The index in the string is the digit: '%' is at 5, so the result is 0x100 | 0x35 = 0x135.
  for (int d = 0; d < 10; ++d)
    if (ch == static_cast<char16_t>(SHIFTED_DIGITS[d]))
      return static_cast<std::int16_t>(SHIFT_STATE | ('0' + d));
  for (const auto& p : PUNCTUATION) {
    if (ch == static_cast<char16_t>(p.plain)) return static_cast<std::int16_t>(p.key);
    // '?' gives 0x100 | 0xBF = 0x1BF, while '/' on the same key gives plain 0xBF.
    if (ch == static_cast<char16_t>(p.shifted)) return static_cast<std::int16_t>(SHIFT_STATE | p.key);
  }
  // This must come before the control range below, which also covers tab, return, backspace and
  // newline; tab would otherwise become Ctrl+I.
  switch (ch) {
    case u' ': return vk::SPACE;
    case u'\t': return vk::TAB;
    case u'\r': return vk::RETURN;
    case u'\b': return vk::BACK;
    case u'\x1b': return vk::ESCAPE;
    case u'\n': return static_cast<std::int16_t>(CTRL_STATE | vk::RETURN);
    default: break;
  }
  // Ctrl+letter control characters.
  if (ch >= 0x01 && ch <= 0x1A) return static_cast<std::int16_t>(CTRL_STATE | ('A' + ch - 1));
  // -1 has all its bits set, so a caller must test for it before splitting the result into key and
  // modifiers.
  return -1;
}

char16_t us_layout_character(std::uint16_t key, bool shift) {
  // A letter's virtual key is already its upper-case character, so only the unshifted case needs
  // converting.
  if (key >= 'A' && key <= 'Z') return shift ? key : static_cast<char16_t>(key - 'A' + 'a');
  if (key >= '0' && key <= '9') return shift ? static_cast<char16_t>(SHIFTED_DIGITS[key - '0']) : key;
  if (key == vk::SPACE) return u' ';
  for (const auto& p : PUNCTUATION)
    if (key == p.key) return static_cast<char16_t>(shift ? p.shifted : p.plain);
  // Tab and Return end here too, although vk_key_scan finds keys for their characters.
  return 0;
}

// --- Backend choice --------------------------------------------------------

namespace {
std::mutex g_backend_mu;
std::shared_ptr<InputBackend> g_backend;
}  // namespace

namespace {

std::shared_ptr<InputBackend> make_uinput_backend() {
  return std::make_shared<UinputInputBackend>(uinput_devices(), desktop_size());
}

bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no Wayland session.
  return wayland != nullptr && *wayland != '\0';
}

}  // namespace

std::shared_ptr<InputBackend> make_default_input_backend() {
  const char* forced = std::getenv("CORVANE_INPUT_BACKEND");
  // A null pointer must not reach std::string. An empty variable then acts like an unset one.
  std::string choice = forced != nullptr ? forced : "";
  if (choice == "recorder") return std::make_shared<InputRecorder>();
  if (choice == "uinput") return make_uinput_backend();
  // An unknown name is an error, so a misspelt choice does not silently turn into the automatic
  // one.
  if (!choice.empty() && choice != "x11") {
    throw ValueError("CORVANE_INPUT_BACKEND must be \"recorder\", \"x11\" or \"uinput\", not \"" + choice +
                     "\"");
  }
  // Only the automatic choice tries uinput here. A forced "uinput" has returned above, outside the
  // try, so its failure reaches the caller, and a forced "x11" skips this step.
  if (choice.empty() && wayland_session()) {
    // Programs of a Wayland session ignore XTest; only a kernel device reaches them.
    try {
      return make_uinput_backend();
    } catch (const UnavailableError& e) {
      // Only UnavailableError leads on to X11; any other exception leaves the function.
      std::fprintf(stderr, "Input: %s; on this Wayland session the mouse and keyboard reach only X11 programs\n",
                   e.what());
    }
  }
  std::shared_ptr<InputBackend> x11 = X11InputBackend::open();
  if (x11) return x11;
  // A null result is an error only when X11 was forced; the automatic choice goes on to the
  // recorder.
  if (choice == "x11") {
    throw UnavailableError("CORVANE_INPUT_BACKEND is \"x11\" but no X display can be opened (DISPLAY is " +
                           std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "unset") + ")");
  }
  return std::make_shared<InputRecorder>();
}

std::shared_ptr<InputBackend> input_backend() {
  std::lock_guard<std::mutex> lock(g_backend_mu);
  // The lock is held while the backend is made, so two first callers cannot make two. If making it
  // throws, g_backend stays null and the next call tries again.
  if (!g_backend) g_backend = make_default_input_backend();
  return g_backend;
}

void install_input_backend(std::shared_ptr<InputBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backend_mu);
  // If this drops the last reference to the old backend, its destructor runs with the mutex held,
  // so it must not call input_backend().
  g_backend = std::move(backend);
}

}  // namespace corvane::platform
