// The shipped dictation mode end to end, headless: the real engine loop with
// the real speech controller, sub-modes, view (offscreen window) and keyboard
// driver on a recording input backend; a scripted speech module hears one
// phrase, then silence until the phrase has taken effect.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "lib/drivers/windows/keyboard.h"
#include "lib/drivers/windows/system.h"
#include "lib/platform/input_recorder.h"
#include "support/engine_run.h"
#include "support/nose_tracking_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// What the user sees and what was typed after a phrase.
struct Seen {
  bool transcribing = false;
  bool transcription_line = false;  // drawn in red at (5, 470)
  bool submodes_line = false;       // drawn in blue at (5, 450)
  std::string submodes_text;
  int enter_presses = 0;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{transcribing " << s.transcribing << ", transcription line " << s.transcription_line
             << ", sub-modes line " << s.submodes_line << " '" << s.submodes_text << "', enter x" << s.enter_presses
             << "}";
}

// Whether the frame has pixels of `bgr` in the band of a status line.
bool drawn(const cv::Mat& frame, int baseline, cv::Vec3b bgr) {
  if (frame.empty()) return false;
  const cv::Mat band = frame(cv::Rect(0, baseline - 12, 300, 14));
  for (int y = 0; y < band.rows; ++y)
    for (int x = 0; x < band.cols; ++x) {
      const cv::Vec3b p = band.at<cv::Vec3b>(y, x);
      if (std::abs(p[0] - bgr[0]) < 60 && std::abs(p[1] - bgr[1]) < 60 && std::abs(p[2] - bgr[2]) < 60 &&
          (p[0] > 150 || p[2] > 150))
        return true;
    }
  return false;
}

// Says each phrase of the script for one frame, then reports silence until
// what is seen matches the phrase's expectation (or 10 s have passed), notes
// what was seen, and ends the engine after the last phrase.
class ScriptedSpeech : public Module {
 public:
  struct Line {
    std::string phrase;
    Seen expected;
  };
  ScriptedSpeech(std::vector<Line> script, std::function<Seen()> look)
      : script_(std::move(script)), look_(std::move(look)) {}

  std::vector<PersonPtr> process(const cv::Mat&) override {
    auto person = std::make_shared<Person>();
    if (next_ < script_.size() && !waiting_) {
      person->set_speech(script_[next_].phrase);
      waiting_ = true;
      deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      return {person};
    }
    if (next_ < script_.size()) {
      Seen now = look_();
      if (now == script_[next_].expected || std::chrono::steady_clock::now() > deadline_) {
        seen.push_back(now);
        ++next_;
        waiting_ = false;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else if (!ended_) {
      ended_ = true;
      system_driver().exit();
    }
    return {person};
  }
  void close() override {}

  std::vector<Seen> seen;

 private:
  std::vector<Line> script_;
  std::function<Seen()> look_;
  size_t next_ = 0;
  bool waiting_ = false;
  bool ended_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

TEST(SpeechDictation, PhrasesSwitchTranscriptionAndSubmodesAndTheStatusLinesFollow) {
  EngineRun run(read_json_file(source_dir() / "data/modes/speech_dictation.json"),
                parse_json(R"({"speech": {"enabled": true}})"));
  auto recorder = std::make_shared<platform::InputRecorder>();
  run.classes.display = [] { return std::make_shared<Display>(1920, 1080); };
  run.classes.keyboard = [recorder] { return std::make_shared<WindowsKeyboard>(recorder); };
  run.classes.mouse = [] { return std::make_shared<GameMouse>(); };
  run.classes.system = [] { return std::make_shared<WindowsSystem>(); };
  auto window = std::dynamic_pointer_cast<platform::FakeWindowBackend>(run.window);

  auto look = [&] {
    Seen s;
    PaluController& palu = palu_controller();
    s.transcribing = palu.transcription_enabled();
    s.submodes_text = palu.submodes_enabled_text->text();
    const cv::Mat frame = window->exists(View::WINDOW_NAME) ? window->state(View::WINDOW_NAME).last_frame : cv::Mat();
    s.transcription_line = drawn(frame, 470, {0, 0, 255});
    s.submodes_line = drawn(frame, 450, {255, 0, 0});
    for (const auto& input : recorder->inputs())
      if (input.type == platform::INPUT_KEYBOARD && input.ki.vk == platform::vk::RETURN &&
          !(input.ki.flags & platform::KEYEVENTF_KEYUP))
        ++s.enter_presses;
    return s;
  };
  const std::vector<ScriptedSpeech::Line> script = {
      // Transcription off: a command fires when its phrase occurs in what was said.
      {"press enter", {false, false, false, "", 1}},
      {"letters on", {false, false, true, "Submodes: letters", 1}},
      {"start dictation", {true, true, true, "Submodes: letters", 1}},
      // Transcribing: only the commands that switch transcription or sub-modes...
      {"press enter", {true, true, true, "Submodes: letters", 1}},
      {"numbers on", {true, true, true, "Submodes: letters, digits", 1}},
      // ...until the speech-commands sub-mode lets every command phrase said alone act.
      {"commands on", {true, true, true, "Submodes: speech_commands, letters, digits", 1}},
      {"press enter", {true, true, true, "Submodes: speech_commands, letters, digits", 2}},
      {"please press enter", {true, true, true, "Submodes: speech_commands, letters, digits", 2}},
      {"letters off", {true, true, true, "Submodes: speech_commands, digits", 2}},
      {"stop dictation", {false, false, false, "Submodes: speech_commands, digits", 2}},
      // Off again: a switch still shows the sub-modes line; the last one off hides it.
      {"commands off", {false, false, true, "Submodes: digits", 2}},
      {"numbers off", {false, false, false, "Submodes: digits", 2}},
      {"now press enter", {false, false, false, "Submodes: digits", 3}},
  };
  std::shared_ptr<ScriptedSpeech> speech;
  run.modules = [&](const std::string& name) -> ModulePtr {
    if (name != "speech") return Processor::default_module_factory(name);
    speech = std::make_shared<ScriptedSpeech>(script, look);
    return speech;
  };
  // The mode needs no camera: the loop runs on the black placeholder picture
  // and ends when the script does.
  run.run(std::make_shared<FaceFrameSource>(hold({0, 0}, 100)));

  ASSERT_TRUE(speech) << "the mode loads the speech module";
  ASSERT_EQ(speech->seen.size(), script.size());
  for (size_t i = 0; i < script.size(); ++i) {
    EXPECT_EQ(speech->seen[i], script[i].expected) << "after '" << script[i].phrase << "'";
  }
  EXPECT_TRUE(recorder->keys_down().empty()) << "every press let go";
}

}  // namespace
}  // namespace corvane
