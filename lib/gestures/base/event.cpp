/*
 * Runs an event's action as a pool task and logs its first failure, which would otherwise go
 * unseen there. The wrapper from reporting_failures() calls report_failure() while the exception
 * is still being handled.
 */
#include "lib/gestures/base/event.h"

#include "lib/common/text.h"
#include "lib/common/thread_pool.h"
#include "lib/logger.h"

namespace corvane {

void Event::submit_action(ThreadPool& pool, const PersonPtr& person, View* view) {
  pool.post(reporting_failures([self = shared_from_this(), person, view] { self->action(person, view); }));
}

std::function<void()> Event::reporting_failures(std::function<void()> fn, bool rethrow) {
  // Holds the event only weakly and shares the flag, so the wrapper can outlive the event.
  return [fn = std::move(fn), reported = failure_reported_, owner = weak_from_this(), rethrow] {
    try {
      fn();
    } catch (...) {
      // The exchange is atomic: of two workers failing at once, one logs.
      if (!reported->exchange(true)) report_failure(owner);
      if (rethrow) throw;
    }
  };
}

void Event::report_failure(const std::weak_ptr<Event>& owner) {
  std::string why = "an unknown error";
  try {
    throw;  // the failure being handled
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
  }
  std::shared_ptr<Event> event = owner.lock();
  const std::string name = event ? event->event_name() : std::string();
  get_logger("lib.gestures.base.event")
      .error("The action of " + (name.empty() ? std::string("an entry") : repr_text(Json(name))) + " failed: " + why +
             " (later failures of this entry are not reported)");
}

}  // namespace corvane
