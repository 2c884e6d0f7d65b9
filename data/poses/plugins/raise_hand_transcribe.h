#pragma once
// Raised-hand dictation: an arm raised with the forearm upright (the wrist
// above the elbow and less than 70 pixels to either side of it), the wrist
// above the nose and, with "facing_camera", the eyes on either side of the
// nose switch transcription on; five checks in a row without it switch it off.
//
// Body points are in view pixels, mirrored: the hand "right" reads the points
// named "left_wrist" and "left_elbow". A check without the nose counts as not
// raised. The pose asks for the speech recogniser itself, so dictation it
// switches on is really typed. As in open-palm dictation, the frame decides
// and the action only switches on what its check decided; the switch-off
// waits behind it.

#include <atomic>
#include <memory>
#include <string>

#include "lib/common/json.h"
#include "lib/gestures/base/pose.h"
#include "lib/modules/side.h"

namespace corvane {
class PaluController;
}

namespace corvane::plugins::raise_hand_transcribe {

class RaiseHandTranscribe : public Pose {
 public:
  static constexpr double WRIST_ELBOW_X_THRESHOLD = 70;  // pixels, exclusive
  static constexpr int BUFFER_SIZE = 5;                  // checks without a raised hand that switch off

  // Takes the hub's "palu_controller" (KeyError when there is none). `args`
  // carries the entry's bound action, which this pose never runs itself.
  RaiseHandTranscribe(Side hand, bool facing_camera = true, PoseArgs args = {});

  // Reads "hand" (required: "left" or "right", the mode's default filled in),
  // "facing_camera" (default true) and "action".
  static std::shared_ptr<RaiseHandTranscribe> from_kwargs(const Json& entry);

  // True without the facing test; else the first eye strictly left of the
  // nose and the second strictly right of it (false when one is missing).
  bool is_facing_camera(const Person& person) const;

  // Switches transcription on when this frame's check decided so.
  void action(const PersonPtr& person, View* view) override;
  // Dictation this pose switched on counts as held: a mode swap, the shutdown
  // and a person lost for the grace switch it off.
  bool holds_input() const override { return transcribing_.load() || Pose::holds_input(); }
  void release_held() override;

  bool transcribing() const { return transcribing_.load(); }
  int misses() const { return misses_; }
  const std::string& wrist_landmark() const { return wrist_; }
  const std::string& elbow_landmark() const { return elbow_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  bool raised(const Person& person) const;
  // Queues the switch-off behind the pose's actions when it switched dictation on.
  void stop_ongoing_transcription();

  const std::string wrist_;
  const std::string elbow_;
  const std::string first_eye_;
  const std::string second_eye_;
  const bool facing_camera_;
  const std::shared_ptr<PaluController> controller_;
  int misses_ = 0;  // checks in a row without a raised hand, up to BUFFER_SIZE; frame loop only
  std::atomic<bool> transcribing_{false};
  std::atomic<bool> start_requested_{false};
};

}  // namespace corvane::plugins::raise_hand_transcribe
