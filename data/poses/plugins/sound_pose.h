#pragma once
// Sound pose: an index pinch of the watched hand plays the entry's sound on
// every frame of the pinch; the sound player plays only once the previous
// sound has run out, so a held pinch repeats it back to back. The entry needs
// "hand" and "sound_name" (a sound file of data/assets/sounds without
// ".wav"); the mode does not load where the system has no sound player.

#include <memory>
#include <string>

#include "lib/gestures/base/pose.h"
#include "lib/modules/side.h"

namespace corvane::plugins::sound_pose {

class SoundPose : public Pose {
 public:
  SoundPose(std::string sound_name, Side hand);

  // Reads "sound_name" and "hand". PoseEmptyError "No sound name provided for
  // sound pose." without a sound.
  static std::shared_ptr<SoundPose> from_kwargs(const Json& entry);

  const std::string& sound_name() const { return sound_name_; }
  Side hand() const { return hand_; }

  // A play request for the sound.
  void action(const PersonPtr& person, View* view) override;

 protected:
  bool test(const PersonPtr& person) override;

 private:
  const std::string sound_name_;
  const Side hand_;
};

}  // namespace corvane::plugins::sound_pose
