// The speech library loaded for real: what set-up installs loads, and every
// way it can be missing says which file and what to run. No speech model can
// be shipped, so recognition itself runs only through the scripted form.

#include "lib/platform/speech_recogniser.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/common/errors.h"
#include "support/temp_dir.h"

namespace corvane::platform {
namespace {

using corvane::testing::TempDir;
using corvane::testing::write_file;

// CORVANE_SOURCE_DIR must be defined as the path of the source tree. The library and the speaker
// model below are looked up inside that tree, so both have to be installed there before these
// tests run.
const std::filesystem::path SOURCE = CORVANE_SOURCE_DIR;
const std::filesystem::path LIBRARY = SOURCE / "third_party/vosk/libvosk.so";
const std::filesystem::path SPEAKER_MODEL = SOURCE / "data/ml_models/speech/vosk-model-spk-0.4";

// Turns a thrown OSError into its text. No throw gives an empty string, which then fails both
// searches of the caller, and any other exception type passes through and fails the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const OSError& e) {
    return e.what();
  }
  return "";
}

TEST(SpeechLibrary, TheInstalledLibraryAndSpeakerModelLoad) {
  // An assertion rather than an expectation: without the file the load below could not succeed,
  // and this message tells what to run.
  ASSERT_TRUE(std::filesystem::exists(LIBRARY)) << "scripts/setup.sh installs " << LIBRARY;
  EXPECT_NE(load_vosk_speaker_model(LIBRARY, SPEAKER_MODEL), nullptr);
}

TEST(SpeechLibrary, EachMissingPieceNamesItsFileAndTheRemedy) {
  TempDir dir;
  write_file(dir / "not-a-library.so", "text");
  std::filesystem::create_directories(dir / "empty");
  // The folder "notes" is not created here, so this relies on write_file making the parent folder.
  write_file(dir / "notes/README.txt", "not a model");
  struct Case {
    const char* what;
    std::function<void()> load;
    std::string names;
    std::string remedy;
  };
  // The first two rows pair a bad library with the empty model folder, yet expect the library to
  // be named, so the library has to be tried before the model. The later rows use the installed
  // library to get past that point.
  const std::vector<Case> cases = {
      {"no library", [&] { open_vosk_recogniser(dir / "libvosk.so", dir / "empty", 16000); },
       (dir / "libvosk.so").string(), SPEECH_SETUP_COMMAND},
      {"a file that is not a library", [&] { open_vosk_recogniser(dir / "not-a-library.so", dir / "empty", 16000); },
       (dir / "not-a-library.so").string(), SPEECH_SETUP_COMMAND},
      {"no speech model folder", [&] { open_vosk_recogniser(LIBRARY, dir / "english", 16000); },
       (dir / "english").string(), "README.md"},
      {"an empty folder as speech model", [&] { open_vosk_recogniser(LIBRARY, dir / "empty", 16000); },
       (dir / "empty").string(), "README.md"},
      {"a folder of other files as speech model", [&] { open_vosk_recogniser(LIBRARY, dir / "notes", 16000); },
       (dir / "notes").string(), "README.md"},
      {"no speaker model folder", [&] { load_vosk_speaker_model(LIBRARY, dir / "spk"); }, (dir / "spk").string(),
       SPEECH_SETUP_COMMAND},
      {"a folder of other files as speaker model", [&] { load_vosk_speaker_model(LIBRARY, dir / "notes"); },
       (dir / "notes").string(), SPEECH_SETUP_COMMAND},
  };
  for (const Case& c : cases) {
    const std::string message = error_of(c.load);
    // The quotes are part of the search, so a longer path that merely contains this one does not
    // match.
    EXPECT_NE(message.find("'" + c.names + "'"), std::string::npos) << c.what << ": " << message;
    EXPECT_NE(message.find(c.remedy), std::string::npos) << c.what << ": " << message;
  }
}

TEST(ScriptedRecogniser, GivesResultsByBlockNumberAndKeepsWhatItWasFed) {
  // The keys count blocks from zero: the first accept is block 0 and has no entry, so it gives
  // false and an empty partial text. The second is block 1 ("hel") and the third is block 2, the
  // final result.
  ScriptedRecogniser r({{1, {false, R"({"partial": "hel"})"}}, {2, {true, R"({"text": "hello"})"}}});
  const char a[] = {1, 2}, b[] = {3}, c[] = {4, 5};
  EXPECT_FALSE(r.accept(a, 2));
  EXPECT_EQ(r.partial_result(), R"({"partial": ""})");
  EXPECT_FALSE(r.accept(b, 1));
  EXPECT_EQ(r.partial_result(), R"({"partial": "hel"})");
  EXPECT_TRUE(r.accept(c, 2));
  EXPECT_EQ(r.result(), R"({"text": "hello"})");
  // The fed pieces of 2, 1 and 2 bytes are joined in order, while blocks() counts the three calls.
  EXPECT_EQ(r.bytes(), (std::vector<char>{1, 2, 3, 4, 5}));
  EXPECT_EQ(r.blocks(), 3u);
}

}  // namespace
}  // namespace corvane::platform
