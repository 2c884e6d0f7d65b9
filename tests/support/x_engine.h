#pragma once
// The real engine on a real X server (Xvfb): the desktop drivers as the hub
// binds them on Linux, carried through XTest, the real Qt window, the server's
// pointer and keys, and screenshots of the engine's window (written to
// CORVANE_SCREENSHOT_DIR, else a folder in the system's temporary directory).
// Include it after the engine's headers: Xlib's macros clash with names there.

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "lib/drivers/windows/display.h"
#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/system.h"
#include "lib/platform/input_x11.h"
#include "support/engine_run.h"
#include "support/scoped_env.h"

#include <X11/keysym.h>

#include "support/x11.h"

namespace corvane::testing {

// How many pixels of `area` (clipped to the image) lie within `tolerance` of
// `colour` on every channel.
inline int pixels_near(const cv::Mat& image, cv::Rect area, cv::Vec3b colour, int tolerance = 40) {
  int count = 0;
  area &= cv::Rect(0, 0, image.cols, image.rows);
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
      bool near = true;
      for (int c = 0; c < 3; ++c) near = near && std::abs(p[c] - colour[c]) <= tolerance;
      count += near;
    }
  }
  return count;
}

struct EngineOnXServer : ::testing::Test {
  ScopedEnv qt{"QT_QPA_PLATFORM", std::string("xcb")};
  std::shared_ptr<platform::X11InputBackend> x = platform::X11InputBackend::open();
  ::Display* dpy = XOpenDisplay(nullptr);

  EngineOnXServer() {
    if (dpy == nullptr || !x) return;
    // The pointer starts in the middle of the screen, away from its edges.
    x->set_cursor_position(640, 512);
  }
  ~EngineOnXServer() override {
    if (dpy != nullptr) XCloseDisplay(dpy);
  }
  void SetUp() override {
    ASSERT_NE(dpy, nullptr) << "run under xvfb-run";
    ASSERT_TRUE(x) << "no XTest";
  }

  // The engine's drivers, as the hub binds them on Linux, over this display.
  void use_x_drivers(EngineRun& run) {
    auto input = x;
    run.classes.display = [input] { return std::make_shared<WindowsDisplay>(input); };
    run.classes.keyboard = [input] { return std::make_shared<WindowsKeyboard>(input); };
    run.classes.mouse = [input] { return std::make_shared<WindowsMouse>(0.2, input); };
    run.classes.system = [] { return std::make_shared<WindowsSystem>(); };
    run.window = platform::window_backend();
  }
  cv::Point pointer() { return pointer_position(dpy); }
  bool key_down(KeySym sym) {
    char keys[32];
    XQueryKeymap(dpy, keys);
    KeyCode code = XKeysymToKeycode(dpy, sym);
    return (keys[code / 8] >> (code % 8)) & 1;
  }
  int keys_down() { return corvane::testing::keys_down(dpy); }
  // Writes the engine's window as `name`.png; the image.
  cv::Mat screenshot(const std::string& name) {
    const std::string id = find_engine_window(std::chrono::milliseconds(0));
    if (id.empty()) return {};
    cv::Mat shown = grab_window(std::stoul(id));
    const char* dir = std::getenv("CORVANE_SCREENSHOT_DIR");
    std::filesystem::path folder = dir ? std::filesystem::path(dir)
                                       : std::filesystem::temp_directory_path() / "corvane-screenshots";
    std::filesystem::create_directories(folder);
    cv::imwrite((folder / (name + ".png")).string(), shown);
    std::cout << "screenshot: " << (folder / (name + ".png")).string() << std::endl;
    return shown;
  }
};

}  // namespace corvane::testing
