#pragma once
// Trigger dial: a ring of targets about one body point (the anchor, by default
// the right shoulder), shown while the flag named by "dial_name" is set. A
// second point (the pointer, by default the right wrist) picks a target by
// staying inside it for its dwell; each target fires its own action. While a
// dial is in use the flag "joystick" is cleared, pausing the body joystick;
// once the flag of no dial is set, a joystick a dial paused is switched on
// again (one switched off elsewhere is left off).
//
// Threads: check (frame loop) shows, hides and feeds the dial; the action
// serves the targets in ring order on the pose's strand. When the dial stops
// being used (its flag cleared, a point or the body lost, a mode swap,
// shutdown) every target goes idle and lets go of what it holds.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/clock.h"
#include "lib/common/json.h"
#include "lib/drivers/flags.h"
#include "lib/gestures/base/pose.h"
#include "lib/view/elements/trigger_dial.h"

namespace corvane::plugins::trigger_dial {

inline constexpr const char* JOYSTICK_FLAG = "joystick";

class TriggerDial : public Pose {
 public:
  struct Settings {
    std::optional<std::string> dial_name;
    std::string landmark = "right_wrist";
    std::string anchor = "right_shoulder";
    TriggerDialElement::Options element;  // dwell, text, offsets; the factor is always -1
  };

  // `elements` as the dial element takes it (its errors pass on).
  TriggerDial(Settings settings, const Json& elements);

  // "dial_name" and "text" are taken as given; "base_offset",
  // "element_offset", "dwell", "landmark" and "anchor" take their defaults for
  // any false value. Refused: "elements" missing or not an object, a target
  // without "skin", an unresolved target action, wrong types. `clock` times
  // the targets' dwell.
  static std::shared_ptr<TriggerDial> from_kwargs(const Json& entry, Clock clock = monotonic_seconds);

  // The dial names of every dial built in this process, once each, in the
  // order they were first seen.
  static std::vector<std::string> instances();
  static void forget_instances_for_tests();

  void action(const PersonPtr& person, View* view) override;
  TrackedPart tracked_part() const override { return TrackedPart::body; }
  bool holds_input() const override { return in_use_.load(); }
  void release_held() override;

  const std::shared_ptr<TriggerDialElement>& element() const { return element_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  // The dial goes out of use: its targets go idle and let go, behind the queued actions.
  void stop_using();

  const std::string landmark_;
  const std::string anchor_;
  std::shared_ptr<TriggerDialElement> element_;
  std::shared_ptr<Flags> flags_;
  std::atomic<bool> in_use_{false};
};

}  // namespace corvane::plugins::trigger_dial
