#pragma once
// The event protocol: what the processor calls on every pose, gesture, speech
// command and on-screen control. Pose kinds implement it; the processor and
// the view only see this interface.

#include <memory>
#include <string>
#include <vector>

#include "lib/drivers/base/driver.h"

namespace corvane {

class Person;
class ThreadPool;
class View;
class ViewElement;

using PersonPtr = std::shared_ptr<Person>;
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

  // Releases what the event holds (keys, buttons, contacts, pad state) and
  // marks it inactive. Called on the falling edge, on mode swap and at shutdown.
  virtual void deactivate() {}

  // Whether the event is between its rising and its falling edge.
  virtual bool is_active() const { return false; }

  // The elements the view draws for this event.
  virtual std::vector<ViewElementPtr> view_elements() const { return {}; }

  // The event's name (plug-in unit, recording file or phrase).
  virtual std::string event_name() const { return {}; }
};

using EventPtr = std::shared_ptr<Event>;

}  // namespace corvane
