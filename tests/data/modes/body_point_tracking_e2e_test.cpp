// The shipped body-point mode end to end, headless: the real engine loop
// (processor, view on the offscreen window, drivers on a recording input
// backend) with a scripted body landmark solution behind the real body
// module's conversion. Each step of the script shows its body until what it
// expects has happened (or 10 s have passed), so the test waits for real
// time only where the grace and the one-second turn spacing ask for it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "lib/modules/body/body_module.h"
#include "lib/platform/input_recorder.h"
#include "support/body_people.h"
#include "support/engine_run.h"
#include "support/scripted_body.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// The body module with a script: each step shows its body (or nobody) for at
// least `frames` frames and until `done` holds, then the next; after the last
// step the engine is asked to stop.
class ScriptedBody : public Module {
 public:
  struct Step {
    const char* name;
    std::optional<PointMap> body;  // none: nobody in the picture
    int frames;
    std::function<bool()> done;
  };
  explicit ScriptedBody(std::vector<Step> script) : script_(std::move(script)) {}

  std::vector<PersonPtr> process(const cv::Mat& image) override {
    if (next_ >= script_.size()) {
      system_driver().exit();
      return {};
    }
    const Step& step = script_[next_];
    if (shown_ == 0) deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ++shown_;
    std::vector<PersonPtr> persons;
    if (step.body) persons = BodyModule::convert(image, *detected_body(*step.body).pose_landmarks, std::nullopt);
    if (shown_ > step.frames) {
      const bool done = step.done();
      if (done || std::chrono::steady_clock::now() > deadline_) {
        reached.push_back(done ? step.name : std::string("timed out: ") + step.name);
        ++next_;
        shown_ = 0;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return persons;
  }
  void close() override {}

  std::vector<std::string> reached;

 private:
  std::vector<Step> script_;
  size_t next_ = 0;
  int shown_ = 0;
  std::chrono::steady_clock::time_point deadline_;
};

TEST(BodyPointMode, TheWristHoldsAnArrowKeyThatComesUpOnReturnAndWhenThePersonLeaves) {
  EngineRun run(read_json_file(source_dir() / "data/modes/body_point_tracking.json"),
                parse_json(R"({"poses": {"release_after_lost": 0.2}})"));
  auto recorder = std::make_shared<platform::InputRecorder>();
  record_desktop_input(run.classes, recorder);

  auto right_down = [recorder] { return recorder->keys_down().count(platform::vk::RIGHT) > 0; };
  auto nothing_down = [recorder] { return recorder->keys_down().empty() && recorder->buttons_down().empty(); };
  auto right_presses = [recorder] {
    int n = 0;
    for (const auto& input : recorder->inputs())
      if (input.type == platform::INPUT_KEYBOARD && input.ki.vk == platform::vk::RIGHT &&
          !(input.ki.flags & platform::KEYEVENTF_KEYUP))
        ++n;
    return n;
  };
  auto turned_left = [] { return flags().is_set("head_turned_left"); };
  const std::vector<ScriptedBody::Step> script = {
      {"the first sighting centres the box", facing_with_wrist(320, 240), 5, nothing_down},
      {"the wrist leaves right: Right goes down", facing_with_wrist(448, 240), 1, right_down},
      {"held while it stays out", facing_with_wrist(461, 250), 10, right_down},
      {"back in the box: Right comes up", facing_with_wrist(333, 240), 1, nothing_down},
      {"out again", facing_with_wrist(448, 240), 1, right_down},
      {"the person leaves: let go after the grace", std::nullopt, 1, nothing_down},
      {"a turn past the left ear sets the left flag", with_point(facing_with_wrist(320, 240), "nose", Point(256, 96, 0)),
       1, turned_left},
      {"facing again", facing_with_wrist(320, 240), 3, nothing_down},
      {"the run ends with Right held", facing_with_wrist(448, 240), 1, right_down},
  };
  std::shared_ptr<ScriptedBody> body;
  run.modules = [&](const std::string& name) -> ModulePtr {
    if (name != "body") return Processor::default_module_factory(name);
    body = std::make_shared<ScriptedBody>(script);
    return body;
  };
  ::testing::internal::CaptureStdout();
  run.run(std::make_shared<FaceFrameSource>(no_face(1000000)));
  const std::string printed = ::testing::internal::GetCapturedStdout();

  ASSERT_TRUE(body) << "the mode loads the body module";
  std::vector<std::string> expected;
  for (const auto& step : script) expected.push_back(step.name);
  EXPECT_EQ(body->reached, expected);
  EXPECT_EQ(right_presses(), 3) << "once per leaving, never repeated while out";
  EXPECT_NE(printed.find("(0.5, 0.5)\n"), std::string::npos) << printed;
  EXPECT_TRUE(nothing_down()) << "the shutdown lets go of what the pose's own keyboard held";
}

}  // namespace
}  // namespace corvane
