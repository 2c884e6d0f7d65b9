#pragma once
// Helpers for tests on a real X server (Xvfb): run a command such as xdotool,
// read a window's pixels, ask a window to close as a window manager would, and
// read the pointer, keys and buttons of the server.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

namespace corvane::testing {

// Runs a command and returns its standard output.
inline std::string capture(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, pipe.get()) != nullptr) out += buf;
  return out;
}

// The window's content as a BGR image.
inline cv::Mat grab_window(::Window window) {
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {};
  XWindowAttributes attrs;
  XGetWindowAttributes(display, window, &attrs);
  XImage* image = XGetImage(display, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  cv::Mat out;
  if (image != nullptr) {
    out.create(attrs.height, attrs.width, CV_8UC3);
    for (int y = 0; y < attrs.height; ++y) {
      for (int x = 0; x < attrs.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        out.at<cv::Vec3b>(y, x) = cv::Vec3b(p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff);
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return out;
}

// What a window manager sends when the user clicks the window's close button.
inline void ask_to_close(::Window window) {
  ::Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &ev);
  XFlush(d);
  XCloseDisplay(d);
}

// The pointer on the screen.
inline cv::Point pointer_position(::Display* d) {
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return {rx, ry};
}

// How many keys are down on the server.
inline int keys_down(::Display* d) {
  char keys[32];
  XQueryKeymap(d, keys);
  int n = 0;
  for (char byte : keys) n += __builtin_popcount(static_cast<unsigned char>(byte));
  return n;
}

// The mouse buttons down on the server, as a mask (0: none).
inline unsigned buttons_down(::Display* d) {
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

// Lets go of every key and button still down on the server, so that a failed
// test leaves nothing held for the tests after it.
inline void release_everything(::Display* d) {
  char keys[32];
  XQueryKeymap(d, keys);
  for (int code = 0; code < 256; ++code)
    if ((keys[code / 8] >> (code % 8)) & 1) XTestFakeKeyEvent(d, code, False, CurrentTime);
  const unsigned buttons = buttons_down(d);
  for (unsigned b = 1; b <= 5; ++b)
    if (buttons & (Button1Mask << (b - 1))) XTestFakeButtonEvent(d, b, False, CurrentTime);
  XSync(d, False);
}

// The id of the engine's visible window, waiting for it at most `limit`; empty when none showed.
inline std::string find_engine_window(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string id = capture("xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null | head -n 1");
    id.erase(id.find_last_not_of("\n") + 1);
    if (!id.empty() || std::chrono::steady_clock::now() >= end) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Gives the window the keyboard focus and types Esc into it, wherever the pointer is.
inline void press_escape_in(const std::string& window) {
  std::system(("xdotool windowfocus --sync " + window + " key Escape").c_str());
}

}  // namespace corvane::testing
