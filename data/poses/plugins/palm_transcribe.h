#pragma once
// Open-palm dictation: holding the watched hand open (or, with "index_only",
// pointing: thumb and index out, the others folded) for 1.0 s switches
// transcription on; it goes off again once the shape has been lost for more
// than 0.25 s, or at once when the hand leaves the picture. A hand picture
// in the top-left corner lights the fingers that are right and fills a ring
// as the hold runs.
//
// The frame decides and the worker acts: the check that completes a hold
// marks the pose as transcribing and the action only switches on what that
// check decided; the switch-off is queued behind it, so a stop can never
// overtake its own start. Transcription switched on by other means (a speech
// command) is never switched off by this pose.

#include <atomic>
#include <memory>
#include <optional>

#include "lib/common/clock.h"
#include "lib/common/json.h"
#include "lib/gestures/base/hand_pose.h"
#include "lib/view/elements/hand_pose_progress.h"

namespace corvane {
class PaluController;
}

namespace corvane::plugins::palm_transcribe {

// The clock of the poses built from mode entries from now on (tests drive it);
// an empty clock restores the monotonic one.
void set_clock(Clock clock);

class PalmTranscribe : public HandPose {
 public:
  static constexpr double POSE_HOLD_THRESHOLD = 1.0;  // seconds the shape must be held
  static constexpr double GRACE_PERIOD = 0.25;        // seconds a lost shape is forgiven

  // Takes the hub's "palu_controller" (KeyError when there is none).
  explicit PalmTranscribe(Side hand, bool index_only = false, Clock clock = monotonic_seconds);

  // Reads "hand" (required: "left" or "right", the mode's default filled in)
  // and "index_only" (default false). Any other key has no effect.
  static std::shared_ptr<PalmTranscribe> from_kwargs(const Json& entry);

  // The fingers of `hand` that are where the shape wants them.
  static FingerLights finger_map(const Hand& hand, bool index_only);

  // Switches transcription on when this frame's check completed a hold.
  void action(const PersonPtr& person, View* view) override;
  // Switches off what this pose switched on once no hold runs; keeps the
  // active mark, so it is asked again on every frame whose check is false.
  void deactivate() override;
  // Dictation this pose switched on counts as held: a mode swap, the shutdown
  // and a lost hand switch it off.
  bool holds_input() const override { return transcribing_.load(); }
  void release_held() override;

  bool index_only() const { return index_only_; }
  bool transcribing() const { return transcribing_.load(); }
  const std::shared_ptr<HandPoseProgressElement>& progress_element() const { return element_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  // Ends the running hold: the ring empties.
  void reset();
  // Queues the switch-off behind the pose's actions when it switched dictation on.
  void stop_own_transcription();

  const bool index_only_;
  const Clock clock_;
  const std::shared_ptr<PaluController> controller_;
  const std::shared_ptr<HandPoseProgressElement> element_;
  // Frame loop only.
  std::optional<double> pose_start_time_;
  std::optional<double> pose_lost_time_;
  // Written by the frame loop; the action reads the start request.
  std::atomic<bool> transcribing_{false};
  std::atomic<bool> start_requested_{false};
};

}  // namespace corvane::plugins::palm_transcribe
