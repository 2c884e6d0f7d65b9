#pragma once
// Hand double pinch: fires the entry's "action" when the index pinch of one
// hand was detected "num_repetitions" times within "num_frames" calls of its
// check (with "key_hold" false every pinch counts once; with true every
// pinched call counts). Both counts are required whole numbers.

#include <memory>

#include "data/poses/plugins/hand_pinch.h"
#include "lib/gestures/base/repeated_pose.h"

namespace corvane::plugins::hand_double_pinch {

class HandDoublePinchEvent : public Repeated<hand_pinch::HandPinchEvent> {
 public:
  using Repeated::Repeated;

  // Reads "hand", "key_hold", "action", "num_frames" and "num_repetitions".
  static std::shared_ptr<HandDoublePinchEvent> from_kwargs(const Json& entry);
};

}  // namespace corvane::plugins::hand_double_pinch
