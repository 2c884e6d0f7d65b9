#include "lib/platform/input_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "lib/platform/injected_keys.h"

namespace corvane::platform {

namespace {

// Protocol errors of our requests (a refused key mapping, say) must not end
// the process, which Xlib's default handler does; the request simply had no
// effect.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Media keys of the XFree86 keysym set.
constexpr KeySym XF86_AUDIO_LOWER_VOLUME = 0x1008FF11;
constexpr KeySym XF86_AUDIO_MUTE = 0x1008FF12;
constexpr KeySym XF86_AUDIO_RAISE_VOLUME = 0x1008FF13;
constexpr KeySym XF86_AUDIO_PLAY = 0x1008FF14;
constexpr KeySym XF86_AUDIO_STOP = 0x1008FF15;
constexpr KeySym XF86_AUDIO_PREV = 0x1008FF16;
constexpr KeySym XF86_AUDIO_NEXT = 0x1008FF17;

KeySym keysym_of_vk(std::uint16_t key, bool extended) {
  if (key >= 'A' && key <= 'Z') return XK_a + (key - 'A');
  if (key >= '0' && key <= '9') return XK_0 + (key - '0');
  if (key >= vk::F1 && key <= vk::F24) return XK_F1 + (key - vk::F1);
  if (key >= vk::NUMPAD0 && key <= vk::NUMPAD0 + 9) return XK_KP_0 + (key - vk::NUMPAD0);
  switch (key) {
    case vk::BACK: return XK_BackSpace;
    case vk::TAB: return XK_Tab;
    case vk::RETURN: return extended ? XK_KP_Enter : XK_Return;
    case vk::SHIFT:
    case vk::LSHIFT: return XK_Shift_L;
    case vk::RSHIFT: return XK_Shift_R;
    case vk::CONTROL: return extended ? XK_Control_R : XK_Control_L;
    case vk::LCONTROL: return XK_Control_L;
    case vk::RCONTROL: return XK_Control_R;
    case vk::MENU: return extended ? XK_Alt_R : XK_Alt_L;
    case vk::LMENU: return XK_Alt_L;
    // The right Alt key is Alt_R; sent without the extended flag it stands
    // for AltGr, the third-level shift.
    case vk::RMENU: return extended ? XK_Alt_R : XK_ISO_Level3_Shift;
    case vk::PAUSE: return XK_Pause;
    case vk::CAPITAL: return XK_Caps_Lock;
    case vk::ESCAPE: return XK_Escape;
    case vk::SPACE: return XK_space;
    case vk::PRIOR: return XK_Prior;
    case vk::NEXT: return XK_Next;
    case vk::END: return XK_End;
    case vk::HOME: return XK_Home;
    case vk::LEFT: return XK_Left;
    case vk::UP: return XK_Up;
    case vk::RIGHT: return XK_Right;
    case vk::DOWN: return XK_Down;
    case vk::SNAPSHOT: return XK_Print;
    case vk::INSERT: return XK_Insert;
    case vk::DELETE_KEY: return XK_Delete;
    case vk::LWIN: return XK_Super_L;
    case vk::RWIN: return XK_Super_R;
    case vk::APPS: return XK_Menu;
    case vk::MULTIPLY: return XK_KP_Multiply;
    case vk::ADD: return XK_KP_Add;
    case vk::SUBTRACT: return XK_KP_Subtract;
    case vk::DECIMAL: return XK_KP_Decimal;
    case vk::DIVIDE: return XK_KP_Divide;
    case vk::NUMLOCK: return XK_Num_Lock;
    case vk::SCROLL: return XK_Scroll_Lock;
    case vk::VOLUME_MUTE: return XF86_AUDIO_MUTE;
    case vk::VOLUME_DOWN: return XF86_AUDIO_LOWER_VOLUME;
    case vk::VOLUME_UP: return XF86_AUDIO_RAISE_VOLUME;
    case vk::MEDIA_NEXT_TRACK: return XF86_AUDIO_NEXT;
    case vk::MEDIA_PREV_TRACK: return XF86_AUDIO_PREV;
    case vk::MEDIA_STOP: return XF86_AUDIO_STOP;
    case vk::MEDIA_PLAY_PAUSE: return XF86_AUDIO_PLAY;
    case vk::OEM_1: return XK_semicolon;
    case vk::OEM_PLUS: return XK_equal;
    case vk::OEM_COMMA: return XK_comma;
    case vk::OEM_MINUS: return XK_minus;
    case vk::OEM_PERIOD: return XK_period;
    case vk::OEM_2: return XK_slash;
    case vk::OEM_3: return XK_grave;
    case vk::OEM_4: return XK_bracketleft;
    case vk::OEM_5: return XK_backslash;
    case vk::OEM_6: return XK_bracketright;
    case vk::OEM_7: return XK_apostrophe;
    default: return NoSymbol;
  }
}

// The keysym of a Unicode character: Latin-1 characters are their own
// keysyms, every other one is 0x01000000 plus its code point.
KeySym keysym_of_character(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  if (c == '\n' || c == '\r') return XK_Return;
  if (c == '\t') return XK_Tab;
  if (c == '\b') return XK_BackSpace;
  if (c == 0x1B) return XK_Escape;
  return 0x01000000 + c;
}

constexpr std::uint32_t UNICODE_ID = 0x10000;
constexpr std::uint32_t EXTENDED_ID = 0x20000;
// The most wheel clicks one record sends. XTest takes a click as two events;
// a scroll of ten million notches (a huge amount from a mode) held the input
// lock, and every release behind it, while it queued twenty million, and the
// window went on scrolling for minutes. A long page is a few hundred notches.
constexpr std::int32_t MAX_WHEEL_CLICKS = 1000;
constexpr size_t MAX_SPARE_CODES = 16;

}  // namespace

struct X11InputBackend::Impl {
  Display* dpy = nullptr;
  int screen = 0;
  Window root = 0;
  std::mutex mu;
  std::atomic<bool> dead{false};

