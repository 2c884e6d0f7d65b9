#pragma once
// The window layer: the few window calls the view needs, over an exchangeable
// backend (Qt for real use, a scripted fake for tests).
//
// Every window call runs on the GUI thread, the thread that created the first
// window (the main thread). A call from another thread is queued to the GUI
// thread and waits for it; the GUI thread runs queued calls whenever it polls
// a key. After gui_calls().shut_down() a waiting or new call from another
// thread fails with RuntimeError instead of waiting for a GUI thread that no
// longer pumps, so shutdown cannot deadlock.

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvane::platform {

// Mouse events and flags, with the numbers OpenCV's HighGUI uses.
enum MouseEvent {
  MOUSE_MOVE = 0,
  LBUTTON_DOWN = 1,
  RBUTTON_DOWN = 2,
  MBUTTON_DOWN = 3,
  LBUTTON_UP = 4,
  RBUTTON_UP = 5,
  MBUTTON_UP = 6,
  LBUTTON_DBLCLK = 7,
  RBUTTON_DBLCLK = 8,
  MBUTTON_DBLCLK = 9,
  MOUSE_WHEEL = 10,
};
enum MouseFlag {
  FLAG_LBUTTON = 1,
  FLAG_RBUTTON = 2,
  FLAG_MBUTTON = 4,
  FLAG_CTRLKEY = 8,
  FLAG_SHIFTKEY = 16,
  FLAG_ALTKEY = 32,
};

// event, x, y in image pixels of the shown frame, flags. Called on the GUI thread.
using MouseCallback = std::function<void(int event, int x, int y, int flags)>;

// How a window is made. Each can also be changed later through the backend's
// setters (the overlay restyles the view's window after creating it).
struct WindowOptions {
  bool frameless = false;     // no title bar, border or system menu
  bool topmost = false;       // above all other windows
  bool click_through = false; // mouse input passes to the windows beneath
  bool no_activate = false;   // a click does not take the keyboard focus from other windows
  // Takes the keyboard focus when first shown. Off for the view: the engine
  // types into the application the user works in, not into its own window.
  bool activate = false;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  virtual void create(const std::string& name, const WindowOptions& options) = 0;
  // Shows a BGR 8-bit frame (3 channels, or 4 with alpha); the frame is copied.
  virtual void show(const std::string& name, const cv::Mat& frame) = 0;
  // Waits up to `delay_ms` (at least one pass over pending events) for a key;
  // returns its code (Esc 27, Ctrl+letter 1..26, else the character code's low
  // 8 bits) or -1. Keys the window system repeats while one is held, and keys
  // the engine's own input backends sent (lib/platform/injected_keys.h), are
  // not keys of the user's and never come back.
  virtual int poll_key(int delay_ms) = 0;
  // The keys that came before the last poll_key returned, beyond the one it
  // returned, in order; taken, so that none waits for a later frame.
  virtual std::vector<int> pending_keys() { return {}; }
  virtual void set_mouse_callback(const std::string& name, MouseCallback callback) = 0;
  virtual void move(const std::string& name, int x, int y) = 0;
  // Size of the image area (the window's client area).
  virtual void resize(const std::string& name, int width, int height) = 0;
  // The image area in screen coordinates.
  virtual cv::Rect image_rect(const std::string& name) = 0;
  // The whole window, frame included, in screen coordinates.
  virtual cv::Rect window_rect(const std::string& name) = 0;
  virtual void set_topmost(const std::string& name, bool topmost) = 0;
  // False once the user closed the window (or before it was shown).
  virtual bool visible(const std::string& name) = 0;
  virtual void destroy(const std::string& name) = 0;

  // Styles after creation (see WindowOptions).
  virtual void set_frameless(const std::string& name, bool frameless) = 0;
  virtual void set_click_through(const std::string& name, bool click_through) = 0;
  virtual void set_no_activate(const std::string& name, bool no_activate) = 0;
  // The whole window drawn with one opacity: 0 invisible, 1 opaque.
  virtual void set_opacity(const std::string& name, double opacity) = 0;
  // Pixels of exactly this BGR colour are fully transparent (none: no key).
  virtual void set_colour_key(const std::string& name, std::optional<cv::Scalar> colour) = 0;

  // The geometry of every screen in desktop pixels, the primary screen first;
  // empty when the window system reports none.
  virtual std::vector<cv::Rect> screens() = 0;
  // The primary screen, or an empty rectangle.
  cv::Rect primary_screen() {
    std::vector<cv::Rect> all = screens();
    return all.empty() ? cv::Rect() : all.front();
  }
};

// The process-wide backend. Created on first use (Qt) unless a test installed one.
std::shared_ptr<WindowBackend> window_backend();
void install_window_backend(std::shared_ptr<WindowBackend> backend);

// Queue of calls to the GUI thread.
class GuiCalls {
 public:
  // Makes the calling thread the GUI thread (done by the first window).
  void bind_current_thread();
  bool on_gui_thread() const;
  // Whether some thread has become the GUI thread.
  bool has_gui_thread() const;

  // Runs `fn` on the GUI thread and returns its result. On the GUI thread (or
  // before one is bound) it runs at once. Throws RuntimeError after shut_down.
  template <class F>
  auto invoke(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (direct()) return fn();
    if constexpr (std::is_void_v<R>) {
      run_queued(std::function<void()>(std::forward<F>(fn)));
    } else {
      std::optional<R> result;
      run_queued([&] { result.emplace(fn()); });
      return std::move(*result);
    }
  }

  // Runs `fn` on the GUI thread without waiting for it: at once on the GUI
  // thread (or before one is bound), else at the GUI thread's next key poll.
  // An error of `fn` is dropped. Returns false (and drops `fn`) after shut_down.
  bool post(std::function<void()> fn);

  // Runs the calls queued so far; called on the GUI thread by every key poll.
  void run_pending();

  // Fails every queued call and every later call from other threads, then
  // runs the shut-down listeners on the calling thread.
  void shut_down();
  // Accepts calls again (a new GUI session, as tests start one).
  void reopen();
  bool is_shut_down() const;
  // Back to the state of a fresh process: no GUI thread (the next window
  // binds its own), calls accepted, nothing queued (a posted call is dropped,
  // a waiting one fails). The engine keeps one GUI thread for its life; test
  // programs run views on threads that end, and reset between tests so that
  // the next view is not left waiting on a thread that is gone.
  void reset();

  // Runs `listener` at every later shut_down, until the returned handle is
  // dropped. Work that waits for the GUI without a queued call (an open
  // message box) is released through it.
  std::shared_ptr<void> add_shut_down_listener(std::function<void()> listener);

 private:
  struct Call {
    std::function<void()> fn;
    bool done = false;
    bool posted = false;  // nobody waits for it
    bool taken = false;   // the GUI thread has started it; its waiter must see it through
    std::exception_ptr error;
  };
  bool direct() const;
  void run_queued(std::function<void()> fn);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Call>> queue_;
  std::optional<std::thread::id> gui_thread_;
  bool shut_ = false;
  std::vector<std::weak_ptr<std::function<void()>>> listeners_;
};

GuiCalls& gui_calls();

// Waits up to `delay_ms` for a key pressed in any window of `backend` and runs
// the queued GUI calls; the key's code or -1. GUI thread only.
int poll_key(WindowBackend& backend, int delay_ms);
// The other keys of the last poll (WindowBackend::pending_keys). GUI thread only.
std::vector<int> pending_keys(WindowBackend& backend);

// One window of the backend. All calls are safe from any thread (see above),
// except poll_key, which belongs to the GUI thread.
class Window {
 public:
  explicit Window(std::string name, WindowOptions options = {},
                  std::shared_ptr<WindowBackend> backend = window_backend());
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& name() const { return name_; }
  WindowBackend& backend() { return *backend_; }

  void show(const cv::Mat& frame);
  int poll_key(int delay_ms = 1);
  std::vector<int> pending_keys();
  void set_mouse_callback(MouseCallback callback);
  void move(int x, int y);
  void resize(int width, int height);
  cv::Rect image_rect();
  cv::Rect window_rect();
  void set_topmost(bool topmost);
  bool visible();
  void set_frameless(bool frameless);
  void set_click_through(bool click_through);
  void set_no_activate(bool no_activate);
  void set_opacity(double opacity);
  void set_colour_key(std::optional<cv::Scalar> colour);
  // Destroys the window; later calls on this object do nothing (visible() is false).
  void destroy();
  bool destroyed() const { return destroyed_; }

 private:
  std::string name_;
  std::shared_ptr<WindowBackend> backend_;
  std::atomic<bool> destroyed_{false};
};

}  // namespace corvane::platform
