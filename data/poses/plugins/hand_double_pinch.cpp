/*
 * Builds the double pinch pose from its entry, with one reader checking both the latch fields and
 * the counts.
 */
#include "data/poses/plugins/hand_double_pinch.h"

namespace corvane::plugins::hand_double_pinch {

std::shared_ptr<HandDoublePinchEvent> HandDoublePinchEvent::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "hand double pinch");
  const hand_common::LatchEntry latch = hand_common::read_latch_entry(entry, read);
  const long long frames = read.required_integer("num_frames", Range::at_least(0));
  const long long repetitions = read.required_integer("num_repetitions");
  // Repetitions go before frames here, the reverse of the reading order; both are long long, so a
  // swap would still compile.
  return std::make_shared<HandDoublePinchEvent>(repetitions, frames, latch);
}

}  // namespace corvane::plugins::hand_double_pinch
