/*
 * Filters pinch readings through a debouncer, so a step comes out when the debounced state
 * switches rather than when the raw reading does. The mutex guards the debouncer, because the
 * history can be advanced, dropped, forgotten and queried separately.
 */
#include "data/poses/plugins/hand_pinch_smooth.h"

namespace corvane::plugins::hand_pinch_smooth {

// With thresholds 1 and 5, one pinched frame switches on; four open frames change nothing, the
// fifth switches off, and a pinched frame in between restarts that count.
bool Debouncer::update(bool signal) {
  if (signal) {
    ++active_counter;
    inactive_counter = 0;
    if (!debounced_state && active_counter >= activate_threshold) return debounced_state = true;
    return false;
  }
  ++inactive_counter;
  active_counter = 0;
  if (debounced_state && inactive_counter >= deactivate_threshold) {
    debounced_state = false;
    return true;
  }
  return false;
}

HandPinchHold::HandPinchHold(const hand_common::PinchHoldEntry& entry, long long pinch_threshold,
                             long long unpinch_threshold)
    : PinchHold(entry), debouncer_(pinch_threshold, unpinch_threshold) {}

std::shared_ptr<HandPinchHold> HandPinchHold::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "hand pinch smooth");
  const hand_common::PinchHoldEntry hold = hand_common::read_pinch_hold_entry(entry, read);
  const long long pinch = read.integer({"pinch_threshold", 1, {}});
  const long long unpinch = read.integer({"unpinch_threshold", 5, {}});
  return std::make_shared<HandPinchHold>(hold, pinch, unpinch);
}

Debouncer HandPinchHold::debouncer() const {
  std::lock_guard lock(mu_);
  return debouncer_;
}

std::optional<hand_common::PinchHold::Step> HandPinchHold::advance(bool pinched) {
  std::lock_guard lock(mu_);
  if (!debouncer_.update(pinched)) return std::nullopt;
  return debouncer_.debounced_state ? Step::execute : Step::release;
}

bool HandPinchHold::drop_on_loss() {
  std::lock_guard lock(mu_);
  const bool was_on = debouncer_.debounced_state;
  // The counters stay as they are, so after a loss the next pinched frame can switch on at once if
  // the earlier run had already reached the threshold.
  debouncer_.debounced_state = false;
  return was_on;
}

bool HandPinchHold::forget() {
  std::lock_guard lock(mu_);
  const bool was_on = debouncer_.debounced_state;
  // A fresh debouncer clears both the state and the counts but keeps the configured thresholds.
  debouncer_ = Debouncer(debouncer_.activate_threshold, debouncer_.deactivate_threshold);
  return was_on;
}

bool HandPinchHold::holding() const {
  std::lock_guard lock(mu_);
  return debouncer_.debounced_state;
}

}  // namespace corvane::plugins::hand_pinch_smooth

