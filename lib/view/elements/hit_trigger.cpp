/*
 * Measures how long a tracked point stays in a circle, fires a bound driver operation and draws
 * the target. dwell() sets `active`, action() reads it to fire or release, and update() draws from
 * the same state, so the three meet in that flag and not by calling each other. action() must also
 * be called after a stay has ended: that call releases a held key or button and clears `done` for
 * the next activation. Driver calls are made without holding the mutex.
 */
#include "lib/view/elements/hit_trigger.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/view/elements/utils.h"

namespace corvane {

namespace {

// Whether `method` is the operation `op` of the hub's driver object `driver`.
bool is_operation(const BoundOperation& method, const char* driver, const char* op) {
  if (!method) return false;
  DriverPtr d = try_driver(driver);
  // The driver is compared by address, so an operation of the same name on another driver object
  // does not match. Without a registered driver the answer is false.
  return d && d.get() == method.driver && d->operations().find(op) == method.op;
}

bool is_any(const BoundOperation& method, std::initializer_list<std::pair<const char*, const char*>> ops) {
  for (const auto& [driver, op] : ops)
    if (is_operation(method, driver, op)) return true;
  return false;
}

}  // namespace

Animation animation_from_value(long long value) {
  if (value == 1) return Animation::ARC;
  if (value == 2) return Animation::BLOOM;
  throw ValueError(std::to_string(value) + " is not a valid Animation");
}

HitTriggerElement::HitTriggerElement(cv::Point pos) : HitTriggerElement(pos, Options{}) {}

HitTriggerElement::HitTriggerElement(cv::Point pos, Options o)
    : ViewElement(pos.x, pos.y),
      animation_(o.animation),
      opacity_(o.opacity),
      dwell_(o.dwell),
      toggle_(o.toggle),
      text_(std::move(o.text)),
      method_(o.method),
      args_(std::move(o.args)),
      clock_(o.clock ? std::move(o.clock) : Clock(monotonic_seconds)),
      radius_(o.radius),
      prev_radius_(o.radius),
      default_color_(o.color),
      color_(o.color) {
  if (o.skin && !o.skin->empty()) {
    const cv::Size fit(2 * o.radius, 2 * o.radius);
    const std::string normal_path = asset_path(*o.skin);
    // Opacity is worked into the pictures here once, so drawing does not apply it again.
    image_ = utils::change_opacity(utils::resize(load_picture(normal_path), fit, true), o.opacity);
    std::string triggered_path;
    if (o.triggered_skin && !o.triggered_skin->empty()) {
      triggered_path = asset_path(*o.triggered_skin);
    } else {
      // The skin less its four-character suffix (".png").
      std::string stem = o.skin->size() >= 4 ? o.skin->substr(0, o.skin->size() - 4) : std::string();
      triggered_path = std::string(ASSET_DIRECTORY) + "/" + stem + "_triggered.png";
    }
    // A path without a file falls back to the brighter variant, even when triggered_skin named it.
    // A file that exists but cannot be decoded throws from load_picture().
    if (std::filesystem::exists(triggered_path)) {
      image_triggered_ = utils::change_opacity(utils::resize(load_picture(triggered_path), fit, true), o.opacity);
    } else {
      // Made from the picture that already carries the opacity, which is why it is not applied
      // here.
      image_triggered_ = utils::create_triggered_variant(image_);
    }
  }
}

cv::Mat HitTriggerElement::load_picture(const std::string& path) const {
  cv::Mat picture = cv::imread(path, cv::IMREAD_UNCHANGED);
  if (picture.empty()) throw FileNotFoundError("Cannot read the picture '" + path + "'");
  return picture;
}

void HitTriggerElement::set_radius(int value) { radius_.store(value); }

bool HitTriggerElement::is_picture() const {
  std::lock_guard lock(mu_);
  return !image_.empty() && !image_triggered_.empty();
}

cv::Scalar HitTriggerElement::color() const {
  std::lock_guard lock(mu_);
  return color_;
}
cv::Scalar HitTriggerElement::default_color() const {
  std::lock_guard lock(mu_);
  return default_color_;
}
cv::Scalar HitTriggerElement::active_color() const {
  std::lock_guard lock(mu_);
  return active_color_;
}
cv::Mat HitTriggerElement::image() const {
  // A plain cv::Mat copy would share its pixels with the element after the lock is gone.
  std::lock_guard lock(mu_);
  return image_.clone();
}
cv::Mat HitTriggerElement::image_triggered() const {
  std::lock_guard lock(mu_);
  return image_triggered_.clone();
}
std::optional<double> HitTriggerElement::time_started() const {
  std::lock_guard lock(mu_);
  return time_started_;
}

bool HitTriggerElement::contains(cv::Point point) {
  // Widened before squaring: a distance of 50000 squares to 2.5 billion, more than a 32-bit int
  // holds.
  const long long dx = point.x - x(), dy = point.y - y();
  const long long r = radius();
  return dx * dx + dy * dy <= r * r;
}

bool HitTriggerElement::dwell(const cv::Point2d& landmark) {
  const bool prev = active.load();
  const double dx = landmark.x - x(), dy = landmark.y - y();
  const double r = radius();
  const bool inside = dx * dx + dy * dy <= r * r;
  // True for the first point outside after an activation, since `active` is still set from the
  // previous call. Worked out before the lock is taken, so the driver lookup does not run under
  // it.
  const bool swap_colours = !inside && prev && is_any(method_, {{"keyboard", "press"}, {"mouse", "click"}});
  std::lock_guard lock(mu_);
  // `active` is stored once, at the end: action() reads it on a worker thread
  // without the lock, and a stay that goes on must never read as ended for a
  // moment, which would let a once-per-stay press fire again.
  bool now_active = false;
  color_ = default_color_;
  if (inside) {
    if (!time_started_) time_started_ = clock_();
    // Strictly longer than the dwell: with a dwell of 1.0 and entry at 10.0, a point at 11.0 is
    // not enough but one at 11.25 is.
    if (clock_() - *time_started_ > dwell_) {
      color_ = active_color_;
      now_active = true;
    }
  } else {
    time_started_.reset();
    // Exchanging the colours on leaving makes the circle rest in the other colour until the next
    // activation ends. The resting colour was already copied to color_ above, so it is copied
    // again after the swap. Picture elements skip this.
    if (swap_colours && (image_.empty() || image_triggered_.empty())) {
      std::swap(default_color_, active_color_);
      color_ = default_color_;
    }
  }
  active = now_active;
  return now_active;
}

// Unlike a point that leaves the circle, this does not exchange the colours. A held key stays down
// until the next action() call finds the element inactive.
void HitTriggerElement::end_stay() {
  std::lock_guard lock(mu_);
  time_started_.reset();
  color_ = default_color_;
  active = false;
}

void HitTriggerElement::action() {
  if (!active.load()) {
    // Re-arms the once-per-activation operations. The release below is sent on every inactive
    // call, with the same arguments as the hold, so it names the same key or button.
    done = false;
    if (is_operation(method_, "keyboard", "hold")) {
      find_driver("keyboard")->bind("release")(call_args());
    } else if (is_operation(method_, "mouse", "hold")) {
      find_driver("mouse")->bind("release")(call_args());
    }
    return;
  }
  // Checked after the inactive branch, so an element without an operation throws only while
  // active.
  if (!method_) throw RuntimeError("No method to call");
  // The atomic exchange lets just one of several workers see false, so two calls at the same time
  // cannot both fire.
  if (is_any(method_, {{"keyboard", "press"}, {"mouse", "press"}, {"keyboard", "toggle"}, {"mouse", "toggle"}})) {
    // Marked before the call: a later call of the same activation never fires it again.
    if (!done.exchange(true)) method_(call_args());
    return;
  }
  method_(call_args());
}

void HitTriggerElement::update(cv::Mat& frame) {
  // While active, the counter is reset to 0 and raised to 1 in each frame. Afterwards it runs 2,
  // 3, 4: with n = 4 the triggered picture stays for two more frames and the third shows the
  // normal one. With n = 2 the first frame after the activation is already normal.
  const int n = toggle_ ? 2 : 4;
  if (!is_picture()) {
    update_circle(frame);
  } else {
    if (active.load()) {
      image_counter_ = 0;
      image_do_count_ = true;
    }
    if (image_do_count_.load()) {
      if (++image_counter_ >= n) image_do_count_ = false;
    }
    update_image(frame);
  }
  if (text_ && !text_->empty()) {
    cv::putText(frame, *text_, {x() - 10, y() - 10}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(255, 255, 255), 2,
                cv::LINE_AA);
  }
}

void HitTriggerElement::update_image(cv::Mat& frame) {
  const int r = radius();
  // A radius of 0 would ask resize for an empty picture.
  if (r == 0) return;
  cv::Mat chosen;
  {
    std::lock_guard lock(mu_);
    // prev_radius_ is the size the pictures have now, so they are rescaled once per change of
    // radius and not on every frame.
    if (prev_radius_ != r) {
      image_ = utils::resize(image_, cv::Size(2 * r, 2 * r));
      image_triggered_ = utils::resize(image_triggered_, cv::Size(2 * r, 2 * r));
      prev_radius_ = r;
    }
    // Copies just the matrix header. Its reference keeps the pixels alive if the members are
    // replaced, so the overlay can run unlocked.
    chosen = (image_do_count_.load() && !image_triggered_.empty()) ? image_triggered_ : image_;
  }
  utils::overlay_image(frame, chosen, x() - r, y() - r);
}

void HitTriggerElement::update_circle(cv::Mat& frame) {
  const cv::Scalar colour = color();
  // cv::circle rejects a negative radius.
  cv::circle(frame, {x(), y()}, std::max(0, radius()), colour, cv::FILLED);
  std::optional<double> started = time_started();
  if (started && dwell_ != 0 && clock_() - *started < dwell_) animate(frame);
}

double HitTriggerElement::progress() const {
  std::optional<double> started = time_started();
  // No running stay counts as complete, and a dwell of 0 is caught before the division.
  if (!started || dwell_ == 0) return 1.0;
  return std::min((clock_() - *started) / dwell_, 1.0);
}

void HitTriggerElement::animate(cv::Mat& frame) {
  if (animation_ == Animation::ARC) animate_arc(frame);
  else if (animation_ == Animation::BLOOM) animate_bloom(frame);
}

void HitTriggerElement::animate_arc(cv::Mat& frame) {
  const double p = progress();
  if (p < 0.01) return;
  // 270 degrees is the top of the circle, so the arc closes clockwise from there: progress 0.25
  // sweeps 90 degrees, to 3 o'clock.
  const double sweep = std::max(1.0, std::ceil(360 * p));
  const int r = radius();
  cv::ellipse(frame, {x(), y()}, {r, r}, 0, 270, 270 + sweep, cv::Scalar(0, 0, 255), 2);
}

void HitTriggerElement::animate_bloom(cv::Mat& frame) {
  const double p = progress();
  if (p < 0.01) return;
  cv::circle(frame, {x(), y()}, truncate_pixel(radius() * p), cv::Scalar(0, 0, 255), cv::FILLED);
}

void HitTriggerElement::swap_image() {
  std::lock_guard lock(mu_);
  if (!image_.empty() && !image_triggered_.empty()) {
    std::swap(image_, image_triggered_);
  } else {
    std::swap(default_color_, active_color_);
    // Shows the new resting colour at once; otherwise the old one would stay until the next
    // dwell() or end_stay().
    color_ = default_color_;
  }
}

}  // namespace corvane
