#pragma once
// Input injection: the records and calls through which the desktop drivers
// place the cursor, press buttons and keys, turn the wheel and type text, over
// an exchangeable backend.
//
// The records are the engine's own: a mouse record carries dx, dy, mouse data
// and event flags, a keyboard record a virtual key, a scan code and event
// flags, each with the flag values the drivers are written against. The calls
// are a send-input call taking a list of records, the cursor position (read
// and set; setting it places the cursor without an input event), the screen
// metrics, and the keyboard layout's two look-ups (virtual key to scan code,
// character to virtual key and shift state), which follow a US layout.
//
// Backends:
//   - InputRecorder (input_recorder.h): keeps every call in memory and
//     simulates a cursor, a screen and the buttons and keys held down.
//   - X11InputBackend (input_x11.h): carries the records to an X display
//     through XTest and reads the cursor and the screen size from X. Only X11
//     programs see its input.
//   - UinputInputBackend (input_uinput.h): carries the records to virtual
//     kernel devices, which every program sees (Wayland ones too).
// input_backend() chooses once per process, by the environment variable
// CORVANE_INPUT_BACKEND: "recorder", "x11" or "uinput" force one (a forced
// backend that cannot start is an error). Unset: uinput in a Wayland session
// (WAYLAND_DISPLAY set) when /dev/uinput is writable (else a note says why
// not), X11 when a display can be opened, the recorder otherwise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

// --- Record kinds ----------------------------------------------------------
inline constexpr std::uint32_t INPUT_MOUSE = 0;
inline constexpr std::uint32_t INPUT_KEYBOARD = 1;

// --- Mouse event flags -----------------------------------------------------
inline constexpr std::uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
inline constexpr std::uint32_t MOUSEEVENTF_XDOWN = 0x0080;
inline constexpr std::uint32_t MOUSEEVENTF_XUP = 0x0100;
inline constexpr std::uint32_t MOUSEEVENTF_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSEEVENTF_HWHEEL = 0x1000;
// dx and dy are normalised: 0..65535 spans the primary screen (values outside
// are accepted and land on the screen's edge).
inline constexpr std::uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;

// mouse_data of the X buttons, and one wheel notch.
inline constexpr std::int32_t XBUTTON1 = 1;
inline constexpr std::int32_t XBUTTON2 = 2;
inline constexpr std::int32_t WHEEL_DELTA = 120;

// The whole notches of a wheel turned by `amount` units beyond what it carried
// over (`rest`, which keeps the remainder: less than a notch, the sign of the
// turn). Summed in 64 bits, so that an amount near the 32-bit limit cannot
// overflow into a turn the other way.
inline std::int32_t take_wheel_notches(std::int32_t& rest, std::int32_t amount) {
  const std::int64_t total = std::int64_t{rest} + amount;
  const std::int64_t notches = total / WHEEL_DELTA;  // toward zero; the remainder waits for more
  rest = static_cast<std::int32_t>(total - notches * WHEEL_DELTA);
  return static_cast<std::int32_t>(notches);
}

// --- Keyboard event flags --------------------------------------------------
inline constexpr std::uint32_t KEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x0002;
// vk is 0 and scan holds one UTF-16 code unit of the character to type.
inline constexpr std::uint32_t KEYEVENTF_UNICODE = 0x0004;

// --- Screen metric indices -------------------------------------------------
inline constexpr int SM_CXSCREEN = 0;  // width of the primary screen
inline constexpr int SM_CYSCREEN = 1;  // height of the primary screen

