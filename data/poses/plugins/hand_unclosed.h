#pragma once
// Hand unclosed: a hand that is not closed (its index fingertip not lower in
// the picture than its thumb tip) fires the entry's "action", on every frame
// ("key_hold" true) or once each time the hand opens.

#include <memory>

#include "data/poses/plugins/hand_common.h"

namespace corvane::plugins::hand_unclosed {

class HandClosedEvent : public hand_common::HandLatch {
 public:
  using HandLatch::HandLatch;

  // Reads "hand", "key_hold" and "action".
  static std::shared_ptr<HandClosedEvent> from_kwargs(const Json& entry);

 protected:
  std::optional<Reading> read(const Person& person, const Hand& hand) const override;
};

}  // namespace corvane::plugins::hand_unclosed
