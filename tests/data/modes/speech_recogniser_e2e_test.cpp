// The shipped dictation mode end to end through the real speech module and
// recogniser (see support/dictation_run.h), typing into a recording input
// backend: a command fires once although its phrase stays current for many
// frames; after "start dictation" the next utterance is typed corrected and
// capitalised with a line break; the microphone then stalls and shutdown
// still ends.

#include <gtest/gtest.h>

#include "lib/platform/input_recorder.h"
#include "support/dictation_run.h"

namespace corvane {
namespace {

using namespace corvane::testing;

TEST(SpeechRecogniserEndToEnd, ACommandFiresOnceAndDictationIsTypedThenAStalledMicrophoneStillShutsDown) {
  auto recorder = std::make_shared<platform::InputRecorder>();
  auto enter_presses = [recorder] {
    int n = 0;
    for (const auto& input : recorder->inputs())
      if (input.type == platform::INPUT_KEYBOARD && input.ki.vk == platform::vk::RETURN &&
          !(input.ki.flags & platform::KEYEVENTF_KEYUP))
        ++n;
    return n;
  };
  DictationRun dictation([recorder] { return std::make_shared<WindowsKeyboard>(recorder); },
                         [&] { return enter_presses() > 0; });
  std::atomic<int> enters_before_dictation{-1};
  dictation.before_dictation = [&] { enters_before_dictation.store(enter_presses()); };
  dictation.go();

  ASSERT_TRUE(dictation.speech) << "the mode loads the speech module";
  EXPECT_EQ(dictation.model_seen, dictation.run.dir() / "data/ml_models/speech/english");
  EXPECT_EQ(dictation.samplerate_seen, 22050) << "the rate of the audio source";
  EXPECT_EQ(dictation.recogniser->blocks(), DictationRun::FILE_BLOCKS) << "every block of the file, then nothing";
  EXPECT_EQ(enters_before_dictation.load(), 1) << "the command fired once";
  EXPECT_EQ(recorder->typed_text(), "\nHello world\n");
  EXPECT_TRUE(palu_controller().transcription_enabled());
  EXPECT_FALSE(dictation.speech->palu().is_running()) << "closed with the engine";
  EXPECT_TRUE(recorder->keys_down().empty());
}

}  // namespace
}  // namespace corvane
