#pragma once
// Hand closed: a closed hand (index fingertip lower in the picture than the
// thumb tip) while the body's right wrist is below its nose fires the entry's
// "action", on every frame ("key_hold" true) or once per gesture. Frames
// without the body or either point change nothing; the pose loads the body
// module, which its check needs but the module probe cannot see.

#include <memory>

#include "data/poses/plugins/hand_common.h"

namespace corvane::plugins::hand_closed {

class HandClosedEvent : public hand_common::HandLatch {
 public:
  using HandLatch::HandLatch;

  // Reads "hand", "key_hold" and "action".
  static std::shared_ptr<HandClosedEvent> from_kwargs(const Json& entry);

 protected:
  std::optional<Reading> read(const Person& person, const Hand& hand) const override;
};

}  // namespace corvane::plugins::hand_closed
