/*
 * Carries window calls from any thread to the one thread that owns the GUI, and holds the
 * process-wide backend that performs them. A Window method passes a lambda to GuiCalls::invoke,
 * which runs it in place on the GUI thread or while none is bound; otherwise it is queued and the
 * caller sleeps until run_pending has run it. poll_key drains that queue, so a call from another
 * thread waits for the GUI thread's next poll. One mutex guards the queue, the bound thread and
 * the shut-down flag, and it is released before a queued function or a listener runs.
 */
#include "lib/platform/window.h"

#include "lib/common/errors.h"
#include "lib/platform/qt_window.h"

namespace corvane::platform {

namespace {
std::mutex g_backend_mu;
std::shared_ptr<WindowBackend> g_backend;
}  // namespace

// The lock covers both the test and the creation, so two first callers get the same backend.
// Callers share ownership: one replaced by install_window_backend lives on while a window still
// holds it.
std::shared_ptr<WindowBackend> window_backend() {
  std::lock_guard<std::mutex> lock(g_backend_mu);
  if (!g_backend) g_backend = std::make_shared<QtWindowBackend>();
  return g_backend;
}

// Affects later window_backend() calls only. Installing null brings the Qt backend back at the
// next of them.
void install_window_backend(std::shared_ptr<WindowBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backend_mu);
  g_backend = std::move(backend);
}

GuiCalls& gui_calls() {
  static GuiCalls calls;
  return calls;
}

void GuiCalls::bind_current_thread() {
  std::lock_guard<std::mutex> lock(mu_);
  // The first thread to get here wins; windows made later on other threads leave the binding alone
  // until reset() clears it.
  if (!gui_thread_) gui_thread_ = std::this_thread::get_id();
}

bool GuiCalls::on_gui_thread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gui_thread_ && *gui_thread_ == std::this_thread::get_id();
}

bool GuiCalls::has_gui_thread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gui_thread_.has_value();
}

// Both conditions are tested under one lock, so a bind cannot slip in between them. shut_ plays no
// part here: the GUI thread's own calls still run after a shut-down, which lets its windows be
// destroyed then.
bool GuiCalls::direct() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !gui_thread_ || *gui_thread_ == std::this_thread::get_id();
}

void GuiCalls::run_queued(std::function<void()> fn) {
  // Shared between the queue and this waiter, because run_pending may still hold the call in its
  // batch after a shut-down has made this function throw and return.
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  std::unique_lock<std::mutex> lock(mu_);
  if (shut_) throw RuntimeError("the window system has shut down");
  queue_.push_back(call);
  // A call the GUI thread already started uses this frame's data, so the
  // shutdown releases only calls that have not started.
  cv_.wait(lock, [&] { return call->done || (shut_ && !call->taken); });
  // Woken by the shut-down before the call started. If run_pending has already moved the call into
  // its batch, the search finds nothing and there is nothing to erase.
  if (!call->done) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it == call) {
        queue_.erase(it);
        break;
      }
    }
    throw RuntimeError("the window system has shut down");
  }
  if (call->error) std::rethrow_exception(call->error);
}

bool GuiCalls::post(std::function<void()> fn) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (shut_) return false;
    if (gui_thread_ && *gui_thread_ != std::this_thread::get_id()) {
      auto call = std::make_shared<Call>();
      call->fn = std::move(fn);
      call->posted = true;
      queue_.push_back(std::move(call));
      return true;
    }
  }
  // Runs after the lock is released: `fn` may call back into this object, and mu_ is not
  // recursive.
  try {
    fn();
  } catch (...) {
    // Posted calls have nobody to report to.
  }
  return true;
}

void GuiCalls::run_pending() {
  std::deque<std::shared_ptr<Call>> calls;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taking the whole queue lets the functions run unlocked. Whatever they queue lands in the
    // emptied queue and waits for the next run_pending, so this loop always has a fixed length.
    calls.swap(queue_);
  }
  for (auto& call : calls) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      // After a shutdown the waiters have been released (or are about to be).
      if (shut_) continue;
      // Set under the same lock as the shut_ test, so either the shut-down came first and the call
      // is skipped, or the waiter stays until it is done.
      call->taken = true;
    }
    try {
      call->fn();
    } catch (...) {
      call->error = std::current_exception();
    }
    {
      // Setting done under the lock keeps a waiter from testing it, finding false and then missing
      // the notification. The error is stored before it, so the waiter reads a finished result.
      std::lock_guard<std::mutex> lock(mu_);
      call->done = true;
    }
    // All waiters share one condition variable and each tests its own call; waking just one could
    // pick the wrong thread.
    cv_.notify_all();
  }
}

void GuiCalls::shut_down() {
  // Strong references, so a handle dropped meanwhile cannot destroy a listener that is about to
  // run.
  std::vector<std::shared_ptr<std::function<void()>>> listeners;
  {
    std::lock_guard<std::mutex> lock(mu_);
    shut_ = true;
    // Posted calls are dropped; waited-for calls are released below.
    std::erase_if(queue_, [](const std::shared_ptr<Call>& c) { return c->posted; });
    std::erase_if(listeners_, [](const auto& l) { return l.expired(); });
    for (const auto& l : listeners_)
      if (auto alive = l.lock()) listeners.push_back(std::move(alive));
  }
  cv_.notify_all();
  // Outside the lock, since a listener may call back; one that fails does not stop the others.
  for (const auto& listener : listeners) {
    try {
      (*listener)();
    } catch (...) {
    }
  }
}