// --- Virtual keys ----------------------------------------------------------
// Letters and digits are their upper-case ASCII codes ('A' 0x41, '0' 0x30).
namespace vk {
inline constexpr std::uint16_t BACK = 0x08;
inline constexpr std::uint16_t TAB = 0x09;
inline constexpr std::uint16_t RETURN = 0x0D;
inline constexpr std::uint16_t SHIFT = 0x10;
inline constexpr std::uint16_t CONTROL = 0x11;
inline constexpr std::uint16_t MENU = 0x12;  // Alt
inline constexpr std::uint16_t PAUSE = 0x13;
inline constexpr std::uint16_t CAPITAL = 0x14;  // Caps Lock
inline constexpr std::uint16_t ESCAPE = 0x1B;
inline constexpr std::uint16_t SPACE = 0x20;
inline constexpr std::uint16_t PRIOR = 0x21;  // Page Up
inline constexpr std::uint16_t NEXT = 0x22;   // Page Down
inline constexpr std::uint16_t END = 0x23;
inline constexpr std::uint16_t HOME = 0x24;
inline constexpr std::uint16_t LEFT = 0x25;
inline constexpr std::uint16_t UP = 0x26;
inline constexpr std::uint16_t RIGHT = 0x27;
inline constexpr std::uint16_t DOWN = 0x28;
inline constexpr std::uint16_t SNAPSHOT = 0x2C;  // Print Screen
inline constexpr std::uint16_t INSERT = 0x2D;
inline constexpr std::uint16_t DELETE_KEY = 0x2E;
inline constexpr std::uint16_t LWIN = 0x5B;
inline constexpr std::uint16_t RWIN = 0x5C;
inline constexpr std::uint16_t APPS = 0x5D;     // the context-menu key
inline constexpr std::uint16_t NUMPAD0 = 0x60;  // .. NUMPAD9 0x69
inline constexpr std::uint16_t MULTIPLY = 0x6A;
inline constexpr std::uint16_t ADD = 0x6B;
inline constexpr std::uint16_t SUBTRACT = 0x6D;
inline constexpr std::uint16_t DECIMAL = 0x6E;
inline constexpr std::uint16_t DIVIDE = 0x6F;
inline constexpr std::uint16_t F1 = 0x70;  // .. F24 0x87
inline constexpr std::uint16_t F24 = 0x87;
inline constexpr std::uint16_t NUMLOCK = 0x90;
inline constexpr std::uint16_t SCROLL = 0x91;  // Scroll Lock
inline constexpr std::uint16_t LSHIFT = 0xA0;
inline constexpr std::uint16_t RSHIFT = 0xA1;
inline constexpr std::uint16_t LCONTROL = 0xA2;
inline constexpr std::uint16_t RCONTROL = 0xA3;
inline constexpr std::uint16_t LMENU = 0xA4;
inline constexpr std::uint16_t RMENU = 0xA5;
inline constexpr std::uint16_t VOLUME_MUTE = 0xAD;
inline constexpr std::uint16_t VOLUME_DOWN = 0xAE;
inline constexpr std::uint16_t VOLUME_UP = 0xAF;
inline constexpr std::uint16_t MEDIA_NEXT_TRACK = 0xB0;
inline constexpr std::uint16_t MEDIA_PREV_TRACK = 0xB1;
inline constexpr std::uint16_t MEDIA_STOP = 0xB2;
inline constexpr std::uint16_t MEDIA_PLAY_PAUSE = 0xB3;
inline constexpr std::uint16_t OEM_1 = 0xBA;       // ;:
inline constexpr std::uint16_t OEM_PLUS = 0xBB;    // =+
inline constexpr std::uint16_t OEM_COMMA = 0xBC;   // ,<
inline constexpr std::uint16_t OEM_MINUS = 0xBD;   // -_
inline constexpr std::uint16_t OEM_PERIOD = 0xBE;  // .>
inline constexpr std::uint16_t OEM_2 = 0xBF;       // /?
inline constexpr std::uint16_t OEM_3 = 0xC0;       // `~
inline constexpr std::uint16_t OEM_4 = 0xDB;       // [{
inline constexpr std::uint16_t OEM_5 = 0xDC;       // \|
inline constexpr std::uint16_t OEM_6 = 0xDD;       // ]}
inline constexpr std::uint16_t OEM_7 = 0xDE;       // '"
}  // namespace vk

