/*
 * Feeds the latch the negated closed-hand test: despite the name HandClosedEvent, the gesture is
 * the open hand, and closing it ends the gesture.
 */
#include "data/poses/plugins/hand_unclosed.h"

namespace corvane::plugins::hand_unclosed {

std::shared_ptr<HandClosedEvent> HandClosedEvent::from_kwargs(const Json& entry) {
  return std::make_shared<HandClosedEvent>(hand_common::read_latch_entry(entry, EntryReader(entry, "hand unclosed")));
}

std::optional<hand_common::HandLatch::Reading> HandClosedEvent::read(const Person&, const Hand& hand) const {
  return Reading{!hand.hand_closed()};
}

}  // namespace corvane::plugins::hand_unclosed
