#pragma once
// A scripted window backend for tests: records what was shown and done, hands
// out scripted keys, and lets a test close a window or click into it.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/platform/window.h"

namespace corvane::platform {

class FakeWindowBackend : public WindowBackend {
 public:
  struct State {
    WindowOptions options;
    cv::Mat last_frame;  // a copy of the last frame shown
    int frames_shown = 0;
    bool visible = false;
    bool destroyed = false;
    bool topmost = false;
    cv::Point position{0, 0};
    cv::Size size{0, 0};
    MouseCallback callback;
    bool frameless = false;
    bool click_through = false;
    bool no_activate = false;
    double opacity = 1.0;
    std::optional<cv::Scalar> colour_key;
  };

  // The screens the window system reports, primary first (default: one 1920 x 1080).
  void set_screens(std::vector<cv::Rect> screens);

  // Keys returned by poll_key one per call, then -1.
  void script_keys(std::vector<int> keys);
  // Keys that all come before one poll: it returns the first, pending_keys the others.
  void script_keys_at_once(std::vector<int> keys);
  // A mouse event in window `name`, played in turn with the scripted keys: a
  // key poll first fires the mouse events scripted before its key.
  void script_mouse(const std::string& name, int event, int x, int y, int flags = 0);
  // The user closes the window with its close button.
  void close_by_user(const std::string& name);
  // The user closes the window right after the `polls`-th key poll from now.
  void close_after_polls(const std::string& name, int polls);
  // The user clicks or moves the mouse in the window (image pixels).
  void fire_mouse(const std::string& name, int event, int x, int y, int flags = 0);

  bool exists(const std::string& name) const;
  State state(const std::string& name) const;
  std::vector<std::string> destroyed() const;
  int polls() const;

  void create(const std::string& name, const WindowOptions& options) override;
  void show(const std::string& name, const cv::Mat& frame) override;
  int poll_key(int delay_ms) override;
  std::vector<int> pending_keys() override;
  void set_mouse_callback(const std::string& name, MouseCallback callback) override;
  void move(const std::string& name, int x, int y) override;
  void resize(const std::string& name, int width, int height) override;
  cv::Rect image_rect(const std::string& name) override;
  cv::Rect window_rect(const std::string& name) override;
  void set_topmost(const std::string& name, bool topmost) override;
  bool visible(const std::string& name) override;
  void destroy(const std::string& name) override;
  void set_frameless(const std::string& name, bool frameless) override;
  void set_click_through(const std::string& name, bool click_through) override;
  void set_no_activate(const std::string& name, bool no_activate) override;
  void set_opacity(const std::string& name, double opacity) override;
  void set_colour_key(const std::string& name, std::optional<cv::Scalar> colour) override;
  std::vector<cv::Rect> screens() override;

  // Offsets of the pretend window frame: title bar height and border width
  // (none for a frameless window).
  static constexpr int TITLE_HEIGHT = 30;
  static constexpr int BORDER = 1;

 private:
  mutable std::mutex mu_;
  std::map<std::string, State> windows_;
  struct Scripted {
    int key = -1;
    std::vector<int> more;  // keys of the same poll after `key`
    std::optional<std::string> mouse_window;  // set for a mouse event
    int event = 0, x = 0, y = 0, flags = 0;
  };
  std::deque<Scripted> script_;
  std::vector<int> pending_;  // the other keys of the last poll
  std::vector<std::string> destroyed_;
  int polls_ = 0;
  std::vector<cv::Rect> screens_{cv::Rect(0, 0, 1920, 1080)};
  std::string close_name_;
  int close_at_poll_ = -1;
};

}  // namespace corvane::platform
