/*
 * Turns head movements into relative mouse moves and a fish face into single clicks. The check
 * judges the frame and stops it when there is nothing to do; otherwise the action takes the same
 * decision again and act carries it out. The latch mouse_click_ links the frames, turning a
 * lasting fish face into one click.
 */
#include "data/poses/plugins/head_suika_controller.h"

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/hub.h"
#include "lib/modules/person.h"

namespace corvane::plugins::head_suika_controller {

HeadSuikaController::HeadSuikaController(Settings s) : steering_(s.steering) {
  mouse_ = std::dynamic_pointer_cast<Mouse>(find_driver("mouse"));
  if (!mouse_) throw RuntimeError("The driver \"mouse\" is not a mouse");
  if (s.show_face) {
    face_ = steering_face();
    set_view_element(face_);
  }
}

std::shared_ptr<HeadSuikaController> HeadSuikaController::from_kwargs(const Json& entry) {
  return std::make_shared<HeadSuikaController>(read_steering_settings(entry));
}

std::pair<bool, bool> HeadSuikaController::_get_triggers(const Person& person) const {
  return steering_triggers(*person.head(), steering_);
}

HeadSuikaController::Decision HeadSuikaController::decide(const Person& person) const {
  const auto [left, right] = _get_triggers(person);
  return Decision{person.head()->fish_face(), left, right};
}

bool HeadSuikaController::test(const PersonPtr& person) {
  const HeadPtr& head = person->head();
  if (!head || head->empty()) return false;
  if (face_) face_->update_face_elements(head);
  const Decision d = decide(*person);
  // This frame sends no decision to act, so the latch has to be cleared from here; otherwise the
  // next fish face would find it set and not click.
  if (!d.fish_face && !d.left && !d.right) {
    std::shared_ptr<Event> keep = weak_from_this().lock();
    run_after_actions([this, keep] { mouse_click_.store(false); });
    return false;
  }
  return true;
}

void HeadSuikaController::act(const Decision& d) {
  // Fish face on frames 1 and 2, none on 3 and again on 4 clicks on frames 1 and 4.
  if (d.fish_face && !mouse_click_.load()) {
    mouse_->click("left");
    // Set after the click, so a click that throws leaves the latch open.
    mouse_click_.store(true);
  } else if (!d.fish_face) {
    mouse_click_.store(false);
  }
  // The two sides are tested separately; three frames to the left move the cursor 30 pixels left
  // in all.
  if (d.left) mouse_->move(-STEP, 0);
  if (d.right) mouse_->move(STEP, 0);
}

void HeadSuikaController::action(const PersonPtr& person, View*) { act(decide(*person)); }

void HeadSuikaController::submit_action(ThreadPool& pool, const PersonPtr& person, View*) {
  std::shared_ptr<Event> keep = shared_from_this();
  const Decision decision = decide(*person);
  strand_for(pool)->post([this, keep, decision] { act(decision); });
}

}  // namespace corvane::plugins::head_suika_controller
