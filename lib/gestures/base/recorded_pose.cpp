/*
 * Judges live hand ratios against a recorded vector and tracks which hand holds the pose. The
 * ratio check scores and answers without touching the holder; action with a hand takes the hold,
 * and deactivate with that same hand gives it up. What the held-input rule asks (tracked_part,
 * holds_input) is answered from the holder. hand_mu_ guards the holder alone and is let go while
 * the bound operation runs or is released.
 */
#include "lib/gestures/base/recorded_pose.h"

#include <cmath>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/gestures/base/entry_reader.h"

namespace corvane {

namespace {

// How far each live ratio may lie from the recorded one; a negative one would match nothing.
constexpr NumberSetting LENIENCE{"lenience", 0.3, Range::at_least(0)};

}  // namespace

RecordedPose::RecordedPose(std::string name, std::vector<double> ratios, BoundOperation method, Json args,
                           std::optional<std::string> hand, double lenience, ViewElementPtr view_element)
    : Pose(args_of(std::move(name), method, std::move(args), std::move(view_element))),
      ratios_(std::move(ratios)),
      hand_(std::move(hand)),
      lenience_(lenience) {
  // The fixed size also serves check, which divides by the number of values and so cannot divide
  // by zero.
  if (ratios_.size() != RATIO_COUNT) {
    throw ValueError("a recorded pose needs " + std::to_string(RATIO_COUNT) + " ratios, not " +
                     std::to_string(ratios_.size()));
  }
}

// A null, which from_kwargs passes when the entry has no "ratios", is refused here as not being a
// list.
std::vector<double> RecordedPose::ratios_from_json(const Json& recording) {
  if (!recording.is_array()) throw ValueError("it must hold a list of 21 numbers, not " + repr_text(recording));
  if (recording.size() != RATIO_COUNT) {
    throw ValueError("it must hold a list of 21 numbers, not " + std::to_string(recording.size()));
  }
  std::vector<double> ratios;
  for (size_t i = 0; i < recording.size(); ++i) {
    const Json& v = recording[i];
    if (!v.is_number() || !std::isfinite(v.get<double>())) {
      throw ValueError("value " + std::to_string(i + 1) + " of its 21 is not a finite number: " + repr_text(v));
    }
    ratios.push_back(v.get<double>());
  }
  return ratios;
}

std::shared_ptr<RecordedPose> RecordedPose::from_kwargs(const Json& entry) {
  Extracted data = _extract_data(entry);
  std::optional<std::string> hand;
  // An absent or null "hand" leaves the pose bound to no particular hand.
  if (auto it = entry.find("hand"); it != entry.end() && !it->is_null()) {
    // A value other than "left" or "right" is kept: such a recording is never offered.
    hand = it->is_string() ? it->get<std::string>() : repr_text(*it);
  }
  const double lenience = EntryReader(entry, "recorded pose").number(LENIENCE);
  auto it = entry.find("ratios");
  std::vector<double> ratios = ratios_from_json(it == entry.end() ? Json() : *it);
  return std::make_shared<RecordedPose>(entry_name(entry).value_or(std::string()), std::move(ratios), data.method,
                                        std::move(data.args), std::move(hand), lenience,
                                        std::move(data.view_element));
}

bool RecordedPose::check(const std::vector<double>& live) {
  // This overload does not pass through Pose::check, so it counts for itself. A call that throws
  // on the size below is counted too, but leaves the old score.
  increment_frame_number();
  if (live.size() != ratios_.size()) {
    throw ValueError("live hand ratios have " + std::to_string(live.size()) + " values, the recording " +
                     std::to_string(ratios_.size()));
  }
  double total = 0.0;
  // A failed value does not end the loop, since the score needs all deviations. With lenience 0.3,
  // one value off by 0.42 and twenty exact ones give a score of 1 - 0.42 / 21 = 0.98, yet the
  // result is false.
  bool passes = true;
  for (size_t i = 0; i < live.size(); ++i) {
    const double deviation = std::fabs(live[i] - ratios_[i]);
    total += deviation;
    // NaN fails the comparison, as it should.
    if (!(deviation <= lenience_ + 0.00001 * std::fabs(live[i]))) passes = false;
  }
  // The score drops below zero when the mean deviation exceeds 1.
  set_score(1.0 - total / static_cast<double>(live.size()));
  return passes;
}

std::optional<std::string> RecordedPose::activated_hand() const {
  std::lock_guard<std::mutex> lock(hand_mu_);
  return activated_hand_;
}

void RecordedPose::action(const PersonPtr& person, View* view, const std::string& hand, ThreadPool* pool) {
  {
    std::lock_guard<std::mutex> lock(hand_mu_);
    // Returns for the holding hand as well as for the other one, so repeated matches do not run
    // the operation again during a hold.
    if (activated_hand_) return;
  }
  if (pool != nullptr) {
    Pose::submit_action(*pool, person, view);
  } else {
    Pose::action(person, view);
  }
  // The holder is written last, so an exception from the operation or from queueing it leaves the
  // pose without a holder.
  std::lock_guard<std::mutex> lock(hand_mu_);
  activated_hand_ = hand;
}

void RecordedPose::deactivate(const std::string& hand) {
  {
    std::lock_guard<std::mutex> lock(hand_mu_);
    // An empty holder equals no string, so this also returns when nobody holds the pose.
    if (activated_hand_ != hand) return;
  }
  Pose::deactivate();
  // Cleared after the base has let go; until then action keeps refusing a new hand.
  std::lock_guard<std::mutex> lock(hand_mu_);
  activated_hand_.reset();
}

// Without a holder the lost-tracking rule is off. A holder named anything but "left" is followed
// as the right hand.
TrackedPart RecordedPose::tracked_part() const {
  const std::optional<std::string> holder = activated_hand();
  if (!holder) return TrackedPart::none;
  return *holder == "left" ? TrackedPart::left_hand : TrackedPart::right_hand;
}

bool RecordedPose::holds_input() const { return activated_hand() && falling_edge_call().has_value(); }

void RecordedPose::release() {
  // Works on a copy of the holder. deactivate compares it again under the lock, so a hold that
  // ended in between is not released twice.
  if (std::optional<std::string> holder = activated_hand()) deactivate(*holder);
}

}  // namespace corvane
