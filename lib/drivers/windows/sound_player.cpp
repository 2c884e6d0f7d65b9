/*
 * Hands decoded sound buffers to an audio output opened once in the constructor, and turns
 * playback errors into log lines. The base class is built first, with the log already filled in,
 * so the constructor body can report a missing output through it.
 */
#include "lib/drivers/windows/sound_player.h"

#include "lib/logger.h"

namespace corvane {

namespace {

void log_to_unit_logger(SoundPlayer::Level level, const std::string& message) {
  Logger& logger = get_logger("lib.drivers.windows.sound_player");
  if (level == SoundPlayer::Level::Warning) {
    logger.warning(message);
  } else {
    logger.error(message);
  }
}

// Every message of the player, loading the sounds included, goes to one log.
SoundPlayer::Options with_unit_logger(SoundPlayer::Options options) {
  if (!options.log) options.log = log_to_unit_logger;
  return options;
}

}  // namespace

WindowsSoundPlayer::WindowsSoundPlayer() : WindowsSoundPlayer(Options{}) {}

WindowsSoundPlayer::WindowsSoundPlayer(Options options, OutputFactory open_output)
    : SoundPlayer(with_unit_logger(std::move(options))) {
  std::string reason;
  output_ = open_output ? open_output(reason) : platform::open_default_audio_output(reason);
  if (!output_) log(Level::Warning, "Sound is off: " + reason + ". Sounds will not be played.");
}

void WindowsSoundPlayer::play_audio_data(const AudioData& data, int samplerate) {
  // A silent player returns without logging; the constructor has already given the reason.
  if (!output_) return;
  try {
    // The clip points at the bytes in `data` and makes no copy of its own.
    output_->play(
        platform::AudioClip{data.bytes.data(), data.frames, data.channels, data.type, samplerate});
  } catch (const std::exception& e) {
    log(Level::Error, std::string("Failed to play audio data: ") + e.what());
  }
}

}  // namespace corvane
