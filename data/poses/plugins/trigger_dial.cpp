/*
 * Runs a ring of dwell targets that is switched by named flags and pauses the joystick while it is
 * used. test() feeds the two body points to the element and tracks use in in_use_, action() then
 * serves the targets, and stop_using() idles them when use ends. The list of dial names and
 * joystick_paused are shared by all dials in the process, so each dial can tell whether another
 * one is still switched on.
 */
#include "data/poses/plugins/trigger_dial.h"

#include <algorithm>
#include <mutex>

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::trigger_dial {

namespace {

// Guards the name list. instances() hands out a copy, so callers can go through it without holding
// the lock.
std::mutex instances_mu;
// Whether a dial switched the joystick off: only that pause is given back, so
// a joystick switched off by a button or a spoken command stays off.
std::atomic<bool> joystick_paused{false};
// A function-local static is built on first use, so the list exists however early the first dial
// is built.
std::vector<std::string>& instance_list() {
  static std::vector<std::string> names;
  return names;
}

// A missing key and a JSON null both give nullopt; any other value that is not a string, such as
// 5, throws.
std::optional<std::string> optional_text(const EntryReader& e, const char* key) {
  const Json* value = e.find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) throw TypeError("The trigger dial \"" + std::string(key) + "\" must be a text, not " + repr_text(*value));
  return value->get<std::string>();
}

}  // namespace

TriggerDial::TriggerDial(Settings s, const Json& elements)
    : Pose([&] {
        PoseArgs a;
        a.name = s.dial_name;
        return a;
      }()),
      landmark_(std::move(s.landmark)),
      anchor_(std::move(s.anchor)) {
  // The cast yields null for a driver of another type, so a wrong setup fails here and not in the
  // first check.
  flags_ = std::dynamic_pointer_cast<Flags>(find_driver("flags"));
  if (!flags_) throw RuntimeError("The driver \"flags\" is not a flag store");
  // Overwrites whatever factor the caller's settings carry.
  s.element.factor = -1;
  element_ = std::make_shared<TriggerDialElement>(elements, std::move(s.element));
  set_view_element(element_);
  if (name_) {
    std::lock_guard lock(instances_mu);
    auto& names = instance_list();
    // Once each: reloading a mode must not grow the list.
    if (std::find(names.begin(), names.end(), *name_) == names.end()) names.push_back(*name_);
  }
}

std::shared_ptr<TriggerDial> TriggerDial::from_kwargs(const Json& entry, Clock clock) {
  EntryReader e(entry, "trigger dial");
  Settings s;
  s.dial_name = optional_text(e, "dial_name");
  s.element.text = optional_text(e, "text");
  // A key that given() turns down leaves the default from Settings in place.
  if (e.given("landmark")) s.landmark = *e.body_point("landmark");
  if (e.given("anchor")) s.anchor = *e.text("anchor");
  if (e.given("base_offset")) s.element.base_offset = e.number({"base_offset", 0, Range{}});
  if (e.given("element_offset")) s.element.element_offset = e.number({"element_offset", 0.5, Range{}});
  if (e.given("dwell")) s.element.dwell = e.number({"dwell", 1.0, Range::at_least(0)});
  s.element.clock = std::move(clock);
  const Json* elements = e.find("elements");
  if (elements == nullptr) throw ValueError("The trigger dial needs \"elements\": an object of target name to target");
  return std::make_shared<TriggerDial>(std::move(s), *elements);
}

std::vector<std::string> TriggerDial::instances() {
  std::lock_guard lock(instances_mu);
  return instance_list();
}

void TriggerDial::forget_instances_for_tests() {
  std::lock_guard lock(instances_mu);
  instance_list().clear();
  joystick_paused = false;
}

bool TriggerDial::test(const PersonPtr& person) {
  const BodyPtr& body = person->body();  // read first: the module probe learns the body is needed
  // Hidden first, so every path except the one where this dial's own flag is set leaves it hidden.
  element_->visible = false;
  const std::vector<std::string> names = instances();
  // Looks at the flags of all dials, not just this one: if one dial's flag is cleared while
  // another's is set, the joystick must stay paused.
  const bool any_dial = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return flags_->is_set(n); });
  bool used = false;
  if (!any_dial) {
    // Every dial runs this check, but the atomic exchange lets just one of them see true, so the
    // joystick is switched back on once per pause.
    if (joystick_paused.exchange(false)) flags_->set(JOYSTICK_FLAG, true);
  } else if (name_ && flags_->is_set(*name_)) {
    element_->visible = true;
    std::optional<Point> pointer = body ? body->get(landmark_) : std::nullopt;
    std::optional<Point> anchor = body ? body->get(anchor_) : std::nullopt;
    // With a point missing the dial stays visible but does not count as used.
    if (pointer && anchor) {
      element_->update_values({(*anchor)[0], (*anchor)[1]}, {(*pointer)[0], (*pointer)[1]});
      // The pause is noted only if the flag was on. A joystick that was already off leaves
      // joystick_paused unchanged and is not switched on later on this dial's account.
      if (flags_->is_set(JOYSTICK_FLAG)) {
        flags_->set(JOYSTICK_FLAG, false);
        joystick_paused = true;
      }
      used = true;
    }
  }
  if (used) {
    in_use_ = true;
  } else if (in_use_.load()) {
    // Reached only on the change from used to unused, so the targets are let go of once and not in
    // every idle frame.
    stop_using();
  }
  return used;
}

void TriggerDial::action(const PersonPtr&, View*) {
  // A target that fails (one without an action, selected) ends this frame's run.
  for (const auto& [name, target] : element_->hit_trigger_elements()) target->action();
}

void TriggerDial::stop_using() {
  in_use_ = false;
  // A stay cut short here must not count towards the next one.
  for (const auto& [name, target] : element_->hit_trigger_elements()) target->end_stay();
  // The queued step holds the element itself, so it does not need the dial to be alive when it
  // runs.
  std::shared_ptr<TriggerDialElement> element = element_;
  run_after_actions([element] {
    // Idle targets only let go; none of them fires.
    for (const auto& [name, target] : element->hit_trigger_elements()) target->action();
  });
}

void TriggerDial::release_held() {
  Pose::release_held();
  // stop_using() clears in_use_, so a later check that finds the dial unused does not queue the
  // release again.
  if (in_use_.load()) stop_using();
}

}  // namespace corvane::plugins::trigger_dial
