// Sound input: the WAV source refuses what speech cannot use, naming the
// file; the real audio library here has no microphone and says so.

#include "lib/platform/audio_input.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include "lib/common/errors.h"
#include "support/temp_dir.h"
#include "support/wav.h"

namespace corvane::platform {
namespace {

using namespace corvane::testing;

// Checks what a caller learns when sound input cannot be used. Opening the default device and
// opening a WAV source both report failure through OSError, so the tests look for telling parts of
// its text; a machine that does have a microphone skips the first test. The last test turns status
// bits into words.
TEST(AudioInput, TheDefaultDeviceIsMissingHereAndTheErrorSaysSo) {
  try {
    auto input = open_default_audio_input();
    GTEST_SKIP() << "this machine has a microphone (" << input->default_samplerate() << " Hz)";
  } catch (const OSError& e) {
    EXPECT_NE(std::string(e.what()).find("No default input device"), std::string::npos) << e.what();
  }
}

TEST(AudioInput, AWavSourceRefusesWhatSpeechCannotUseNamingTheFile) {
  TempDir dir;
  write_wav(dir / "stereo.wav", 16000, 100, 2);
  write_wav(dir / "mono.wav", 16000, 100, 1);
  write_file(dir / "text.wav", "not a sound");
  struct Case {
    const char* file;
    int open_rate;  // 0: construction fails
    const char* says;
  };
  for (const Case& c : {Case{"missing.wav", 0, "Cannot read"}, Case{"text.wav", 0, "Cannot read"},
                        Case{"stereo.wav", 0, "2 channels"}, Case{"mono.wav", 44100, "16000 Hz, not 44100 Hz"}}) {
    const std::string file = (dir / c.file).string();
    try {
      auto input = open_wav_audio_input(file);
      // A rate of 0 marks a file that must fail in the call above. Only mono.wav may get this far;
      // its refusal then has to come from open(), because 44100 differs from the file's 16000.
      ASSERT_NE(c.open_rate, 0) << c.file;
      input->open(c.open_rate, 8000, [](const void*, std::size_t, unsigned) {});
      ADD_FAILURE() << c.file << " opened";
    } catch (const OSError& e) {
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(AudioInput, BlockStatusFlagsAreDescribedInWords) {
  EXPECT_EQ(describe_input_status(0), "");
  EXPECT_EQ(describe_input_status(INPUT_OVERFLOW), "input overflow");
  // The bit 8 matches neither named flag, so it is kept as a number after the words.
  EXPECT_EQ(describe_input_status(INPUT_UNDERFLOW | INPUT_OVERFLOW | 8), "input underflow, input overflow, status 8");
}

}  // namespace
}  // namespace corvane::platform
