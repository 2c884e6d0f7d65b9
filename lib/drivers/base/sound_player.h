#pragma once
// The sound player interface: loads the engine's WAV sounds once, plays one by
// name, and holds off every further sound while one plays (its length plus
// MIN_SOUND_TIMEOUT, or a longer `wait`). The hold-off runs on the monotonic
// clock. A platform player implements play_audio_data only.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/common/clock.h"
#include "lib/drivers/base/driver.h"
#include "lib/platform/audio_output.h"

namespace corvane {

inline constexpr double MIN_SOUND_TIMEOUT = 0.5;

// Decoded samples in the file's own sample type: frames in file order, one
// value per channel in each frame, native byte order.
struct AudioData {
  // The sample types of the sound output, so a buffer goes to it as decoded.
  using SampleType = platform::SampleFormat;
  SampleType type = SampleType::Int16;
  int channels = 1;
  std::size_t frames = 0;
  std::vector<unsigned char> bytes;

  static std::size_t sample_size(SampleType type);
};

struct SoundRecord {
  std::shared_ptr<const AudioData> data;  // null when the file could not be read
  int samplerate = 0;                     // 0 when the file could not be read
  double length_seconds = 0.0;            // frames / samplerate + MIN_SOUND_TIMEOUT; 0 when unreadable
};

class SoundPlayer : public Driver {
 public:
  enum class Level { Warning, Error };
  using Log = std::function<void(Level level, const std::string& message)>;

  struct Options {
    // The sound folder; empty means "data/assets/sounds" under the working directory.
    std::filesystem::path folder;
    Clock clock;  // empty means the monotonic clock
    Log log;      // empty means the message alone, one line on standard error
  };

  // Loads the sounds. A missing folder leaves the table empty and is logged
  // as a warning ("Sound directory not found: ...") only when a sound is
  // asked for; a folder that cannot be listed throws OSError.
  SoundPlayer();
  explicit SoundPlayer(Options options);

  std::string class_name() const override { return "SoundPlayer"; }
  const OperationTable& operations() const override { return sound_player_operations(); }
  static const OperationTable& sound_player_operations();

  // Plays `sound_name` unless a hold-off runs; the hold-off then becomes the
  // larger of the sound's length_seconds and `wait`, counted from the return
  // of play_audio_data. The check, the play and the new hold-off happen under
  // one lock, so two callers never both play and play_audio_data calls never
  // overlap.
  void play_sound(const std::string& sound_name, double wait = 0.0);

  // Whether the hold-off has run out (strictly).
  bool check_delay() const;

  // Reads one WAV file; an unreadable file logs "Failed to read audio file ..."
  // and gives a record without data.
  static SoundRecord read_audio_file(const std::filesystem::path& path, const Log& log);

  const std::map<std::string, SoundRecord>& sounds() const { return sounds_; }
  double last_trigger_time() const;

 protected:
  // Reports through the player's one log.
  void log(Level level, const std::string& message) const { log_(level, message); }

  // Starts playing the buffer at `samplerate` and returns without waiting for
  // the end. Calls never overlap (play_sound serialises them), so an
  // implementation that stops and closes the previous stream here closes each
  // stream exactly once.
  virtual void play_audio_data(const AudioData& data, int samplerate) = 0;

 private:
  void load_sounds(const std::filesystem::path& folder);

  Clock clock_;
  Log log_;
  std::map<std::string, SoundRecord> sounds_;
  std::optional<std::filesystem::path> missing_folder_;  // the sound folder, when it does not exist
  mutable std::mutex mu_;  // last_trigger_time_, and one play at a time
  double last_trigger_time_ = 0.0;
};

}  // namespace corvane
