/*
 * Keeps each window's state in a map and plays a queue of scripted steps against it. The scripting
 * calls append steps; poll_key takes them from the front, firing mouse steps through the window's
 * callback until it reaches a key step, whose remaining keys pending_keys then hands over. One
 * mutex guards the state, and callbacks run with it released. A destroyed window keeps its map
 * entry, so its last state can still be read.
 */
#include "lib/platform/fake_window.h"

#include <utility>

#include "lib/common/errors.h"

namespace corvane::platform {

void FakeWindowBackend::script_keys(std::vector<int> keys) {
  std::lock_guard<std::mutex> lock(mu_);
  // Each key becomes a step of its own, so three keys take three polls. Holding the lock over the
  // loop keeps another thread's steps from landing between them.
  for (int key : keys) {
    Scripted step;
    step.key = key;
    script_.push_back(std::move(step));
  }
}

void FakeWindowBackend::script_keys_at_once(std::vector<int> keys) {
  // front() needs at least one key. An empty list adds no step, so it uses up no poll.
  if (keys.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  Scripted step;
  step.key = keys.front();
  // For {97, 98, 99}, poll_key returns 97 and pending_keys then returns {98, 99}.
  step.more.assign(keys.begin() + 1, keys.end());
  script_.push_back(std::move(step));
}

void FakeWindowBackend::script_mouse(const std::string& name, int event, int x, int y, int flags) {
  std::lock_guard<std::mutex> lock(mu_);
  Scripted step;
  // A set mouse_window is what marks a mouse step. Its key stays -1 and is never returned, because
  // poll_key removes such steps before it reads a key.
  step.mouse_window = name;
  step.event = event;
  step.x = x;
  step.y = y;
  step.flags = flags;
  script_.push_back(std::move(step));
}

void FakeWindowBackend::close_by_user(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(name);
  // Only visibility changes: exists() stays true and destroyed() does not list the window.
  if (it != windows_.end()) it->second.visible = false;
}

void FakeWindowBackend::close_after_polls(const std::string& name, int polls) {
  std::lock_guard<std::mutex> lock(mu_);
  close_name_ = name;
  // Stored as an absolute count: after 5 polls, a value of 3 closes the window in poll 8. Only one
  // close can be pending, so a second call replaces the first.
  close_at_poll_ = polls_ + polls;
}

void FakeWindowBackend::fire_mouse(const std::string& name, int event, int x, int y, int flags) {
  MouseCallback cb;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(name);
    if (it == windows_.end()) throw KeyError(name);
    // The callback is copied so that it can run after this block unlocks. mu_ is not recursive, so
    // a callback that called state() under the lock would deadlock.
    cb = it->second.callback;
  }
  if (cb) cb(event, x, y, flags);
}

bool FakeWindowBackend::exists(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(name);
  return it != windows_.end() && !it->second.destroyed;
}

FakeWindowBackend::State FakeWindowBackend::state(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(name);
  if (it == windows_.end()) throw KeyError(name);
  // The returned copy shares its pixels with the stored Mat, but show() replaces that Mat with a
  // new clone, so later frames leave an earlier copy unchanged.
  return it->second;
}

std::vector<std::string> FakeWindowBackend::destroyed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return destroyed_;
}

int FakeWindowBackend::polls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return polls_;
}

void FakeWindowBackend::create(const std::string& name, const WindowOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  State& s = windows_[name];
  // Creating a name again resets everything, including the callback, the frame count and the
  // destroyed mark. The window stays invisible until its first frame.
  s = State{};
  s.options = options;
  s.topmost = options.topmost;
  s.frameless = options.frameless;
  s.click_through = options.click_through;
  s.no_activate = options.no_activate;
}

void FakeWindowBackend::show(const std::string& name, const cv::Mat& frame) {
  std::lock_guard<std::mutex> lock(mu_);
  State& s = windows_[name];
  // Only the first frame makes the window visible, so showing more frames does not reopen one the
  // user closed. That frame also sets the size, unless resize() already gave one.
  if (s.frames_shown == 0) {
    s.visible = true;
    if (s.size.area() == 0) s.size = frame.size();
  }
  s.last_frame = frame.clone();
  ++s.frames_shown;
}

