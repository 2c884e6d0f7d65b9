/*
 * Smooths the head's tilt over a short ring of angles and acts on the side that holds a large
 * enough share of it. The check adds the angle, recomputes both shares and selects that side's
 * method and arguments; the action copies this selection before anything is queued, then sets
 * flags, arrow and method from the copy. The mutex covers the ring and the shares, which the
 * public getters also read.
 */
#include "data/poses/plugins/head_tilt.h"

#include <cmath>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::head_tilt {

namespace {

std::mutex g_thresholds_mu;
std::optional<TiltThresholds> g_thresholds;

}  // namespace

TiltThresholds tilt_thresholds() {
  std::lock_guard lock(g_thresholds_mu);
  if (!g_thresholds) {
    // Both numbers are read before the cache is assigned, so a failure on either leaves it empty
    // and the next call tries again.
    g_thresholds = TiltThresholds{required_setting_number("head/tilt_left"), required_setting_number("head/tilt_right")};
  }
  return *g_thresholds;
}

void set_tilt_thresholds(std::optional<TiltThresholds> thresholds) {
  std::lock_guard lock(g_thresholds_mu);
  g_thresholds = thresholds;
}

HeadTilt::HeadTilt() : HeadTilt(Settings{}) {}

// The ring size is raised to at least 1: with 0 the check would trim away the angle it had just
// added and divide by zero. The thresholds are copied, so setting others later affects only poses
// built afterwards.
HeadTilt::HeadTilt(Settings s)
    : left_flag_(std::move(s.left_flag)),
      right_flag_(std::move(s.right_flag)),
      queue_size_(std::max<size_t>(1, s.queue_size)),
      confidence_(s.confidence),
      left_method_(s.left_method),
      left_args_(std::move(s.left_args)),
      right_method_(s.right_method),
      right_args_(std::move(s.right_args)),
      thresholds_(tilt_thresholds()) {
  // The flag store is looked up only when a flag is named; act uses flags_ behind the same tests,
  // so a null pointer is never followed.
  if (left_flag_ || right_flag_) {
    flags_ = std::dynamic_pointer_cast<Flags>(find_driver("flags"));
    if (!flags_) throw RuntimeError("The driver \"flags\" is not a flag store");
  }
  if (s.show_arrows) {
    arrow_ = std::make_shared<ArrowElement>(cv::Point2d(0, 0.1), 7.5, 0, cv::Scalar(255, 255, 255), 2, 0.5,
                                            cv::LINE_AA, 0, 0, false);
    set_view_element(arrow_);
  }
}

std::shared_ptr<HeadTilt> HeadTilt::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "head tilt");
  Settings s;
  s.left_flag = read.text("left_flag");
  s.right_flag = read.text("right_flag");
  std::tie(s.left_method, s.left_args) = read.action("left");
  std::tie(s.right_method, s.right_args) = read.action("right");
  // Tested before the pose is built: an arrow alone is not enough to make an entry valid.
  if (!s.left_flag && !s.right_flag && !s.left_method && !s.right_method) {
    throw PoseEmptyError("No method or flag provided for head tilt.");
  }
  s.show_arrows = read.flag("show_arrows", true);
  return std::make_shared<HeadTilt>(std::move(s));
}

double HeadTilt::_get_angle(const Head& head) { return head.tilt_angle(); }

bool HeadTilt::left() const {
  std::lock_guard lock(mu_);
  return left_share_ > confidence_;
}

bool HeadTilt::right() const {
  std::lock_guard lock(mu_);
  return right_share_ > confidence_;
}

double HeadTilt::left_share() const {
  std::lock_guard lock(mu_);
  return left_share_;
}

double HeadTilt::right_share() const {
  std::lock_guard lock(mu_);
  return right_share_;
}

size_t HeadTilt::ring_size() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

