#pragma once
// Sound input: a stream of blocks of signed 16-bit little-endian mono
// samples, handed to a callback on the source's own thread.
//
// Forms:
//   - the default input device through PortAudio (a microphone);
//   - a WAV file through libsndfile, delivered in the same blocks through the
//     same callback, paced like a microphone or by the caller (tests, replays).
//
// A stream is opened, started, stopped and closed, and may be opened again
// after it was closed. The callback never runs after stop() has returned.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace corvane::platform {

// Status flags of one input block, as the audio library gives them.
inline constexpr unsigned INPUT_UNDERFLOW = 1;
inline constexpr unsigned INPUT_OVERFLOW = 2;

// The flags as words ("input overflow"); unknown bits as their number.
std::string describe_input_status(unsigned flags);

class AudioInput {
 public:
  // One block: `frames` samples (2 bytes each) and its status flags.
  using BlockCallback = std::function<void(const void* samples, std::size_t frames, unsigned status)>;

  virtual ~AudioInput() = default;

  // The source's own rate in samples per second.
  virtual double default_samplerate() const = 0;
  // Opens a stream of `samplerate` that hands `callback` blocks of
  // `frames_per_block` frames once started. OSError with the reason.
  virtual void open(int samplerate, std::size_t frames_per_block, BlockCallback callback) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void close() = 0;
};

// The default input device through PortAudio; the library stays initialised
// for the object's life. OSError when the library cannot start or there is no
// default input device, saying so.
std::unique_ptr<AudioInput> open_default_audio_input();

struct WavInputOptions {
  // Whether block `n` (counted from 0 over the stream's whole life) may be
  // delivered now; asked about once a millisecond until it may or the stream
  // stops. None: the pace of a microphone (block n of a start is due n block
  // periods after that start).
  std::function<bool(std::size_t n)> ready;
  // After the file's last block (padded with silence): silent blocks, as a
  // microphone in a quiet room gives, or nothing more, as a stalled one.
  bool silence_after_end = true;
};

// A mono WAV file (any sample format libsndfile reads) as an input stream at
// the file's rate. OSError naming the file when it cannot be read or is not
// mono; open() refuses another rate.
std::unique_ptr<AudioInput> open_wav_audio_input(const std::filesystem::path& file, WavInputOptions options = {});

}  // namespace corvane::platform
