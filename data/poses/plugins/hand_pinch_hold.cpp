/*
 * Keeps one flag as the whole pinch history and reports a step when it flips.
 */
#include "data/poses/plugins/hand_pinch_hold.h"

namespace corvane::plugins::hand_pinch_hold {

std::shared_ptr<HandPinchHold> HandPinchHold::from_kwargs(const Json& entry) {
  return std::make_shared<HandPinchHold>(
      hand_common::read_pinch_hold_entry(entry, EntryReader(entry, "hand pinch hold")));
}

std::optional<hand_common::PinchHold::Step> HandPinchHold::advance(bool pinched) {
  // Readings of true, true, false from a fresh pose give execute, nothing, release.
  if (pinched == already_pinched_.load()) return std::nullopt;
  already_pinched_.store(pinched);
  return pinched ? Step::execute : Step::release;
}

}  // namespace corvane::plugins::hand_pinch_hold
