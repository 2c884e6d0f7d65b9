#pragma once
// The view window: shows every camera frame mirrored, with the view elements
// of the loaded mode drawn over it (and, when configured, the background
// blacked out and the landmarks drawn), polls the keys each frame, turns
// left-button mouse input into clicks and drags of its elements, keeps the
// window on top, and remembers its position across runs.
//
// Threads: everything runs on the main (GUI) thread except move_window, which
// the move-window button calls from the action pool; it posts the move to the
// GUI thread and returns. The offsets and sizes others read are atomics.

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/common/arith.h"
#include "lib/modules/person.h"
#include "lib/platform/window.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

class Processor;

class View {
 public:
  // The title when the settings name no window ("view/window_name", "version").
  static constexpr const char* WINDOW_NAME = "Corvane";

  // Builds the window from the "view" settings: created, sized, styled and
  // placed at the saved position (brought back onto a screen when it lies off
  // every screen). A `hidden` view never shows a frame.
  explicit View(bool hidden = false,
                std::shared_ptr<platform::WindowBackend> backend = platform::window_backend(),
                bool head_screen_top = true);
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Window size in screen pixels: "view/width" and "view/height" (the camera
  // size when they are missing); the overlay's own size for the overlay.
  int width() const { return width_.load(); }
  int height() const { return height_.load(); }
  double transparency() const { return transparency_; }
  const std::string& window_name() const { return window_name_; }
  // How far the image area lies from the position given to move_window.
  int window_offset_x() const { return window_offset_x_.load(); }
  int window_offset_y() const { return window_offset_y_.load(); }

  // Rebuilds the element list: the frame rate (when "view/show_fps"), the
  // speech status texts (when the speech module is in use), the elements of
  // every event, then the on-screen controls (drawn last, hit first).
  virtual void load_elements(Processor& processor);
  std::vector<ViewElementPtr> elements() const;
  void set_elements(std::vector<ViewElementPtr> elements);

  // The frame pipeline: background removal, mirror, vertical flip, elements,
  // landmarks, show, top-most, window rectangle, then a 1 ms key poll whose
  // code it returns (-1 for none). Never writes into `frame`. nullopt when hidden.
  // Without `markers` the elements of the mode's events (tracking boxes,
  // circles, gesture icons) are left out: over the camera's own no-camera or
  // error picture they would stand for a person who is not there.
  virtual std::optional<int> update(const cv::Mat& frame, const People& people, bool markers = true);
  // The keys that the last key poll found beyond the code it returned, in order.
  std::vector<int> pending_keys();
  // A key poll without a new picture, for a pass without a frame: the code
  // (-1 for none), nullopt when hidden.
  std::optional<int> poll_key();

  // Shows the finished frame in the window.
  virtual void display(const cv::Mat& frame);

  // Moves the window's outer top-left corner to (x, y) in screen pixels and
  // records the decoration offsets. From another thread the move is posted to
  // the GUI thread and happens at its next key poll. With `keep_on_screen` the
  // place is first brought back onto a screen (see on_screen).
  void move_window(int x, int y, bool keep_on_screen = false);

  // The position brought back onto a screen: when a window of this view's size
  // at (x, y) shows less than a 40 x 40 part on every screen, it is placed
  // inside the primary screen as near to (x, y) as fits. GUI thread only.
  cv::Point on_screen(cv::Point outer_corner);

  // True when the window is no longer visible (closed by the user, or closed).
  virtual bool closed();

  // Destroys the window, prints "close: window destroyed" and saves the window
  // position under "view/window_position". Never throws: a failure of a step
  // (a configuration conflict while saving, say) is reported and the remaining
  // steps still run.
  virtual void close();

  // The background black outside the first person's segmentation mask
  // (values above 0.5 keep the pixel). A new image; `frame` is unchanged.
  static cv::Mat remove_background(const cv::Mat& frame, const Person& person);
  // Body and hands of one person, with the default styles.
  static void draw_landmarks(cv::Mat& frame, const Person& person);

  // The window's mouse handling (image pixels); public for tests.
  void mouse_callback(int event, int x, int y);

  // The image rectangle recorded after the last shown frame.
  std::optional<cv::Rect> last_window_position() const { return last_window_position_; }

 protected:
  platform::Window& window() { return *window_; }

  std::atomic<int> width_;
  std::atomic<int> height_;
  double transparency_;

 private:
  bool head_screen_top_;
  std::string window_name_;
  bool draw_landmarks_;
  bool remove_background_;
  bool flip_vertical_;
  bool hidden_;
  bool window_open_ = false;
  std::optional<cv::Rect> last_window_position_;
  // Elements whose drawing failed and was reported (main thread only).
  std::set<std::weak_ptr<ViewElement>, std::owner_less<>> failed_elements_;
  mutable std::mutex elements_mu_;
  std::vector<ViewElementPtr> elements_;
  // Those of elements_ that belong to the mode's events.
  std::set<const ViewElement*> markers_;
  std::atomic<int> window_offset_x_{0};
  std::atomic<int> window_offset_y_{0};
  ViewElementPtr dragging_;
  int drag_offset_x_ = 0;
  int drag_offset_y_ = 0;
  std::unique_ptr<platform::Window> window_;
  std::atomic<bool> closed_{false};
};

// Half of `v` rounded toward minus infinity, for centring a window that may be
// wider than the screen (an excess of 5 pixels puts its left edge at -3).
inline int floor_half(int v) { return floor_div(v, 2); }

// Builds the view the configuration asks for: the overlay form when
// "view/mode" is "overlay", else the view window.
std::unique_ptr<View> make_view(std::shared_ptr<platform::WindowBackend> backend = platform::window_backend());

// The speech controller's four status texts, in the order the view lists them.
// The speech controller installs its provider when it is created; without one
// the view lists none.
using SpeechStatusTexts = std::function<std::vector<ViewElementPtr>()>;
void install_speech_status_texts(SpeechStatusTexts provider);

}  // namespace corvane
