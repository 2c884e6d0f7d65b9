#pragma once
// A pose whose frame decides what its action does and whose action may block
// for a while on every frame (a game-path move waits 0.1 s after it).
//
// decide() runs on the frame loop and copies everything the action needs into
// a Decision; act() runs that decision on the pose's coalescing strand, so at
// most one decision waits behind the running one and the newest replaces it:
// no backlog builds up at high frame rates, and the last intent wins. Releases
// queued with run_after_actions still run behind the actions before them.

#include <memory>
#include <optional>
#include <utility>

#include "lib/common/thread_pool.h"
#include "lib/gestures/base/pose.h"

namespace corvane {

template <class Base, class Decision>
class CoalescedPose : public Base {
 public:
  using Base::Base;

  // What the frame saw, acted on at once (tests, callers without a pool).
  void action(const PersonPtr& person, View* view) override {
    if (std::optional<Decision> decision = decide(person, view)) act(*decision);
  }

  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override {
    std::optional<Decision> decision = decide(person, view);
    if (!decision) return;
    std::shared_ptr<Event> keep = this->shared_from_this();
    this->strand_for(pool)->post_latest([this, keep, d = std::move(*decision)] { act(d); });
  }

 protected:
  // The frame's whole decision, or none when this frame's action does nothing.
  // Frame loop only.
  virtual std::optional<Decision> decide(const PersonPtr& person, View* view) = 0;
  // Carries the decision out (a worker of the action pool, one at a time).
  virtual void act(const Decision& decision) = 0;
};

}  // namespace corvane