  int min_code = 8;
  int max_code = 255;
  std::vector<KeyCode> spare;            // key codes with no keysyms, ours to map
  std::map<KeyCode, KeySym> spare_syms;  // what each spare code is mapped to now
  size_t next_spare = 0;

  std::map<std::uint32_t, KeyCode> pressed_keys;  // key id -> the code pressed for it
  std::set<unsigned> pressed_buttons;
  char16_t pending_high = 0;  // first half of a surrogate pair
  std::int32_t wheel_rest = 0;
  std::int32_t hwheel_rest = 0;
  bool warned_no_spare = false;

  static void on_connection_lost(Display*, void* self) {
    static_cast<Impl*>(self)->dead.store(true);
    std::fprintf(stderr, "Input: the connection to the X display was lost; input injection stops.\n");
  }

  void find_spare_codes() {
    XDisplayKeycodes(dpy, &min_code, &max_code);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    if (map == nullptr) return;
    for (int kc = max_code; kc >= min_code && spare.size() < MAX_SPARE_CODES; --kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(kc - min_code) * per + i] == NoSymbol;
      if (empty) spare.push_back(static_cast<KeyCode>(kc));
    }
    XFree(map);
  }

  // A key code that types `sym` without modifiers, or 0.
  KeyCode plain_code(KeySym sym) {
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    if (map == nullptr) return 0;
    KeyCode found = 0;
    for (int kc = min_code; kc <= max_code && found == 0; ++kc)
      if (map[(kc - min_code) * per] == sym) found = static_cast<KeyCode>(kc);
    XFree(map);
    return found;
  }

  bool code_in_use(KeyCode kc) const {
    for (const auto& [id, code] : pressed_keys)
      if (code == kc) return true;
    return false;
  }

  // Gives a spare key code the keysym `sym` on both levels, so that it types
  // `sym` whatever the Shift state. 0 when every spare code is held down.
  KeyCode map_spare(KeySym sym) {
    for (size_t tries = 0; tries < spare.size(); ++tries) {
      KeyCode kc = spare[next_spare];
      next_spare = (next_spare + 1) % spare.size();
      if (code_in_use(kc)) continue;
      KeySym syms[2] = {sym, sym};
      XChangeKeyboardMapping(dpy, kc, 2, syms, 1);
      XSync(dpy, False);
      spare_syms[kc] = sym;
      return kc;
    }
    if (!warned_no_spare) {
      warned_no_spare = true;
      std::fprintf(stderr, "Input: no free key code to type keysym 0x%lx; such characters are not typed.\n",
                   static_cast<unsigned long>(sym));
    }
    return 0;
  }

  // Every key event goes here, so that the window layer knows the engine's own
  // keys when they arrive in the view.
  void fake_key(KeyCode kc, bool press) {
    if (press) {
      injected_keys().pressed(kc);
    } else {
      injected_keys().released(kc);
    }
    XTestFakeKeyEvent(dpy, kc, press ? True : False, CurrentTime);
  }