// --- Records ---------------------------------------------------------------
struct MouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t mouse_data = 0;  // X button number, or signed wheel amount
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  bool operator==(const MouseInput&) const = default;
};

struct KeyboardInput {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  bool operator==(const KeyboardInput&) const = default;
};

// One input record: a mouse or a keyboard record, told apart by `type`.
struct Input {
  std::uint32_t type = INPUT_MOUSE;
  MouseInput mi;
  KeyboardInput ki;

  static Input mouse(std::int32_t dx, std::int32_t dy, std::int32_t mouse_data, std::uint32_t flags) {
    Input in;
    in.type = INPUT_MOUSE;
    in.mi = MouseInput{dx, dy, mouse_data, flags, 0};
    return in;
  }
  static Input keyboard(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    Input in;
    in.type = INPUT_KEYBOARD;
    in.ki = KeyboardInput{vk, scan, flags, 0};
    return in;
  }
  bool operator==(const Input& other) const {
    if (type != other.type) return false;
    return type == INPUT_MOUSE ? mi == other.mi : ki == other.ki;
  }
  // "mouse(dx=0, dy=0, data=120, flags=0x0800)" / "key(vk=0x41, scan=0x1e, flags=0x0002)"
  std::string repr() const;
};

struct CursorPoint {
  int x = 0;
  int y = 0;
  bool operator==(const CursorPoint&) const = default;
};

// The size of the main screen as the system reports it; may be fractional
// where the system measures in points.
struct ScreenFrame {
  double width = 0;
  double height = 0;
};

class InputBackend {
 public:
  virtual ~InputBackend() = default;

  // "recorder", "x11" or "uinput".
  virtual std::string name() const = 0;

  // Injects the records in order. Returns how many were injected; a record the
  // backend cannot carry ends the call there.
  virtual unsigned send_input(const std::vector<Input>& inputs) = 0;
  unsigned send_input(const Input& input) { return send_input(std::vector<Input>{input}); }

  // The cursor in screen pixels, or nothing when it cannot be read.
  virtual std::optional<CursorPoint> cursor_position() = 0;
  // Places the cursor (clamped to the screen) without a mouse-move input
  // event of the engine's own. False when the system refused.
  virtual bool set_cursor_position(int x, int y) = 0;

  virtual ScreenFrame screen_frame() = 0;
  // SM_CXSCREEN / SM_CYSCREEN: the screen frame truncated to whole pixels;
  // 0 for any other index.
  int system_metric(int index);

  // The records of one typed text come between begin_text() and end_text()
  // (TextScope), each record still sent on its own; a backend that reports
  // characters it cannot type does so once for the whole text. Brackets may
  // nest; by default they change nothing.
  virtual void begin_text() {}
  virtual void end_text() {}
};

class TextScope {
 public:
  explicit TextScope(InputBackend& backend) : backend_(backend) { backend_.begin_text(); }
  ~TextScope() { backend_.end_text(); }
  TextScope(const TextScope&) = delete;
  TextScope& operator=(const TextScope&) = delete;

 private:
  InputBackend& backend_;
};

// The keyboard layout (US): the scan code of a virtual key (0 when it has
// none), and for a character the virtual key in the low byte and the
// modifiers it needs in the high byte (1 Shift, 2 Ctrl, 4 Alt), or -1 when no
// key of the layout types it.
std::uint16_t map_virtual_key_to_scan(std::uint16_t vk);
std::int16_t vk_key_scan(char16_t ch);
// The character a letter, digit, space or punctuation key of the layout types,
// with or without Shift; 0 for any other key.
char16_t us_layout_character(std::uint16_t vk, bool shift);

// The process's backend, chosen on first use (see above).
std::shared_ptr<InputBackend> input_backend();
// Puts `backend` in place for every later input_backend() call; null makes
// the next call choose again.
void install_input_backend(std::shared_ptr<InputBackend> backend);
// The backend the environment and the display ask for, made anew.
std::shared_ptr<InputBackend> make_default_input_backend();

}  // namespace corvane::platform
