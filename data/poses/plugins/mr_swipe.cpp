/*
 * Turns a held two-finger pointing gesture into key presses and releases. test() admits a frame,
 * advance() updates the counter and direction and returns at most one keyboard call, and action()
 * runs that call directly while submit_action() posts it. The posted job carries its own copy of
 * the call, so the counting state is not touched from the strand.
 */
#include "data/poses/plugins/mr_swipe.h"

#include "data/poses/plugins/hand_common.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/hub.h"

namespace corvane::plugins::mr_swipe {

MRSwipeEvent::MRSwipeEvent(const Settings& s)
    : hand_(s.hand),
      sensitivity_(s.sensitivity),
      threshold_min_(s.threshold_min),
      threshold_max_(s.threshold_max),
      horizontal_(s.horizontal),
      press_(find_driver("keyboard")->bind("press")),
      release_(find_driver("keyboard")->bind("release")) {}

std::shared_ptr<MRSwipeEvent> MRSwipeEvent::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "two-finger swipe");
  Settings s;
  s.hand = HandPose::require_hand(entry);
  s.sensitivity = read.required_number("sensitivity", Range::at_least(0));
  s.threshold_min = read.required_number("threshold_min", Range::closed(0, 1));
  s.threshold_max = read.required_number("threshold_max", Range::closed(0, 1));
  s.horizontal = read.flag("horizontal", false);
  return std::make_shared<MRSwipeEvent>(s);
}

std::optional<std::string> MRSwipeEvent::_check_hand_pos(const Point& coords) const {
  const double v = horizontal_ ? coords[0] : coords[1];
  // The upper bound is exclusive and the lower one inclusive. The upper is checked first, so it
  // wins if the thresholds overlap: with min 0.7 and max 0.3, a value of 0.5 gives "right" or
  // "down".
  if (v > threshold_max_) return horizontal_ ? "right" : "down";
  if (v <= threshold_min_) return horizontal_ ? "left" : "up";
  return std::nullopt;
}

bool MRSwipeEvent::test(const PersonPtr& person) {
  const Hand* hand = hand_common::found_hand(*person, hand_);
  return hand != nullptr && hand->middle_stretched() && hand->index_stretched();
}

MRSwipeEvent::Decision MRSwipeEvent::advance(const Person& person) {
  // The hand is dereferenced unchecked, so this must run only for a person that test() has
  // accepted.
  const std::optional<std::string> direction = _check_hand_pos((*(*person.hands())[hand_])["middle_tip"]);
  if (!direction) return {};
  if (direction != previous_direction_) {
    counter_ = 0;
    // The old direction is released even if its count never got far enough to press it.
    std::optional<std::string> previous = std::exchange(previous_direction_, direction);
    if (!previous) return {};  // nothing to let go of
    return {BoundCall{release_, Json::array({*previous})}};
  }
  ++counter_;
  // With a sensitivity of 2, the first frame sets the direction, the next two count to 1 and 2,
  // and the fourth reaches 3 and presses.
  if (counter_ > sensitivity_) return {BoundCall{press_, Json::array({*direction})}};
  return {};
}

void MRSwipeEvent::action(const PersonPtr& person, View*) {
  if (Decision d = advance(*person); d.call) (*d.call)();
}

void MRSwipeEvent::submit_action(ThreadPool& pool, const PersonPtr& person, View*) {
  Decision d = advance(*person);
  if (!d.call) return;
  std::shared_ptr<Event> keep = shared_from_this();
  strand_for(pool)->post_latest([keep, call = *d.call] { call(); });
}

void MRSwipeEvent::release_held() {
  Pose::release_held();
  counter_ = 0;
  // With no previous direction, the next swipe's first frame returns no release call.
  previous_direction_.reset();
}

}  // namespace corvane::plugins::mr_swipe