  // Whether key code `kc` types `sym`: a spare code we gave it, or its own key.
  bool types(KeyCode kc, KeySym sym) {
    auto spare_sym = spare_syms.find(kc);
    return spare_sym != spare_syms.end() ? spare_sym->second == sym : plain_code(sym) == kc;
  }

  KeyCode code_for(KeySym sym) {
    if (sym == NoSymbol) return 0;
    KeyCode kc = plain_code(sym);
    return kc != 0 ? kc : map_spare(sym);
  }

  bool press_key(std::uint32_t id, KeySym sym) {
    // Pressed again before its release (a hold repeated on every activation):
    // its own key again. Two characters beyond 16 bits with equal second
    // halves share an id: the first one's key is lifted before the second is
    // pressed, since forgotten it would stay down, also after the engine ends.
    auto held = pressed_keys.find(id);
    if (held != pressed_keys.end() && !types(held->second, sym)) {
      fake_key(held->second, false);
      pressed_keys.erase(held);
      held = pressed_keys.end();
    }
    KeyCode kc = held != pressed_keys.end() ? held->second : code_for(sym);
    if (kc == 0) return false;
    pressed_keys[id] = kc;
    fake_key(kc, true);
    return true;
  }

  bool release_key(std::uint32_t id, KeySym sym) {
    auto it = pressed_keys.find(id);
    KeyCode kc = 0;
    if (it != pressed_keys.end()) {
      kc = it->second;
      pressed_keys.erase(it);
    } else if (id < UNICODE_ID || id >= EXTENDED_ID) {
      // A virtual key released without a press of ours: release its key all
      // the same, as the system would.
      kc = plain_code(sym);
    }
    if (kc == 0) return sym != NoSymbol;
    fake_key(kc, false);
    return true;
  }

  bool keyboard(const KeyboardInput& k) {
    bool up = (k.flags & KEYEVENTF_KEYUP) != 0;
    if (k.flags & KEYEVENTF_UNICODE) {
      char16_t unit = static_cast<char16_t>(k.scan);
      if (unit >= 0xD800 && unit < 0xDC00) {
        // The character is typed with its second half.
        if (!up) pending_high = unit;
        return true;
      }
      if (up) {
        // Only a character that we pressed has a key to lift.
        release_key(UNICODE_ID + unit, NoSymbol);
        return true;
      }
      char32_t c = unit;
      if (unit >= 0xDC00 && unit < 0xE000) {
        if (pending_high == 0) return false;  // a lone second half types nothing
        c = 0x10000 + ((static_cast<char32_t>(pending_high) - 0xD800) << 10) + (unit - 0xDC00);
        pending_high = 0;
      }
      return press_key(UNICODE_ID + unit, keysym_of_character(c));
    }
    bool extended = (k.flags & KEYEVENTF_EXTENDEDKEY) != 0;
    KeySym sym = keysym_of_vk(k.vk, extended);
    if (sym == NoSymbol) return false;
    std::uint32_t id = extended ? EXTENDED_ID + k.vk : k.vk;
    return up ? release_key(id, sym) : press_key(id, sym);
  }

  void button(unsigned number, bool press) {
    if (press) {
      pressed_buttons.insert(number);
    } else {
      pressed_buttons.erase(number);
    }
    XTestFakeButtonEvent(dpy, number, press ? True : False, CurrentTime);
  }

  void wheel_clicks(std::int32_t& rest, std::int32_t amount, unsigned positive_button, unsigned negative_button) {
    const std::int32_t clicks = take_wheel_notches(rest, amount);
    unsigned b = clicks > 0 ? positive_button : negative_button;
    for (std::int32_t i = 0, n = std::min(std::abs(clicks), MAX_WHEEL_CLICKS); i < n; ++i) {
      XTestFakeButtonEvent(dpy, b, True, CurrentTime);
      XTestFakeButtonEvent(dpy, b, False, CurrentTime);
    }
  }

  CursorPoint clamp(int x, int y) const {
    int w = DisplayWidth(dpy, screen);
    int h = DisplayHeight(dpy, screen);
    return CursorPoint{std::clamp(x, 0, std::max(0, w - 1)), std::clamp(y, 0, std::max(0, h - 1))};
  }

