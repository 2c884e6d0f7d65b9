/*
 * Turns nose movement into vertical mouse scrolling in two stages. test() compares each nose tip
 * with the last accepted place and lets the frame through once it is far enough away. The action
 * then turns that frame's nose height into a signed amount for the mouse driver. No amount comes
 * out until test() has stored a first place.
 */
#include "data/poses/plugins/nose_scroll.h"

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::nose_scroll {

namespace {

// Taken as given, without limits; only a number is a number.
constexpr NumberSetting SENSITIVITY{"sensitivity", 1.0, Range{}};
constexpr NumberSetting SCALE_FACTOR{"scale_factor", 1.0, Range{}};

}  // namespace

NoseScroll::NoseScroll(Settings s) : sensitivity_(s.sensitivity), scale_factor_(s.scale_factor) {
  mouse_ = std::dynamic_pointer_cast<Mouse>(find_driver("mouse"));
  if (!mouse_) throw RuntimeError("The driver \"mouse\" is not a mouse");
}

std::shared_ptr<NoseScroll> NoseScroll::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "nose scroll");
  Settings s;
  // Replaces the 1.2 in Settings, which applies only to direct construction.
  s.sensitivity = read.number(SENSITIVITY);
  s.scale_factor = read.number(SCALE_FACTOR);
  return std::make_shared<NoseScroll>(s);
}

std::optional<Point> NoseScroll::previous_nose_position() const {
  std::lock_guard lock(mu_);
  return previous_;
}

bool NoseScroll::test(const PersonPtr& person) {
  const HeadPtr& head = person->head();
  if (!head || head->empty()) return false;
  const std::optional<Point> nose_tip = head->get("nose-tip");
  if (!nose_tip) return false;
  std::lock_guard lock(mu_);
  // The first nose seen is only a baseline, so it never scrolls.
  if (!previous_) {
    previous_ = nose_tip;
    return false;
  }
  // Slow drifts add up: the place moves only when a movement is accepted.
  if (cv::norm(*nose_tip - *previous_) > 0.05 * sensitivity_) {
    previous_ = nose_tip;
    return true;
  }
  return false;
}

std::optional<double> NoseScroll::calculate_scroll_amount(const Point& nose_tip) {
  if (!previous_nose_position()) return std::nullopt;
  const double movement_y = nose_tip[1] * sensitivity_;
  // A positive sensitivity scales both sides, so the line stays at y = 0.45 while the amount
  // grows: with sensitivity 2 and scale 10, y = 0.3 gives 0.6 < 0.9 and returns 6.
  const double line = 0.45 * sensitivity_;
  if (!activation_.load() && movement_y < line) {
    activation_.store(true);
    return movement_y * scale_factor_;
  }
  if (!activation_.load() && movement_y > line) {
    activation_.store(true);
    return -movement_y * scale_factor_;
  }
  // Reached with the latch set or the nose exactly on the line.
  activation_.store(false);
  return std::nullopt;
}

void NoseScroll::act(const Point& nose_tip) {
  if (std::optional<double> amount = calculate_scroll_amount(nose_tip)) mouse_->scroll(0, *amount);
}

void NoseScroll::action(const PersonPtr& person, View*) {
  if (std::optional<Point> nose_tip = person->head()->get("nose-tip")) act(*nose_tip);
}

void NoseScroll::submit_action(ThreadPool& pool, const PersonPtr& person, View*) {
  const std::optional<Point> nose_tip = person->head()->get("nose-tip");
  if (!nose_tip) return;
  // Keeps the pose alive until the queued task has run, since the task uses this.
  std::shared_ptr<Event> keep = shared_from_this();
  strand_for(pool)->post([this, keep, nose = *nose_tip] { act(nose); });
}

}  // namespace corvane::plugins::nose_scroll
