#pragma once
// The event protocol: what the processor calls on every pose, gesture, speech
// command and on-screen control. Pose kinds implement it; the processor and
// the view only see this interface.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/drivers/base/driver.h"
#include "lib/modules/person.h"

namespace corvane {

class ThreadPool;
class View;
class ViewElement;

using ViewElementPtr = std::shared_ptr<ViewElement>;

// Events are shared: the processor's lists, the mode cache and queued actions
// hold them (queued actions keep their event alive through shared_from_this).
class Event : public std::enable_shared_from_this<Event> {
 public:
  virtual ~Event() = default;

  // Landmark modules to load whatever the probe of check() shows.
  virtual std::vector<std::string> force_load_modules() const { return {}; }

  // Judges one person in one frame. `person` is null for on-screen controls.
  // Reading a part removed from the person throws MissingMemberError, which is
  // how the processor learns which landmark modules the event needs.
  virtual bool check(const PersonPtr& person) = 0;

  // Runs check() and keeps the activation state; true when action() is to run now.
  virtual bool activate(const PersonPtr& person) = 0;

  // The bound driver operation, or an empty one.
  virtual BoundOperation method() const { return {}; }

  // Performs the event's effect. Runs on the action pool unless method() is an
  // operation of the mode controller.
  virtual void action(const PersonPtr& person, View* view) = 0;

  // Queues action(person, view) on the action pool. The event must be owned by a
  // shared_ptr. Poses queue on their own strand, so their actions run in order
  // and the release of a later falling edge waits behind them.
  virtual void submit_action(ThreadPool& pool, const PersonPtr& person, View* view);

  // The falling edge: marks the event inactive and releases what its bound
  // operation holds (keys, buttons, contacts, pad state).
  virtual void deactivate() {}

  // Whether the event is between its rising and its falling edge.
  virtual bool is_active() const { return false; }

  // ---- held input ----
  // Whether the event holds input now: a key, button, touch contact, pen or pad state.
  virtual bool holds_input() const { return false; }
  // Lets go of everything the event holds and clears its own state of what it
  // held (direction state, highlights), so that it starts afresh; each release
  // waits behind the event's queued actions. Mode swap, shutdown and the
  // lost-tracking rule call it; it never throws for an event that holds nothing.
  virtual void release_held() {
    if (is_active()) deactivate();
  }
  // Once per frame on the frame loop, after every person had their turn, with
  // all persons of the frame (none when nobody was found). `now` is monotonic
  // seconds, `release_after_lost` the grace of the lost-tracking rule
  // (lib/gestures/base/held_input.h), which poses apply here.
  virtual void tick(const People& people, double now, double release_after_lost) {}

  // The elements the view draws for this event.
  virtual std::vector<ViewElementPtr> view_elements() const { return {}; }

  // The event's name (plug-in unit, recording file or phrase).
  virtual std::string event_name() const { return {}; }

  // `fn` as the action pool runs it, where no caller sees its failure: a
  // failure ends that action only and is reported once per event (an entry
  // that fails on every frame would flood the console), naming the event.
  // With `rethrow`, the failure also continues, for a task that may run on
  // its caller's thread.
  std::function<void()> reporting_failures(std::function<void()> fn, bool rethrow = false);

 private:
  // Logs the failure being handled, naming `owner` when it still exists.
  static void report_failure(const std::weak_ptr<Event>& owner);
  std::shared_ptr<std::atomic<bool>> failure_reported_ = std::make_shared<std::atomic<bool>>(false);
};

using EventPtr = std::shared_ptr<Event>;

}  // namespace corvane
