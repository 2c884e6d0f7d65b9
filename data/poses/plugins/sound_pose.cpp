/*
 * Requests a sound on an index pinch of one hand: from_kwargs checks the entry and the sound
 * player before it builds the pose, then test looks for the pinch and action passes the sound's
 * name to the player.
 */
#include "data/poses/plugins/sound_pose.h"

#include "data/poses/plugins/hand_common.h"
#include "lib/common/errors.h"
#include "lib/drivers/hub.h"

namespace corvane::plugins::sound_pose {

SoundPose::SoundPose(std::string sound_name, Side hand) : sound_name_(std::move(sound_name)), hand_(hand) {}

std::shared_ptr<SoundPose> SoundPose::from_kwargs(const Json& entry) {
  std::optional<std::string> sound = EntryReader(entry, "sound pose").text("sound_name");
  if (!sound) throw PoseEmptyError("No sound name provided for sound pose.");
  const Side hand = HandPose::require_hand(entry);
  find_driver("sound_player");  // refuses the mode where the system has no sound player
  return std::make_shared<SoundPose>(std::move(*sound), hand);
}

bool SoundPose::test(const PersonPtr& person) {
  // A null hand means it was not found and counts as no pinch.
  const Hand* hand = hand_common::found_hand(*person, hand_);
  return hand != nullptr && hand->index_pinched();
}

void SoundPose::action(const PersonPtr&, View*) { sound_player().play_sound(sound_name_); }

}  // namespace corvane::plugins::sound_pose