bool HeadTilt::test(const PersonPtr& person) {
  const HeadPtr& head = person->head();
  if (!head) return false;
  double angle;
  try {
    angle = _get_angle(*head);
  } catch (const KeyError&) {
    return false;  // no face in this frame: the ring stays as it was
  }
  bool is_left, is_right;
  {
    std::lock_guard lock(mu_);
    // Adding before trimming keeps at least one angle in the ring, which makes the divisions below
    // valid.
    queue_.push_back(angle);
    while (queue_.size() > queue_size_) queue_.pop_front();
    size_t left_count = 0, right_count = 0;
    for (double a : queue_) {
      if (a < thresholds_.left) ++left_count;
      else if (a > thresholds_.right) ++right_count;
    }
    // The divisor is the current fill, not the full size, so a single tilted frame in an empty
    // ring gives 1 / 1 and fires at once. In a full ring of 5, four tilted frames give 0.8 and
    // pass 0.7, while three give 0.6 and do not.
    left_share_ = static_cast<double>(left_count) / queue_.size();
    right_share_ = static_cast<double>(right_count) / queue_.size();
    is_left = left_share_ > confidence_;
    is_right = right_share_ > confidence_;
  }
  // Left is tested first. Both sides can pass only with a confidence below 0.5, and then left
  // wins.
  if (is_left) {
    method_ = left_method_;
    args_ = left_args_;
  } else if (is_right) {
    method_ = right_method_;
    args_ = right_args_;
  } else {
    toggle_arrow(false);
  }
  return is_left || is_right;
}

void HeadTilt::release_held() {
  Pose::release_held();
  {
    std::lock_guard lock(mu_);
    queue_.clear();
    left_share_ = right_share_ = 0.0;
  }
  toggle_arrow(false);
}

// Must follow a check that found a side, since act takes anything that is not left as right.
HeadTilt::Decision HeadTilt::current_decision() const { return Decision{left(), method_, args_}; }

void HeadTilt::action(const PersonPtr&, View*) { act(current_decision()); }

void HeadTilt::submit_action(ThreadPool& pool, const PersonPtr&, View*) {
  std::shared_ptr<Event> keep = shared_from_this();
  // Copied on the calling thread, because a later check may overwrite method_ and args_ before the
  // strand gets to this action.
  Decision decision = current_decision();
  strand_for(pool)->post([this, keep, decision] { act(decision); });
}

void HeadTilt::act(const Decision& d) {
  if (d.left) {
    // The flags are written as a pair, so changing sides also clears the flag of the side just
    // left.
    if (left_flag_) flags_->set(*left_flag_, true);
    if (right_flag_) flags_->set(*right_flag_, false);
    if (left_method_ || left_flag_) show_arrow(true, true, d.method);
  } else {
    if (left_flag_) flags_->set(*left_flag_, false);
    if (right_flag_) flags_->set(*right_flag_, true);
    if (right_method_ || right_flag_) show_arrow(true, false, d.method);
  }
  // Arguments that are not an array, such as the default null, become an empty array.
  if (d.method) d.method(d.args.is_array() ? d.args : Json::array());
}

void HeadTilt::toggle_arrow(bool visible, bool left) { show_arrow(visible, left, method_); }

void HeadTilt::show_arrow(bool visible, bool left, const BoundOperation& method) {
  if (!arrow_) return;
  if (visible) {
    // The sides mirror each other: 152.5 is 180 - 27.5, and 0.4 and 0.6 lie equally far from the
    // middle. Hiding keeps the last placement.
    arrow_->set_angle(left ? 152.5 : 27.5);
    arrow_->set_position_x(left ? 0.4 : 0.6);
  }
  arrow_->visible = visible;
  // Methods named "click" or "press" give the arrow a trigger duration of 15; others, or none,
  // give 0. The method is a parameter so that a queued action is judged by its own copy.
  const bool once = method && (method.name() == "click" || method.name() == "press");
  arrow_->set_trigger_duration(once ? TRIGGER_ONCE_DURATION : 0);
}

}  // namespace corvane::plugins::head_tilt
