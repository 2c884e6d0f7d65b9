// The hand dictation mode end to end, headless: the real start-up and engine
// loop with the shipped mode file, scripted hand and body landmarks and the
// open-palm pose on a clock that moves 1/16 s per frame. An open palm starts
// dictation and a closed hand stops it after the grace; a raised left hand
// starts it and five frames lowered stop it.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "data/poses/plugins/palm_transcribe.h"
#include "lib/drivers/palu_controller.h"
#include "lib/drivers/windows/system.h"
#include "lib/drivers/base/recording_drivers.h"
#include "support/engine_run.h"
#include "support/eventually.h"
#include "support/hand_shapes.h"
#include "support/scripted_module.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// The right arm in the mirrored view (the hand "left") raised or lowered,
// the eyes on either side of the nose as the hand "left" wants them.
PointMap right_arm(bool raised) {
  return {{"nose", Point(320, 150, 0)},
          {"right_eye", Point(305, 140, 0)},
          {"left_eye", Point(335, 140, 0)},
          {"right_wrist", Point(250, raised ? 90 : 300, 0)},
          {"right_elbow", Point(250, 200, 0)}};
}

enum class Palm { OPEN, CLOSED, GONE };

struct Script {
  Palm palm;
  bool arm_raised;
  int frames;
};

struct HandDictation : ::testing::Test {
  std::atomic<double> now{0.0};
  ShippedHandThresholds thresholds;

  HandDictation() {
    plugins::palm_transcribe::set_clock([this] { return now.load(); });
  }
  ~HandDictation() override { plugins::palm_transcribe::set_clock({}); }
};

TEST_F(HandDictation, PalmAndRaisedHandSwitchDictationOnAndOff) {
  const Script script[] = {
      {Palm::OPEN, false, 20},    // 1.25 s: on from frame 16
      {Palm::CLOSED, false, 10},  // off from frame 25, 0.3125 s after the loss
      {Palm::GONE, true, 10},     // on from frame 30
      {Palm::GONE, false, 10},    // off on the fifth frame lowered, frame 44
  };
  std::vector<std::pair<Palm, bool>> frames;
  for (const Script& s : script) frames.insert(frames.end(), s.frames, {s.palm, s.arm_raised});

  EngineRun run(read_json_file(source_dir() / "data/modes/hand_dictation.json"));
  run.classes.display = [] { return std::make_shared<Display>(1920, 1080); };
  run.classes.keyboard = [] { return std::make_shared<RecordingKeyboard>(); };
  run.classes.mouse = [] { return std::make_shared<RecordingMouse>(); };
  run.classes.system = [] { return std::make_shared<WindowsSystem>(); };

  // Where the script decides transcription, what it must be as frame i begins.
  // The switches run on the action pool, which may lag the frames under load:
  // those frames wait for it (bounded) before they note what they see.
  const std::map<size_t, bool> settled{{14, false}, {20, true}, {24, true}, {29, false}, {34, true}, {43, true}};
  auto wait_for_pool = [&](size_t i) {
    const auto it = settled.find(i);
    const bool want = it != settled.end() ? it->second : false;
    if (it != settled.end() || i + 1 >= frames.size())
      eventually([&] { return palu_controller().transcription_enabled() == want; }, std::chrono::seconds(5));
  };

  std::mutex mu;
  std::vector<std::string> loaded;
  std::vector<bool> on_before;  // transcription as frame i begins
  run.modules = [&](const std::string& name) -> ModulePtr {
    std::lock_guard lock(mu);
    loaded.push_back(name);
    if (name == "hands") {
      return std::make_shared<ScriptedFrames>([&](size_t i) -> PersonPtr {
        const Palm palm = frames.at(std::min(i, frames.size() - 1)).first;
        now.store(static_cast<double>(i) / 16);
        wait_for_pool(i);
        {
          std::lock_guard lock(mu);
          on_before.push_back(palu_controller().transcription_enabled());
        }
        if (palm == Palm::GONE) return person_without_hands();
        const bool open = palm == Palm::OPEN;
        return person_with_extension_hand({open, open, open, open, open});
      });
    }
    if (name == "body") {
      return std::make_shared<ScriptedFrames>([&](size_t i) -> PersonPtr {
        auto person = std::make_shared<Person>();
        person->set_body(std::make_shared<Body>(right_arm(frames.at(std::min(i, frames.size() - 1)).second)));
        return person;
      });
    }
    throw RuntimeError("no scripted module " + name);
  };
  run.run(std::make_shared<FaceFrameSource>(hold({0, 0}, static_cast<int>(frames.size()) + 6)));

  std::lock_guard lock(mu);
  EXPECT_EQ(loaded, (std::vector<std::string>{"hands", "body"})) << "speech is off in this run's configuration";
  ASSERT_GE(on_before.size(), frames.size());
  EXPECT_FALSE(on_before.at(14)) << "held for less than a second";
  EXPECT_TRUE(on_before.at(20)) << "the palm held for a second";
  EXPECT_TRUE(on_before.at(24)) << "closed, within the grace";
  EXPECT_FALSE(on_before.at(29)) << "closed beyond the grace";
  EXPECT_TRUE(on_before.at(34)) << "the left hand raised";
  EXPECT_TRUE(on_before.at(43)) << "four frames lowered";
  EXPECT_FALSE(on_before.back()) << "five frames lowered";
}

}  // namespace
}  // namespace corvane
