/*
 * Gives the inherited latch one answer per frame, whether the index is pinched; the condition
 * keeps its default of true, so the gesture alone decides.
 */
#include "data/poses/plugins/hand_pinch.h"

namespace corvane::plugins::hand_pinch {

std::shared_ptr<HandPinchEvent> HandPinchEvent::from_kwargs(const Json& entry) {
  return std::make_shared<HandPinchEvent>(hand_common::read_latch_entry(entry, EntryReader(entry, "hand pinch")));
}

std::optional<hand_common::HandLatch::Reading> HandPinchEvent::read(const Person&, const Hand& hand) const {
  return Reading{hand.index_pinched()};
}

}  // namespace corvane::plugins::hand_pinch