  bool mouse(const MouseInput& m) {
    if (m.flags & MOUSEEVENTF_MOVE) {
      if (m.flags & MOUSEEVENTF_ABSOLUTE) {
        double w = DisplayWidth(dpy, screen);
        double h = DisplayHeight(dpy, screen);
        CursorPoint p = clamp(static_cast<int>(std::floor(m.dx * w / 65536.0)),
                              static_cast<int>(std::floor(m.dy * h / 65536.0)));
        XTestFakeMotionEvent(dpy, screen, p.x, p.y, CurrentTime);
      } else {
        XTestFakeRelativeMotionEvent(dpy, m.dx, m.dy, CurrentTime);
      }
    }
    unsigned x_button = m.mouse_data == XBUTTON1 ? 8 : m.mouse_data == XBUTTON2 ? 9 : 0;
    if (m.flags & MOUSEEVENTF_LEFTDOWN) button(1, true);
    if (m.flags & MOUSEEVENTF_LEFTUP) button(1, false);
    if (m.flags & MOUSEEVENTF_RIGHTDOWN) button(3, true);
    if (m.flags & MOUSEEVENTF_RIGHTUP) button(3, false);
    if (m.flags & MOUSEEVENTF_MIDDLEDOWN) button(2, true);
    if (m.flags & MOUSEEVENTF_MIDDLEUP) button(2, false);
    if ((m.flags & MOUSEEVENTF_XDOWN) && x_button) button(x_button, true);
    if ((m.flags & MOUSEEVENTF_XUP) && x_button) button(x_button, false);
    if (m.flags & MOUSEEVENTF_WHEEL) wheel_clicks(wheel_rest, m.mouse_data, 4, 5);
    if (m.flags & MOUSEEVENTF_HWHEEL) wheel_clicks(hwheel_rest, m.mouse_data, 7, 6);
    return true;
  }

  // Lifts what we left down and empties the spare codes.
  void shut_down() {
    for (const auto& [id, kc] : pressed_keys) fake_key(kc, false);
    pressed_keys.clear();
    for (unsigned b : pressed_buttons) XTestFakeButtonEvent(dpy, b, False, CurrentTime);
    pressed_buttons.clear();
    XSync(dpy, False);
    for (const auto& [kc, sym] : spare_syms) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(dpy, kc, 2, none, 1);
    }
    XSync(dpy, False);
  }
};

std::shared_ptr<X11InputBackend> X11InputBackend::open(const char* display_name) {
  static std::once_flag handler_once;
  std::call_once(handler_once, [] { XSetErrorHandler(ignore_x_error); });
  Display* dpy = XOpenDisplay(display_name);
  if (dpy == nullptr) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->dpy = dpy;
  impl->screen = DefaultScreen(dpy);
  impl->root = RootWindow(dpy, impl->screen);
  XSetIOErrorExitHandler(dpy, &Impl::on_connection_lost, impl.get());
  // Our own fake input must not be held up by another client's server grab.
  XTestGrabControl(dpy, True);
  impl->find_spare_codes();
  return std::shared_ptr<X11InputBackend>(new X11InputBackend(std::move(impl)));
}

X11InputBackend::X11InputBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11InputBackend::~X11InputBackend() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->dead.load()) return;  // a lost connection cannot be closed cleanly
  impl_->shut_down();
  XCloseDisplay(impl_->dpy);
}

unsigned X11InputBackend::send_input(const std::vector<Input>& inputs) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->dead.load()) return 0;
  unsigned sent = 0;
  for (const Input& in : inputs) {
    bool ok = in.type == INPUT_MOUSE ? impl_->mouse(in.mi) : impl_->keyboard(in.ki);
    if (!ok || impl_->dead.load()) break;
    ++sent;
  }
  // Make the events take effect before the caller reads the cursor again.
  if (!impl_->dead.load()) XSync(impl_->dpy, False);
  return sent;
}

std::optional<CursorPoint> X11InputBackend::cursor_position() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->dead.load()) return std::nullopt;
  Window root_ret = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(impl_->dpy, impl_->root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  if (impl_->dead.load()) return std::nullopt;
  return CursorPoint{rx, ry};
}

bool X11InputBackend::set_cursor_position(int x, int y) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->dead.load()) return false;
  CursorPoint p = impl_->clamp(x, y);
  XTestFakeMotionEvent(impl_->dpy, impl_->screen, p.x, p.y, CurrentTime);
  XSync(impl_->dpy, False);
  return !impl_->dead.load();
}

ScreenFrame X11InputBackend::screen_frame() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return ScreenFrame{static_cast<double>(DisplayWidth(impl_->dpy, impl_->screen)),
                     static_cast<double>(DisplayHeight(impl_->dpy, impl_->screen))};
}

}  // namespace corvane::platform
