#include "lib/gestures/base/event.h"

#include "lib/common/thread_pool.h"

namespace corvane {

void Event::submit_action(ThreadPool& pool, const PersonPtr& person, View* view) {
  pool.post([self = shared_from_this(), person, view] { self->action(person, view); });
}

}  // namespace corvane
