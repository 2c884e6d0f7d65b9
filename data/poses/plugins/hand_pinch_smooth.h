#pragma once
// Hand pinch smooth: the pinch hold with the jitter filtered out. A pinch
// counts after "pinch_threshold" (default 1) and its end after
// "unpinch_threshold" (default 5) consecutive frames with the hand; frames
// without the hand neither count nor break a run, but a hand lost while the
// pinch is on lets go at once. Both thresholds are whole numbers; 0 or less
// acts as 1.

#include <memory>
#include <mutex>

#include "data/poses/plugins/hand_common.h"

namespace corvane::plugins::hand_pinch_smooth {

// Runs of consecutive equal signals switch a state: `activate_threshold` true
// signals in a row switch it on, `deactivate_threshold` false ones off.
class Debouncer {
 public:
  explicit Debouncer(long long activate_threshold = 1, long long deactivate_threshold = 5)
      : activate_threshold(activate_threshold), deactivate_threshold(deactivate_threshold) {}

  // One frame's signal; true when it switched the state.
  bool update(bool signal);

  long long activate_threshold;
  long long deactivate_threshold;
  long long active_counter = 0;
  long long inactive_counter = 0;
  bool debounced_state = false;
};

class HandPinchHold : public hand_common::PinchHold {
 public:
  HandPinchHold(const hand_common::PinchHoldEntry& entry, long long pinch_threshold, long long unpinch_threshold);

  // Reads "hand", "action", "finger", "pinch_threshold" and "unpinch_threshold".
  static std::shared_ptr<HandPinchHold> from_kwargs(const Json& entry);

  Debouncer debouncer() const;

 protected:
  std::optional<Step> advance(bool pinched) override;
  // A lost hand ends the state; the runs keep their counts.
  bool drop_on_loss() override;
  bool forget() override;
  bool holding() const override;

 private:
  mutable std::mutex mu_;
  Debouncer debouncer_;
};

}  // namespace corvane::plugins::hand_pinch_smooth
