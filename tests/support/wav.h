#pragma once
// Writes a small WAV file for sound tests: `frames` frames of `channels`
// channels at `samplerate`, in 16-bit PCM (a ramp 0..99) or, with
// SF_FORMAT_DOUBLE, 64-bit floats (silence).

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <vector>

namespace corvane::testing {

inline void write_wav(const std::filesystem::path& path, int samplerate, int frames, int channels = 1,
                      int subformat = SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.samplerate = samplerate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | subformat;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const size_t n = static_cast<size_t>(frames) * channels;
  if (subformat == SF_FORMAT_DOUBLE) {
    std::vector<double> samples(n, 0.0);
    sf_writef_double(f, samples.data(), frames);
  } else {
    std::vector<short> samples(n);
    for (size_t i = 0; i < n; ++i) samples[i] = static_cast<short>(i % 100);
    sf_writef_short(f, samples.data(), frames);
  }
  sf_close(f);
}

}  // namespace corvane::testing
