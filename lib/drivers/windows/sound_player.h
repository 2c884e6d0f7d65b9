#pragma once
// The desktop sound player: plays the loaded sounds on the default output
// device through PortAudio, one at a time (a new sound cuts off the last),
// without waiting for the end.
//
// With no output device the player says so once, when it is made, and every
// later sound does nothing: sounds are feedback, and the engine must go on
// without them.

#include <functional>
#include <memory>
#include <string>

#include "lib/drivers/base/sound_player.h"
#include "lib/platform/audio_output.h"

namespace corvane {

class WindowsSoundPlayer : public SoundPlayer {
 public:
  // Opens the output: a null result leaves the player silent, with `reason`
  // telling why.
  using OutputFactory = std::function<std::unique_ptr<platform::AudioOutput>(std::string& reason)>;

  // The default output device, and the sounds of "data/assets/sounds".
  WindowsSoundPlayer();
  // `options` as for SoundPlayer, but an empty log means this unit's logger;
  // `open_output` empty means the default device.
  explicit WindowsSoundPlayer(Options options, OutputFactory open_output = {});
  std::string class_name() const override { return "WindowsSoundPlayer"; }

  bool has_output() const { return output_ != nullptr; }

 protected:
  // Starts the buffer on the output and returns at once. A failure to start
  // is logged as "Failed to play audio data: ..." and not raised.
  void play_audio_data(const AudioData& data, int samplerate) override;

 private:
  std::unique_ptr<platform::AudioOutput> output_;
};

}  // namespace corvane
