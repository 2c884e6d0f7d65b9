/*
 * Decodes the .wav files of one folder into memory when the player is built, then plays them by
 * name behind one shared hold-off. The constructor settles the clock and log first, because
 * load_sounds reports unreadable files through that log. Nothing here changes the sound table
 * after loading, so play_sound looks names up without the lock; mu_ guards only the hold-off time
 * and the play itself. The operation reads its arguments first and returns a closure that plays
 * when it is run.
 */
#include "lib/drivers/base/sound_player.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <system_error>

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/drivers/base/args.h"

namespace corvane {

namespace fs = std::filesystem;

std::size_t AudioData::sample_size(SampleType type) {
  switch (type) {
    case SampleType::UInt8: return 1;
    case SampleType::Int16: return 2;
    case SampleType::Int32: return 4;
    case SampleType::Float32: return 4;
    case SampleType::Float64: return 8;
  }
  return 0;
}

namespace {

void log_to_stderr(SoundPlayer::Level, const std::string& message) { std::cerr << message << std::endl; }

// Closes the file however decoding ends.
struct SndFile {
  SNDFILE* handle = nullptr;
  ~SndFile() {
    if (handle != nullptr) sf_close(handle);
  }
};

std::shared_ptr<const AudioData> decode(const fs::path& path, int& samplerate) {
  SF_INFO info;
  // libsndfile expects the format field to be zero when a file is opened for reading.
  std::memset(&info, 0, sizeof info);
  SndFile file;
  file.handle = sf_open(path.c_str(), SFM_READ, &info);
  if (file.handle == nullptr) throw OSError(sf_strerror(nullptr));
  int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) {
    throw ValueError("File format not understood: not a WAV file");
  }
  // Both values are divisors later: the rate in read_audio_file, the channel count in the 8-bit
  // read below.
  if (info.samplerate <= 0) throw ZeroDivisionError("the file declares a sample rate of " + std::to_string(info.samplerate));
  if (info.channels <= 0) throw ValueError("the file declares no channels");

  auto data = std::make_shared<AudioData>();
  data->channels = info.channels;
  using T = AudioData::SampleType;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8: data->type = T::UInt8; break;
    case SF_FORMAT_PCM_16: data->type = T::Int16; break;
    case SF_FORMAT_PCM_24:  // widened to 32 bits, left-justified
    case SF_FORMAT_PCM_32: data->type = T::Int32; break;
    case SF_FORMAT_FLOAT: data->type = T::Float32; break;
    case SF_FORMAT_DOUBLE: data->type = T::Float64; break;
    default: throw ValueError("unsupported WAV sample format");
  }
  const sf_count_t frames = info.frames;
  const std::size_t samples = static_cast<std::size_t>(frames) * static_cast<std::size_t>(info.channels);
  // 100 stereo Int16 frames are 200 samples and take 400 bytes.
  data->bytes.resize(samples * AudioData::sample_size(data->type));
  void* out = data->bytes.data();
  sf_count_t got = 0;
  switch (data->type) {
    // The raw read keeps the unsigned bytes as stored. It counts bytes, one per sample here, so
    // dividing by the channels gives frames: 200 stereo bytes are 100 frames.
    case T::UInt8: got = sf_read_raw(file.handle, out, static_cast<sf_count_t>(samples)) / info.channels; break;
    case T::Int16: got = sf_readf_short(file.handle, static_cast<short*>(out), frames); break;
    case T::Int32: got = sf_readf_int(file.handle, static_cast<int*>(out), frames); break;
    case T::Float32: got = sf_readf_float(file.handle, static_cast<float*>(out), frames); break;
    case T::Float64: got = sf_readf_double(file.handle, static_cast<double*>(out), frames); break;
  }
  if (got != frames) throw OSError(std::string("incomplete sample data: ") + sf_strerror(file.handle));
  data->frames = static_cast<std::size_t>(frames);
  samplerate = info.samplerate;
  return data;
}

// The length test comes first because size() - 4 would wrap around on a shorter name. A file
// called just ".wav" passes and is stored under the empty name.
bool ends_with_wav(const std::string& name) {
  if (name.size() < 4) return false;
  return ascii_lower(name.substr(name.size() - 4)) == ".wav";
}

}  // namespace

SoundPlayer::SoundPlayer() : SoundPlayer(Options{}) {}

