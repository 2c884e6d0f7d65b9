#pragma once
// Hand pinch: the index pinch of one hand fires the entry's "action", on
// every frame of the pinch ("key_hold" true) or once when it begins. A hold
// is let go on the first frame without the pinch or without the hand, and
// after the hand has been lost for "poses/release_after_lost" seconds.

#include <memory>

#include "data/poses/plugins/hand_common.h"

namespace corvane::plugins::hand_pinch {

class HandPinchEvent : public hand_common::HandLatch {
 public:
  using HandLatch::HandLatch;

  // Reads "hand", "key_hold" and "action".
  static std::shared_ptr<HandPinchEvent> from_kwargs(const Json& entry);

 protected:
  std::optional<Reading> read(const Person& person, const Hand& hand) const override;
};

}  // namespace corvane::plugins::hand_pinch
