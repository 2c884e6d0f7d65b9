/*
 * Supplies the shared hand latch with its two inputs, the closed hand as gesture and the low wrist
 * as condition.
 */
#include "data/poses/plugins/hand_closed.h"

namespace corvane::plugins::hand_closed {

std::shared_ptr<HandClosedEvent> HandClosedEvent::from_kwargs(const Json& entry) {
  hand_common::LatchEntry latch = hand_common::read_latch_entry(entry, EntryReader(entry, "hand closed"));
  latch.args.force_load_modules = {"body"};
  return std::make_shared<HandClosedEvent>(latch);
}

std::optional<hand_common::HandLatch::Reading> HandClosedEvent::read(const Person& person, const Hand& hand) const {
  const std::optional<double> below = hand_common::wrist_below_nose(person);
  // Returning no reading, rather than a false one, keeps a missing point from resetting the latch.
  if (!below) return std::nullopt;
  return Reading{hand.hand_closed(), *below > 0};
}

}  // namespace corvane::plugins::hand_closed
