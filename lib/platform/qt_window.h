#pragma once
// The Qt 5 window backend. Qt needs a display: with neither DISPLAY nor
// WAYLAND_DISPLAY set and no QT_QPA_PLATFORM chosen, creating a window throws
// UnavailableError with a clear message instead of letting Qt abort.

#include <map>
#include <memory>
#include <string>

#include "lib/platform/window.h"

class QWidget;

namespace corvane::platform {

class FrameWidget;

// Key code of a key press as the view reports it: Esc 27, Ctrl+A..Z 1..26,
// Return 13, Backspace 8, Tab 9, else the low 8 bits of the typed character;
// -1 for keys that type nothing (Shift alone, arrows). Ctrl and Shift in
// `engine_modifiers` are held by the engine's own input, not by the user: a
// letter is then read as the user typed it, so that a mode holding Ctrl does
// not turn the user's q into Ctrl+Q (which ends the engine).
int qt_key_code(int qt_key, int qt_modifiers, const std::string& text_utf8, int engine_modifiers = 0);

class QtWindowBackend : public WindowBackend {
 public:
  QtWindowBackend();
  ~QtWindowBackend() override;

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

  // Makes sure the one QApplication of the process exists (on this thread).
  static void ensure_application();

 private:
  FrameWidget* widget(const std::string& name);
  // Changes one window flag; Qt hides a top-level widget when its flags change,
  // so a shown window is shown again.
  void set_flag(const std::string& name, int flag, bool on);

  std::map<std::string, FrameWidget*> widgets_;
};

}  // namespace corvane::platform
