#pragma once
// Sound output: plays one decoded buffer at a time on the default output
// device through PortAudio, without holding up the caller.

#include <cstddef>
#include <memory>
#include <string>

namespace corvane::platform {

enum class SampleFormat { UInt8, Int16, Int32, Float32, Float64 };

// Interleaved frames in `format`, `channels` values a frame.
struct AudioClip {
  const void* samples = nullptr;
  std::size_t frames = 0;
  int channels = 1;
  SampleFormat format = SampleFormat::Int16;
  int samplerate = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Stops and closes the stream of the previous call (a sound still playing
  // is cut off), then starts playing `clip` once and returns at once; the
  // stream stops by itself after the last frame. `clip.samples` must stay
  // valid until the next call or the output's end. Float64 samples are played
  // as Float32. Throws OSError with the audio library's message.
  virtual void play(const AudioClip& clip) = 0;
};

// Opens PortAudio with its default output device. Null, with `reason` set,
// when there is no output device or the library cannot start. The audio
// library's own chatter while it probes the devices is kept off the console.
std::unique_ptr<AudioOutput> open_default_audio_output(std::string& reason);

// Initialises PortAudio (reference counted, as PortAudio's own) with the
// library's probing chatter kept off the console; returns PortAudio's error
// code. Each successful call is matched by Pa_Terminate().
int initialize_audio_library();

}  // namespace corvane::platform
