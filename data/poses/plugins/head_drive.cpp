/*
 * Turns the head's state in a frame into the wanted state of three keys. The check runs first: it
 * refreshes the face element and either queues a release, when no key is wanted, or lets the
 * action through. The action then computes the same decision again and applies it to all three
 * keys. Queued work carries only the decision's booleans, and the held_ mask lets other threads
 * ask whether a key is down.
 */
#include "data/poses/plugins/head_drive.h"

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/hub.h"
#include "lib/modules/person.h"

namespace corvane::plugins::head_drive {

namespace {

enum : unsigned { W = 1, A = 2, D = 4 };
const Key FORWARD = Key::text("w"), LEFT = Key::text("a"), RIGHT = Key::text("d");

}  // namespace

HeadDrive::HeadDrive(Settings s) : steering_(s.steering) {
  keyboard_ = std::dynamic_pointer_cast<Keyboard>(find_driver("keyboard"));
  if (!keyboard_) throw RuntimeError("The driver \"keyboard\" is not a keyboard");
  if (s.show_face) {
    face_ = steering_face();
    set_view_element(face_);
  }
}

std::shared_ptr<HeadDrive> HeadDrive::from_kwargs(const Json& entry) {
  return std::make_shared<HeadDrive>(read_steering_settings(entry));
}

std::pair<bool, bool> HeadDrive::_get_triggers(const Person& person) const {
  return steering_triggers(*person.head(), steering_);
}

HeadDrive::Decision HeadDrive::decide(const Person& person) const {
  const auto [left, right] = _get_triggers(person);
  return Decision{!person.head()->fish_face(), left, right};
}

bool HeadDrive::test(const PersonPtr& person) {
  const HeadPtr& head = person->head();
  // Everything below dereferences the head, so this guard must stay first. Keys already down are
  // left as they are here.
  if (!head || head->empty()) return false;
  if (face_) face_->update_face_elements(head);
  const Decision d = decide(*person);
  if (!d.forward && !d.left && !d.right) {
    // A fish face with the head straight: stop.
    release_keys_queued();
    return false;
  }
  return true;
}

// Each key is set one way or the other, so going from left to right also lets go of "a" without
// remembering the previous frame.
void HeadDrive::act(const Decision& d) {
  const std::pair<const Key*, bool> keys[] = {{&FORWARD, d.forward}, {&LEFT, d.left}, {&RIGHT, d.right}};
  for (const auto& [key, on] : keys) {
    if (on) {
      keyboard_->hold({*key});
    } else {
      keyboard_->release({*key});
    }
  }
  // Forward with left stores 1 | 2 = 3.
  held_.store((d.forward ? W : 0) | (d.left ? A : 0) | (d.right ? D : 0));
}

void HeadDrive::release_keys() {
  keyboard_->release({FORWARD, LEFT, RIGHT});
  held_.store(0);
}

void HeadDrive::release_keys_queued() {
  // Keeps the pose alive until the queued release has run; lock() gives null rather than throwing
  // when no shared_ptr owns the pose.
  std::shared_ptr<Event> keep = weak_from_this().lock();
  run_after_actions([this, keep] { release_keys(); });
}

void HeadDrive::action(const PersonPtr& person, View*) { act(decide(*person)); }

void HeadDrive::submit_action(ThreadPool& pool, const PersonPtr& person, View*) {
  std::shared_ptr<Event> keep = shared_from_this();
  const Decision decision = decide(*person);  // the check's measures, cached on the head
  strand_for(pool)->post([this, keep, decision] { act(decision); });
}

void HeadDrive::release_held() {
  Pose::release_held();
  release_keys_queued();
}

}  // namespace corvane::plugins::head_drive
