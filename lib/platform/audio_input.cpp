/*
 * Delivers mono 16-bit audio blocks to a callback, either from the default microphone through
 * PortAudio or from a sound file read with libsndfile. Both sources follow the same order:
 * construct, open with a rate, block size and callback, start, stop, close. Microphone blocks
 * arrive on the audio library's own thread. The file source holds its samples in memory and runs
 * its own thread, which sends blocks either at the pace of the recording or when a caller's
 * function allows it. Failures in setting up or controlling a stream are thrown as OSError.
 */
#include "lib/platform/audio_input.h"

#include <portaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/common/errors.h"
#include "lib/common/thread_name.h"
#include "lib/platform/audio_output.h"

namespace corvane::platform {

// The PortAudio callback passes its status bits on by a plain cast, so these constants must have
// the library's values.
static_assert(INPUT_UNDERFLOW == paInputUnderflow && INPUT_OVERFLOW == paInputOverflow);

// Known bits become words and whatever remains is printed as one number: flags 7 gives "input
// underflow, input overflow, status 4", and 0 gives an empty string.
std::string describe_input_status(unsigned flags) {
  std::string out;
  auto add = [&](const std::string& word) { out += (out.empty() ? "" : ", ") + word; };
  if (flags & INPUT_UNDERFLOW) add("input underflow");
  if (flags & INPUT_OVERFLOW) add("input overflow");
  if (unsigned rest = flags & ~(INPUT_UNDERFLOW | INPUT_OVERFLOW)) add("status " + std::to_string(rest));
  return out;
}

namespace {

// ---------------------------------------------------------------- PortAudio

class PortAudioInput : public AudioInput {
 public:
  PortAudioInput() {
    PaError err = initialize_audio_library();
    if (err != paNoError) throw OSError(std::string("The audio library cannot start: ") + Pa_GetErrorText(err));
    device_ = Pa_GetDefaultInputDevice();
    const PaDeviceInfo* info = device_ == paNoDevice ? nullptr : Pa_GetDeviceInfo(device_);
    if (info == nullptr) {
      // A constructor that throws never reaches its destructor, so the library is released here.
      Pa_Terminate();
      throw OSError(
          "No default input device: speech needs a microphone. Connect one (or choose a default input in the "
          "system's sound settings) and start again, or use a mode without speech");
    }
    samplerate_ = info->defaultSampleRate;
    latency_ = info->defaultLowInputLatency;
  }

  ~PortAudioInput() override {
    // The stream must end before the members go, because the callback uses this object through a
    // raw pointer. Abort drops pending buffers instead of waiting for them.
    if (stream_ != nullptr) {
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
    Pa_Terminate();
  }

  double default_samplerate() const override { return samplerate_; }

  void open(int samplerate, std::size_t frames_per_block, BlockCallback callback) override {
    if (stream_ != nullptr) throw OSError("The microphone stream is already open");
    callback_ = std::move(callback);
    PaStreamParameters in{};
    in.device = device_;
    in.channelCount = 1;
    in.sampleFormat = paInt16;
    in.suggestedLatency = latency_;
    PaStream* stream = nullptr;
    check(Pa_OpenStream(&stream, &in, nullptr, samplerate, static_cast<unsigned long>(frames_per_block), paNoFlag,
                        &PortAudioInput::on_block, this),
          "open");
    // Stored only after a successful open, so a failed one leaves the stream null and start still
    // reports that it is not open.
    stream_ = stream;
  }

  void start() override { check(Pa_StartStream(require()), "start"); }
  void stop() override { check(Pa_StopStream(require()), "stop"); }
  void close() override {
    PaStream* stream = require();
    // Cleared before the check can throw, so the destructor does not close the same stream again.
    stream_ = nullptr;
    check(Pa_CloseStream(stream), "close");
  }

 private:
  static int on_block(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags status, void* user) {
    name_library_thread("microphone");  // the audio library's thread of this stream
    auto* self = static_cast<PortAudioInput*>(user);
    // A call without input data is skipped, and its status flags go with it.
    if (input != nullptr) self->callback_(input, frames, static_cast<unsigned>(status));
    return paContinue;
  }

  PaStream* require() const {
    if (stream_ == nullptr) throw OSError("The microphone stream is not open");
    return stream_;
  }

  static void check(PaError err, const char* what) {
    if (err != paNoError) {
      throw OSError(std::string("Could not ") + what + " the microphone stream: " + Pa_GetErrorText(err));
    }
  }

  PaDeviceIndex device_ = paNoDevice;
  double samplerate_ = 0;
  double latency_ = 0;
  PaStream* stream_ = nullptr;
  BlockCallback callback_;
};

// ---------------------------------------------------------------- WAV file

class WavAudioInput : public AudioInput {
 public:
  WavAudioInput(const std::filesystem::path& file, WavInputOptions options)
      : name_(file.string()), options_(std::move(options)) {
    SF_INFO info{};
    SNDFILE* f = sf_open(name_.c_str(), SFM_READ, &info);
    if (f == nullptr) throw OSError("Cannot read the sound file '" + name_ + "': " + sf_strerror(nullptr));
    if (info.channels != 1) {
      sf_close(f);
      throw OSError("The sound file '" + name_ + "' has " + std::to_string(info.channels) +
                    " channels; speech input must be mono");
    }
    samples_.resize(static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0)));
    sf_count_t got = sf_readf_short(f, samples_.data(), static_cast<sf_count_t>(samples_.size()));
    sf_close(f);
    // Trims the buffer to the frames really read, which may be fewer than the header announced.
    samples_.resize(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
    samplerate_ = info.samplerate;
  }

