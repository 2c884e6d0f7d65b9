/*
 * Plays one clip at a time by letting PortAudio pull bytes out of memory that the output object
 * points to. play() closes the previous stream, fills in a Playback record and starts a new
 * stream; from then on play_callback advances through that record on PortAudio's thread until the
 * clip is used up. The record and any converted samples are members, so they must not change while
 * a stream is open. An output object holds one successful Pa_Initialize, which its destructor
 * gives back.
 */
#include "lib/platform/audio_output.h"

#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/common/errors.h"
#include "lib/common/thread_name.h"

namespace corvane::platform {

namespace {

// While set, the ALSA and JACK libraries under PortAudio print nothing: they
// report every absent card and server on standard error while PortAudio
// probes, dozens of lines that would bury the one message that matters.
std::atomic<bool> g_quiet{false};

void alsa_message(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  if (g_quiet.load()) return;
  std::fprintf(stderr, "ALSA lib %s:%d:(%s) ", file, line, function);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  if (err != 0) std::fprintf(stderr, " (error %d)", err);
  std::fputc('\n', stderr);
}

void jack_message(const char* message) {
  if (!g_quiet.load()) std::fprintf(stderr, "%s\n", message);
}

// The two libraries come in with PortAudio; their message hooks are looked up
// at run time so that neither is needed to build.
void install_message_hooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using AlsaSetter = int (*)(AlsaHandler);
    using JackSetter = void (*)(void (*)(const char*));
    // dlsym returns null when no loaded library has the symbol, and that hook is then skipped.
    if (auto set = reinterpret_cast<AlsaSetter>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
      set(alsa_message);
    if (auto set = reinterpret_cast<JackSetter>(dlsym(RTLD_DEFAULT, "jack_set_error_function")))
      set(jack_message);
    if (auto set = reinterpret_cast<JackSetter>(dlsym(RTLD_DEFAULT, "jack_set_info_function")))
      set(jack_message);
  });
}

// Must agree with sample_bytes(), because the callback steps through memory by those sizes.
// Float64 maps to paFloat32 since play() converts such samples first.
PaSampleFormat pa_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::UInt8: return paUInt8;
    case SampleFormat::Int16: return paInt16;
    case SampleFormat::Int32: return paInt32;
    case SampleFormat::Float32:
    case SampleFormat::Float64: return paFloat32;
  }
  return paInt16;
}

std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::UInt8: return 1;
    case SampleFormat::Int16: return 2;
    case SampleFormat::Int32:
    case SampleFormat::Float32:
    case SampleFormat::Float64: return 4;  // Float64 is played as Float32
  }
  return 2;
}

// What the stream callback reads: the buffer and how far it got.
struct Playback {
  const unsigned char* bytes = nullptr;
  std::size_t frames = 0;
  std::size_t frame_bytes = 0;
  std::size_t position = 0;
  unsigned char silence = 0;  // 128 for unsigned 8-bit samples
};

int play_callback(const void*, void* output, unsigned long frame_count, const PaStreamCallbackTimeInfo*,
                  PaStreamCallbackFlags, void* user) {
  name_library_thread("sound");  // the audio library's thread of this stream
  auto* p = static_cast<Playback*>(user);
  // For a clip of 1000 frames asked for 256 at a time, position goes 256, 512, 768; the fourth
  // call copies the last 232 frames, fills the other 24 with silence and returns paComplete.
  std::size_t n = std::min<std::size_t>(frame_count, p->frames - p->position);
  auto* out = static_cast<unsigned char*>(output);
  std::memcpy(out, p->bytes + p->position * p->frame_bytes, n * p->frame_bytes);
  p->position += n;
  if (n < frame_count) std::memset(out + n * p->frame_bytes, p->silence, (frame_count - n) * p->frame_bytes);
  return p->position >= p->frames ? paComplete : paContinue;
}

class PortAudioOutput : public AudioOutput {
 public:
  PortAudioOutput() = default;
  ~PortAudioOutput() override {
    // The stream has to be closed while the library is still initialised.
    close_stream();
    Pa_Terminate();
  }

  void play(const AudioClip& clip) override {
    // The old stream must be gone before the members below are reset, because its callback reads
    // them from another thread.
    close_stream();
    playback_ = Playback{};
    converted_.clear();
    const void* samples = clip.samples;
    // PortAudio has no 64-bit float format. The converted copy lives in a member because the
    // callback still reads it after play() has returned.
    if (clip.format == SampleFormat::Float64) {
      std::size_t n = clip.frames * static_cast<std::size_t>(clip.channels);
      converted_.resize(n);
      const double* in = static_cast<const double*>(clip.samples);
      for (std::size_t i = 0; i < n; ++i) converted_[i] = static_cast<float>(in[i]);
      samples = converted_.data();
    }
    playback_.bytes = static_cast<const unsigned char*>(samples);
    playback_.frames = clip.frames;
    // Stereo Int16 gives 2 * 2 = 4 bytes a frame, so position 100 is byte 400.
    playback_.frame_bytes = sample_bytes(clip.format) * static_cast<std::size_t>(std::max(clip.channels, 1));
    playback_.silence = clip.format == SampleFormat::UInt8 ? 128 : 0;

    PaStream* stream = nullptr;
    PaError err = Pa_OpenDefaultStream(&stream, 0, clip.channels, pa_format(clip.format), clip.samplerate,
                                       paFramesPerBufferUnspecified, play_callback, &playback_);
    if (err != paNoError) throw OSError(Pa_GetErrorText(err));
    err = Pa_StartStream(stream);
    if (err != paNoError) {
      // stream_ is not set yet, so close_stream() would not find this stream; it is closed here
      // before the throw.
      Pa_CloseStream(stream);
      throw OSError(Pa_GetErrorText(err));
    }
    stream_ = stream;
  }

 private:
  void close_stream() {
    if (stream_ == nullptr) return;
    // Aborting drops the buffers still queued, where Pa_StopStream would wait for them to play.
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
    stream_ = nullptr;
  }

  PaStream* stream_ = nullptr;
  Playback playback_;
  std::vector<float> converted_;
};

}  // namespace

int initialize_audio_library() {
  install_message_hooks();
  // The hooks are in place by now, so they see this flag. It covers only Pa_Initialize; messages
  // after it are printed again.
  g_quiet.store(true);
  PaError err = Pa_Initialize();
  g_quiet.store(false);
  return err;
}

std::unique_ptr<AudioOutput> open_default_audio_output(std::string& reason) {
  PaError err = initialize_audio_library();
  if (err != paNoError) {
    reason = std::string("the audio library cannot start: ") + Pa_GetErrorText(err);
    return nullptr;
  }
  if (Pa_GetDefaultOutputDevice() == paNoDevice) {
    // Balances the successful initialisation above, as no output object will exist to do it.
    Pa_Terminate();
    reason = "no audio output device";
    return nullptr;
  }
  return std::make_unique<PortAudioOutput>();
}

}  // namespace corvane::platform
