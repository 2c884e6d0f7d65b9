#pragma once
// Hand pinch hold: the pinch of one finger ("finger": index, middle, ring,
// pinky or thumb, any letter case; default index) against the thumb on one
// hand runs the entry's "action" once when it begins and lets go of what it
// holds on the first frame without the pinch or without the hand. Bound to a
// keyboard or mouse "hold" this is press-and-hold on pinch.
//
// The check on the frame loop keeps the pinch history and decides each
// change; the action runs that frame's decision on the pose's strand.

#include <atomic>
#include <memory>

#include "data/poses/plugins/hand_common.h"

namespace corvane::plugins::hand_pinch_hold {

class HandPinchHold : public hand_common::PinchHold {
 public:
  using PinchHold::PinchHold;

  // Reads "hand", "action" and "finger".
  static std::shared_ptr<HandPinchHold> from_kwargs(const Json& entry);

  // The operation has been run for a pinch that has not ended yet.
  bool already_pinched() const { return already_pinched_.load(); }

 protected:
  std::optional<Step> advance(bool pinched) override;
  bool drop_on_loss() override { return already_pinched_.exchange(false); }
  bool forget() override { return already_pinched_.exchange(false); }
  bool holding() const override { return already_pinched_.load(); }

 private:
  std::atomic<bool> already_pinched_{false};
};

}  // namespace corvane::plugins::hand_pinch_hold