  ~WavAudioInput() override { halt(); }

  double default_samplerate() const override { return samplerate_; }

  void open(int samplerate, std::size_t frames_per_block, BlockCallback callback) override {
    // Nothing is resampled, so the caller must ask for exactly the file's rate.
    if (samplerate != samplerate_) {
      throw OSError("The sound file '" + name_ + "' is recorded at " + std::to_string(samplerate_) + " Hz, not " +
                    std::to_string(samplerate) + " Hz");
    }
    // With zero frames the read position would never advance and every block would be due at once.
    if (frames_per_block == 0) throw OSError("A block of the sound file '" + name_ + "' needs at least one frame");
    if (open_) throw OSError("The sound file stream '" + name_ + "' is already open");
    frames_ = frames_per_block;
    callback_ = std::move(callback);
    open_ = true;
  }

  void start() override {
    if (!open_) throw OSError("The sound file stream '" + name_ + "' is not open");
    // A second start while running does nothing. After a stop the thread has been joined, so a new
    // one resumes at the saved position.
    if (thread_.joinable()) return;
    {
      std::lock_guard lock(mu_);
      stopping_ = false;
    }
    thread_ = std::thread([this] {
      name_this_thread("sound file");
      deliver();
    });
  }

  void stop() override {
    if (!open_) throw OSError("The sound file stream '" + name_ + "' is not open");
    halt();
  }

  void close() override {
    // The thread must have ended before the callback it calls is cleared.
    halt();
    open_ = false;
    callback_ = nullptr;
  }

 private:
  // Joins the delivering thread, so it must run on a different one, not inside the callback.
  // Calling it again, or before any start, is harmless.
  void halt() {
    {
      std::lock_guard lock(mu_);
      // Set under the lock so that a waiter cannot miss the change between testing the flag and
      // going to sleep.
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Waits until `n` may go out; false when the stream stops first.
  bool wait_for_turn(std::size_t n, std::size_t nth_of_start, std::chrono::steady_clock::time_point started) {
    std::unique_lock lock(mu_);
    if (!options_.ready) {
      // Due times count from the start, so delays do not add up: with 1600 frames at 16000 Hz,
      // block 3 is due 0.3 s after it.
      const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(nth_of_start * frames_) /
                                                                   static_cast<double>(samplerate_)));
      return !cv_.wait_until(lock, due, [&] { return stopping_; });
    }
    while (!stopping_) {
      // The caller's function runs unlocked, so a slow answer does not keep halt from setting the
      // flag. It is asked again about every millisecond until it agrees or the stream stops.
      lock.unlock();
      const bool go = options_.ready(n);
      lock.lock();
      if (go) return !stopping_;
      cv_.wait_for(lock, std::chrono::milliseconds(1), [&] { return stopping_; });
    }
    return false;
  }

  void deliver() {
    std::vector<std::int16_t> block(frames_);
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t nth = 0;; ++nth) {
      if (position_ >= samples_.size() && !options_.silence_after_end) {
        // At the end of the file the thread sends nothing more and sleeps until it is stopped.
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopping_; });
        return;
      }
      if (!wait_for_turn(delivered_, nth, started)) return;
      const std::size_t left = position_ < samples_.size() ? samples_.size() - position_ : 0;
      const std::size_t n = std::min(left, frames_);
      std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(position_), n, block.begin());
      // Pads a short block with silence: 1000 samples in blocks of 400 end with 200 samples and
      // 200 zeros. Past the end the whole block is zeros.
      std::fill(block.begin() + static_cast<std::ptrdiff_t>(n), block.end(), std::int16_t{0});
      position_ += n;
      ++delivered_;
      callback_(block.data(), frames_, 0);
    }
  }

  std::string name_;
  WavInputOptions options_;
  std::vector<std::int16_t> samples_;
  int samplerate_ = 0;
  std::size_t frames_ = 0;
  BlockCallback callback_;
  bool open_ = false;

  // Used by the delivering thread only while it runs.
  std::size_t position_ = 0;
  // Blocks sent over the object's whole life, which the pacing function receives. Unlike the block
  // number used for timing, it does not restart with each start.
  std::size_t delivered_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioInput> open_default_audio_input() { return std::make_unique<PortAudioInput>(); }

std::unique_ptr<AudioInput> open_wav_audio_input(const std::filesystem::path& file, WavInputOptions options) {
  return std::make_unique<WavAudioInput>(file, std::move(options));
}

}  // namespace corvane::platform
