#pragma once
// Hand index stretched: a hand that is not closed (the index counts as
// stretched whenever its fingertip is not lower in the picture than the thumb
// tip) while the body's right wrist is above its nose fires the entry's
// "action", on every frame ("key_hold" true) or once per gesture. Frames
// without the body or either point change nothing; the pose loads the body
// module, which its check needs but the module probe cannot see.

#include <memory>

#include "data/poses/plugins/hand_common.h"

namespace corvane::plugins::hand_index_stretched {

class HandIndexStretchedEvent : public hand_common::HandLatch {
 public:
  using HandLatch::HandLatch;

  // Reads "hand", "key_hold" and "action".
  static std::shared_ptr<HandIndexStretchedEvent> from_kwargs(const Json& entry);

 protected:
  std::optional<Reading> read(const Person& person, const Hand& hand) const override;
};

}  // namespace corvane::plugins::hand_index_stretched