SoundPlayer::SoundPlayer(Options options)
    : clock_(options.clock ? std::move(options.clock) : Clock(monotonic_seconds)),
      log_(options.log ? std::move(options.log) : Log(log_to_stderr)) {
  fs::path folder = options.folder.empty() ? fs::current_path() / "data" / "assets" / "sounds" : options.folder;
  load_sounds(folder);
}

void SoundPlayer::load_sounds(const fs::path& folder) {
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined counts as missing
  // too.
  if (!fs::is_directory(folder, ec)) {
    // No mode of the shipped set plays a sound, so a missing folder is said
    // when a sound is asked for, not at every start.
    missing_folder_ = folder;
    return;
  }
  std::vector<fs::path> entries;
  try {
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  } catch (const fs::filesystem_error& e) {
    throw OSError(e.what());
  }
  // A fixed order, so that "a.wav" and "a.WAV" resolve the same way every run.
  std::sort(entries.begin(), entries.end());
  for (const fs::path& path : entries) {
    std::string name = path.filename().string();
    if (!ends_with_wav(name)) continue;
    // A later entry replaces an earlier one of the same stem: "a.WAV" sorts before "a.wav", so the
    // lower-case file wins, even if it could not be read.
    sounds_[name.substr(0, name.size() - 4)] = read_audio_file(path, log_);
  }
}

SoundRecord SoundPlayer::read_audio_file(const fs::path& path, const Log& log) {
  // Failures end here, so one bad file costs only its own sound and loading goes on. The catch
  // returns a fresh record, never a half-filled one.
  try {
    SoundRecord record;
    record.data = decode(path, record.samplerate);
    double length = static_cast<double>(record.data->frames) / static_cast<double>(record.samplerate);
    record.length_seconds = length + MIN_SOUND_TIMEOUT;
    return record;
  } catch (const std::exception& e) {
    if (log) log(Level::Error, "Failed to read audio file '" + path.string() + "': " + e.what());
    return SoundRecord{};
  }
}

bool SoundPlayer::check_delay() const {
  std::lock_guard lock(mu_);
  return clock_() - last_trigger_time_ > 0;
}

double SoundPlayer::last_trigger_time() const {
  std::lock_guard lock(mu_);
  return last_trigger_time_;
}

void SoundPlayer::play_sound(const std::string& sound_name, double wait) {
  auto it = sounds_.find(sound_name);
  if (it == sounds_.end()) {
    if (missing_folder_) {
      log_(Level::Warning, "Sound directory not found: " + missing_folder_->string() + " (the sound '" + sound_name +
                               "' cannot play)");
    } else {
      log_(Level::Warning, "Unknown sound name: " + sound_name);
    }
    return;
  }
  const SoundRecord& record = it->second;
  if (!record.data) {
    log_(Level::Error, "Sound data for '" + sound_name + "' is not available.");
    return;
  }
  // The margin is already inside length_seconds and `wait` is not added to it: a 2 s sound holds
  // off 2.5 s with a wait of 1, and 5 s with a wait of 5.
  double hold_off = std::max(record.length_seconds, wait);
  // Check, play and the new hold-off as one step: two workers passing the
  // check together would otherwise both play.
  std::lock_guard lock(mu_);
  if (!(clock_() - last_trigger_time_ > 0)) return;
  play_audio_data(*record.data, record.samplerate);
  // Holds the end of the hold-off, not the moment of the trigger: 2.5 s from clock 100 stores
  // 102.5. If play_audio_data throws, this line is skipped and the next sound is not held off.
  last_trigger_time_ = clock_() + hold_off;
}

const OperationTable& SoundPlayer::sound_player_operations() {
  static const OperationTable table = [] {
    OperationTable t = Driver::base_operations();
    t.def("play_sound", [](Driver& self, const Json& args) {
      ArgReader a(self, "play_sound", args);
      std::string name = a.text("sound_name");
      double wait = a.number("wait", 0.0, WAIT_SECONDS);
      a.done();
      // Name and wait are copied into the closure but the driver is held by reference, so it must
      // outlive the closure.
      return [=, &self] {
        static_cast<SoundPlayer&>(self).play_sound(name, wait);
        return Json();
      };
    });
    return t;
  }();
  return table;
}

}  // namespace corvane
