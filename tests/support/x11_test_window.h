#pragma once
// A window of the test's own X connection that takes the keyboard focus and
// collects the key and button events it gets. Include it last: Xlib's macros
// (None, Bool, ...) clash with names in other headers.

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "lib/platform/input.h"

namespace corvane::testing {

using platform::CursorPoint;

// A window of the test's own connection, at the top-left of the screen, with
// the keyboard focus; it collects the events it gets.
class TestWindow {
 public:
  TestWindow() {
    dpy_ = XOpenDisplay(nullptr);
    if (dpy_ == nullptr) return;
    int screen = DefaultScreen(dpy_);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    window_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, 300, 300, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(dpy_, window_);
    wait_for([](const XEvent& e) { return e.type == MapNotify; });
    XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  ~TestWindow() {
    if (dpy_ == nullptr) return;
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  ::Display* display() const { return dpy_; }

  CursorPoint pointer() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return CursorPoint{rx, ry};
  }

  // Waits up to 2 s for an event that `match` accepts.
  template <class Match>
  std::optional<XEvent> wait_for(Match match) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (match(e)) return e;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // The keysyms of the next `n` key presses.
  std::vector<KeySym> pressed_keysyms(size_t n) {
    std::vector<KeySym> out;
    while (out.size() < n) {
      auto e = wait_for([](const XEvent& ev) { return ev.type == KeyPress; });
      if (!e) break;
      // The server's current map, as a toolkit reads it after a map change
      // (Xlib's own cache follows such changes only for core-protocol clients).
      int per = 0;
      KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(e->xkey.keycode), 1, &per);
      int level = (e->xkey.state & ShiftMask) ? 1 : 0;
      out.push_back(syms != nullptr && per > level ? syms[level] : NoSymbol);
      if (syms != nullptr) XFree(syms);
    }
    return out;
  }

  std::vector<unsigned> pressed_buttons(size_t n) {
    std::vector<unsigned> out;
    while (out.size() < n) {
      auto e = wait_for([](const XEvent& ev) { return ev.type == ButtonPress; });
      if (!e) break;
      out.push_back(e->xbutton.button);
    }
    return out;
  }

  // Key codes held down on the server now.
  std::vector<int> keys_down() {
    char keys[32];
    XQueryKeymap(dpy_, keys);
    std::vector<int> out;
    for (int i = 0; i < 256; ++i)
      if (keys[i / 8] & (1 << (i % 8))) out.push_back(i);
    return out;
  }

 private:
  ::Display* dpy_ = nullptr;
  Window window_ = 0;
};

}  // namespace corvane::testing
