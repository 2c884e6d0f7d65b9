#pragma once
// Records the key, button and pointer events of an X server (its RECORD
// extension), whoever sends them: a test sees every press and release in the
// order the server handled them, also a click too short for a poll of the
// server's state to catch. Each event carries the time this process received
// it, on the monotonic clock.

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

namespace corvane::testing {

struct XInputEvent {
  enum Kind { KEY_PRESS, KEY_RELEASE, BUTTON_PRESS, BUTTON_RELEASE, MOTION };
  Kind kind;
  int detail;    // the key code or button number; 0 for a motion
  cv::Point at;  // the pointer on the screen
  std::chrono::steady_clock::time_point seen;
};

class XInputRecorder {
 public:
  XInputRecorder() : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {
    int major = 0, minor = 0;
    if (control_ == nullptr || data_ == nullptr || !XRecordQueryVersion(control_, &major, &minor)) return;
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = MotionNotify;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (context_ == 0 || !XRecordEnableContextAsync(data_, context_, &XInputRecorder::on_data, reinterpret_cast<XPointer>(this))) {
      return;
    }
    running_ = true;
    thread_ = std::thread([this] {
      while (running_.load()) {
        XRecordProcessReplies(data_);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  ~XInputRecorder() {
    stop();
    if (context_ != 0) XRecordFreeContext(control_, context_);
    if (data_ != nullptr) XCloseDisplay(data_);
    if (control_ != nullptr) XCloseDisplay(control_);
  }
  XInputRecorder(const XInputRecorder&) = delete;
  XInputRecorder& operator=(const XInputRecorder&) = delete;

  // Whether it records (the server has the extension).
  bool recording() const { return running_.load(); }

  void stop() {
    if (!running_.load()) return;
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    running_ = false;
    thread_.join();
  }

  std::vector<XInputEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // The key code of `keysym` on this server.
  int key_code(KeySym keysym) const { return XKeysymToKeycode(control_, keysym); }

 private:
  static void on_data(XPointer self, XRecordInterceptData* data) {
    auto* recorder = reinterpret_cast<XInputRecorder*>(self);
    if (data->category == XRecordFromServer && data->data_len > 0) {
      const xEvent* event = reinterpret_cast<const xEvent*>(data->data);
      XInputEvent e{XInputEvent::MOTION, event->u.u.detail,
                    {event->u.keyButtonPointer.rootX, event->u.keyButtonPointer.rootY},
                    std::chrono::steady_clock::now()};
      bool known = true;
      switch (event->u.u.type & 0x7f) {
        case KeyPress: e.kind = XInputEvent::KEY_PRESS; break;
        case KeyRelease: e.kind = XInputEvent::KEY_RELEASE; break;
        case ButtonPress: e.kind = XInputEvent::BUTTON_PRESS; break;
        case ButtonRelease: e.kind = XInputEvent::BUTTON_RELEASE; break;
        case MotionNotify: e.detail = 0; break;
        default: known = false;
      }
      if (known) {
        std::lock_guard lock(recorder->mu_);
        recorder->events_.push_back(e);
      }
    }
    XRecordFreeData(data);
  }

  ::Display* control_;
  ::Display* data_;
  XRecordContext context_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<XInputEvent> events_;
};

}  // namespace corvane::testing