// The returned handle is the sole owner, since the list keeps a weak pointer. Expired entries are
// swept here and in shut_down.
std::shared_ptr<void> GuiCalls::add_shut_down_listener(std::function<void()> listener) {
  auto handle = std::make_shared<std::function<void()>>(std::move(listener));
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(listeners_, [](const auto& l) { return l.expired(); });
  listeners_.push_back(handle);
  return handle;
}

void GuiCalls::reopen() {
  std::lock_guard<std::mutex> lock(mu_);
  shut_ = false;
}

void GuiCalls::reset() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& call : queue_) {
      if (call->posted) continue;
      // Waiters are failed through their own call, not through shut_, which is false again by the
      // time they wake and would send them back to sleep.
      call->error = std::make_exception_ptr(RuntimeError("the window system has shut down"));
      call->done = true;
    }
    queue_.clear();
    gui_thread_.reset();
    shut_ = false;
  }
  cv_.notify_all();
}

bool GuiCalls::is_shut_down() const {
  std::lock_guard<std::mutex> lock(mu_);
  return shut_;
}

// Binding comes first, so the first window's thread creates it directly. Capturing by reference
// works because invoke does not return while the lambda can still run.
Window::Window(std::string name, WindowOptions options, std::shared_ptr<WindowBackend> backend)
    : name_(std::move(name)), backend_(std::move(backend)) {
  gui_calls().bind_current_thread();
  gui_calls().invoke([&] { backend_->create(name_, options); });
}

Window::~Window() {
  try {
    destroy();
  } catch (...) {
    // The GUI may already be gone at shutdown; nothing is left to release then.
  }
}

void Window::show(const cv::Mat& frame) {
  if (destroyed_) return;
  gui_calls().invoke([&] { backend_->show(name_, frame); });
}

// Throws also when no GUI thread is bound yet. The queue is run on both sides of the wait: calls
// already queued do not sit through `delay_ms`, and those arriving during it need not wait for the
// next poll.
int poll_key(WindowBackend& backend, int delay_ms) {
  if (!gui_calls().on_gui_thread()) throw RuntimeError("keys are polled on the GUI thread only");
  gui_calls().run_pending();
  int key = backend.poll_key(delay_ms);
  gui_calls().run_pending();
  return key;
}

std::vector<int> pending_keys(WindowBackend& backend) {
  if (!gui_calls().on_gui_thread()) throw RuntimeError("keys are polled on the GUI thread only");
  return backend.pending_keys();
}

// The qualification is needed: inside the class, plain poll_key would find this member.
int Window::poll_key(int delay_ms) { return platform::poll_key(*backend_, delay_ms); }

std::vector<int> Window::pending_keys() { return platform::pending_keys(*backend_); }

void Window::set_mouse_callback(MouseCallback callback) {
  if (destroyed_) return;
  gui_calls().invoke([&] { backend_->set_mouse_callback(name_, std::move(callback)); });
}

void Window::move(int x, int y) {
  if (destroyed_) return;
  gui_calls().invoke([&] { backend_->move(name_, x, y); });
}

void Window::resize(int width, int height) {
  if (destroyed_) return;
  gui_calls().invoke([&] { backend_->resize(name_, width, height); });
}

cv::Rect Window::image_rect() {
  if (destroyed_) return {};
  return gui_calls().invoke([&] { return backend_->image_rect(name_); });
}

cv::Rect Window::window_rect() {
  if (destroyed_) return {};
  return gui_calls().invoke([&] { return backend_->window_rect(name_); });
}

void Window::set_topmost(bool topmost) {
  if (destroyed_) return;
  gui_calls().invoke([&] { backend_->set_topmost(name_, topmost); });
}

bool Window::visible() {
  if (destroyed_) return false;
  return gui_calls().invoke([&] { return backend_->visible(name_); });
}

void Window::set_frameless(bool frameless) {
  if (destroyed_) return;
  gui_calls().invoke([&] { backend_->set_frameless(name_, frameless); });
}

void Window::set_click_through(bool click_through) {
  if (destroyed_) return;
  gui_calls().invoke([&] { backend_->set_click_through(name_, click_through); });
}

void Window::set_no_activate(bool no_activate) {
  if (destroyed_) return;
  gui_calls().invoke([&] { backend_->set_no_activate(name_, no_activate); });
}

void Window::set_opacity(double opacity) {
  if (destroyed_) return;
  gui_calls().invoke([&] { backend_->set_opacity(name_, opacity); });
}

void Window::set_colour_key(std::optional<cv::Scalar> colour) {
  if (destroyed_) return;
  gui_calls().invoke([&] { backend_->set_colour_key(name_, colour); });
}

void Window::destroy() {
  // The exchange lets one caller through, so the backend is asked at most once, even if that
  // attempt throws. The flag is up before the call, which turns later calls on this object away.
  if (destroyed_.exchange(true)) return;
  gui_calls().invoke([&] { backend_->destroy(name_); });
}

}  // namespace corvane::platform