int FakeWindowBackend::poll_key(int) {
  std::unique_lock<std::mutex> lock(mu_);
  ++polls_;
  // polls_ only grows, so a count matches once at most, and the initial -1 never does. The window
  // is hidden before this poll's mouse steps run, so their callbacks already see it closed.
  if (polls_ == close_at_poll_) {
    auto it = windows_.find(close_name_);
    if (it != windows_.end()) it->second.visible = false;
  }
  while (!script_.empty() && script_.front().mouse_window) {
    // The step leaves the queue before the lock is released, so a callback that polls again cannot
    // play it twice.
    Scripted step = std::move(script_.front());
    script_.pop_front();
    auto it = windows_.find(*step.mouse_window);
    MouseCallback cb = it == windows_.end() ? MouseCallback() : it->second.callback;
    // A mouse step without a window or callback is dropped, and the same poll goes on to the next
    // step.
    if (!cb) continue;
    lock.unlock();  // the callback may call back into this backend
    cb(step.event, step.x, step.y, step.flags);
    lock.lock();
  }
  // Keys not fetched since the previous poll are discarded, so pending_keys never mixes two polls.
  pending_.clear();
  if (script_.empty()) return -1;
  int key = script_.front().key;
  pending_ = std::move(script_.front().more);
  script_.pop_front();
  return key;
}

std::vector<int> FakeWindowBackend::pending_keys() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(pending_, {});
}

void FakeWindowBackend::set_mouse_callback(const std::string& name, MouseCallback callback) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_[name].callback = std::move(callback);
}

void FakeWindowBackend::move(const std::string& name, int x, int y) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_[name].position = {x, y};
}

void FakeWindowBackend::resize(const std::string& name, int width, int height) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_[name].size = {width, height};
}

cv::Rect FakeWindowBackend::image_rect(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  const State& s = windows_[name];
  if (s.frameless) return {s.position, s.size};
  // A window at (100, 50) has its image at (101, 80).
  return {s.position.x + BORDER, s.position.y + TITLE_HEIGHT, s.size.width, s.size.height};
}

cv::Rect FakeWindowBackend::window_rect(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  const State& s = windows_[name];
  if (s.frameless) return {s.position, s.size};
  // An image of 640 x 480 gives an outer size of 642 x 511: a border on both sides, the title bar
  // above and one border below.
  return {s.position.x, s.position.y, s.size.width + 2 * BORDER, s.size.height + TITLE_HEIGHT + BORDER};
}

void FakeWindowBackend::set_topmost(const std::string& name, bool topmost) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_[name].topmost = topmost;
}

bool FakeWindowBackend::visible(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(name);
  return it != windows_.end() && it->second.visible;
}

void FakeWindowBackend::destroy(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(name);
  // A repeated destroy is ignored, so it adds no second entry to destroyed_.
  if (it == windows_.end() || it->second.destroyed) return;
  it->second.destroyed = true;  // the state stays readable for the test
  it->second.visible = false;
  destroyed_.push_back(name);
}

void FakeWindowBackend::set_frameless(const std::string& name, bool frameless) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_[name].frameless = frameless;
}

void FakeWindowBackend::set_click_through(const std::string& name, bool click_through) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_[name].click_through = click_through;
}

void FakeWindowBackend::set_no_activate(const std::string& name, bool no_activate) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_[name].no_activate = no_activate;
}

void FakeWindowBackend::set_opacity(const std::string& name, double opacity) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_[name].opacity = opacity;
}

void FakeWindowBackend::set_colour_key(const std::string& name, std::optional<cv::Scalar> colour) {
  std::lock_guard<std::mutex> lock(mu_);
  windows_[name].colour_key = colour;
}

void FakeWindowBackend::set_screens(std::vector<cv::Rect> screens) {
  std::lock_guard<std::mutex> lock(mu_);
  screens_ = std::move(screens);
}

std::vector<cv::Rect> FakeWindowBackend::screens() {
  std::lock_guard<std::mutex> lock(mu_);
  return screens_;
}

}  // namespace corvane::platform
