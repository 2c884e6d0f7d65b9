#pragma once
// Helpers for tests on a real X server (Xvfb): run a command such as xdotool,
// read a window's pixels, and ask a window to close as a window manager would.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>
#include <string>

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

}  // namespace corvane::testing
