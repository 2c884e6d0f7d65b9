/*
 * Supplies the latch with a per-frame reading made of two parts: the open hand is the gesture, the
 * raised wrist the condition for firing.
 */
#include "data/poses/plugins/hand_index_stretched.h"

namespace corvane::plugins::hand_index_stretched {

std::shared_ptr<HandIndexStretchedEvent> HandIndexStretchedEvent::from_kwargs(const Json& entry) {
  hand_common::LatchEntry latch = hand_common::read_latch_entry(entry, EntryReader(entry, "hand index stretched"));
  latch.args.force_load_modules = {"body"};
  return std::make_shared<HandIndexStretchedEvent>(latch);
}

std::optional<hand_common::HandLatch::Reading> HandIndexStretchedEvent::read(const Person& person,
                                                                              const Hand& hand) const {
  const std::optional<double> below = hand_common::wrist_below_nose(person);
  if (!below) return std::nullopt;
  // With the wrist at y 200 and the nose at 260, below is -60 and the pose may fire. A lowered
  // wrist blocks firing but does not end the gesture.
  return Reading{!hand.hand_closed(), *below < 0};
}

}  // namespace corvane::plugins::hand_index_stretched
