/*
 * Turns a held hand shape into a transcription start and the loss of that shape into a stop. The
 * check times the hold from frame to frame and, on the frame that completes it, sets two flags:
 * one marks a dictation that belongs to this pose, the other asks the action for a single start.
 * The hold's start time also governs switching off: as long as it is set, deactivate() leaves the
 * dictation running.
 */
#include "data/poses/plugins/palm_transcribe.h"

#include <mutex>

#include "lib/drivers/hub.h"
#include "lib/drivers/palu_controller.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::palm_transcribe {

namespace {

std::mutex clock_mu;
Clock unit_clock;  // empty: the monotonic clock

Clock current_clock() {
  std::lock_guard lock(clock_mu);
  return unit_clock ? unit_clock : Clock(monotonic_seconds);
}

PoseArgs pose_args() {
  PoseArgs a;
  a.force_load_modules = {"speech"};
  return a;
}

}  // namespace

void set_clock(Clock clock) {
  std::lock_guard lock(clock_mu);
  unit_clock = std::move(clock);
}

PalmTranscribe::PalmTranscribe(Side hand, bool index_only, Clock clock)
    : HandPose(hand, pose_args()),
      index_only_(index_only),
      clock_(std::move(clock)),
      controller_(shared_driver<PaluController>("palu_controller")),
      element_(std::make_shared<HandPoseProgressElement>(
          cv::Point(20, 20), HandPoseProgressElement::Options{80, std::nullopt, index_only})) {
  set_view_element(element_);
}

std::shared_ptr<PalmTranscribe> PalmTranscribe::from_kwargs(const Json& entry) {
  EntryReader reader(entry, "open-palm dictation");
  const bool index_only = reader.flag("index_only", false);
  return std::make_shared<PalmTranscribe>(reader.required_side("hand"), index_only, current_clock());
}

FingerLights PalmTranscribe::finger_map(const Hand& hand, bool index_only) {
  if (!index_only) {
    return {{hand.thumb_extended(), hand.index_extended(), hand.middle_extended(), hand.ring_extended(),
             hand.pinky_extended()}};
  }
  // The last three tests are negated, so a folded finger counts as right and five true values mean
  // the pointing shape.
  return {{hand.get_thumb_angle() < Hand::DEFAULT_THUMB_TOLERANCE, hand.is_finger_extended("index", 155.0),
           !hand.is_finger_extended("middle", 160.0), !hand.is_finger_extended("ring", 160.0),
           !hand.is_finger_extended("pinky", 155.0)}};
}

bool PalmTranscribe::test(const PersonPtr& person) {
  HandPtr hand = seen_hand(*person, hand_);
  if (!hand) {
    reset();
    element_->reset_triggered();
    return false;
  }
  const FingerLights fingers = finger_map(*hand, index_only_);
  element_->set_triggered(fingers);
  const double now = clock_();

  if (fingers.all()) {
    if (!pose_start_time_) {
      pose_start_time_ = now;
      pose_lost_time_.reset();
      return false;
    }
    // The shape is back: a later loss in this hold gets its own grace.
    pose_lost_time_.reset();
    // This hold has already fired. Returning false keeps it from starting twice, while the start
    // time stays set and so holds off deactivate().
    if (transcribing_.load()) return false;
    const double held = now - *pose_start_time_;
    element_->set_progress(held / POSE_HOLD_THRESHOLD);
    if (held < POSE_HOLD_THRESHOLD) return false;
    transcribing_.store(true);
    start_requested_.store(true);
    return true;
  }
  if (!pose_lost_time_) {
    // The start time survives a short loss: a hold begun at 10.0, lost at 10.4 and back at 10.6
    // still completes at 11.0. If the shape were still missing at 10.7, the 0.3 s gap would end
    // the hold.
    pose_lost_time_ = now;
  } else if (now - *pose_lost_time_ > GRACE_PERIOD) {
    reset();
  }
  return false;
}

void PalmTranscribe::reset() {
  pose_start_time_.reset();
  pose_lost_time_.reset();
  element_->reset_progress();
}

void PalmTranscribe::action(const PersonPtr&, View*) {
  if (start_requested_.exchange(false)) controller_->start_transcription();
}

void PalmTranscribe::stop_own_transcription() {
  // Clearing the flag in the same step as reading it makes a second call do nothing, so one start
  // gets at most one stop.
  if (!transcribing_.exchange(false)) return;
  run_after_actions([controller = controller_] { controller->stop_transcription(); });
}

void PalmTranscribe::deactivate() {
  if (pose_start_time_) return;
  stop_own_transcription();
}

void PalmTranscribe::release_held() {
  reset();
  element_->reset_triggered();
  stop_own_transcription();
  set_active(false);
}

}  // namespace corvane::plugins::palm_transcribe
