// The head modes end to end, headless: the real engine loop (camera,
// processor, view, drivers) with the real face landmark layer on a face
// photograph turned to either side, or with scripted faces.

#include <gtest/gtest.h>

#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/system.h"
#include "lib/platform/input_recorder.h"
#include "support/engine_run.h"
#include "support/nose_tracking_fixture.h"

namespace corvane {

void PrintTo(const Key& key, std::ostream* os) { *os << key.repr(); }

namespace {

using namespace corvane::testing;
using Keys = std::set<Key>;

const Key W = Key::text("w"), A = Key::text("a"), D = Key::text("d");

TEST(HeadModesE2E, HeadDriveSteersByTheTiltOfARealFaceAndLetsGo) {
  // A short grace, so that the face leaving at the end is a loss longer than it.
  // The photograph's head is not quite upright (0.02 rad); turned by 20 degrees
  // its tilt measures about 0.29 and -0.24 rad, so the tilt limits are 0.2 rad
  // (calibrated to this face, as a user calibrates them to theirs).
  EngineRun run(read_json_file(source_dir() / "data/modes/head_drive.json"),
                parse_json(R"({"poses": {"release_after_lost": 0.3}, "head": {"calibration_metrics": {
                                 "tilt_left": {"range_val": -0.2}, "tilt_right": {"range_val": 0.2}}}})"));
  auto keyboard = std::make_shared<RecordingKeyboard>();
  run.classes.display = [] { return std::make_shared<Display>(1920, 1080); };
  run.classes.keyboard = [keyboard] { return keyboard; };
  run.classes.mouse = [] { return std::make_shared<GameMouse>(); };
  run.classes.system = [] { return std::make_shared<WindowsSystem>(); };
  auto classifier = std::make_shared<ScriptedClassifier>();
  run.before_loop = [&] { Head::set_classifier(classifier); };

  // Straight, turned one way, straight, turned the other way, a fish face
  // with the head straight that lasts into the next turn, then the face leaves.
  const std::vector<FaceStep> steps = concat({hold({0, 0}, 10), hold({0, 0}, 12, 20), hold({0, 0}, 8),
                                              hold({0, 0}, 12, -20), hold({0, 0}, 8), hold({0, 0}, 12, -20),
                                              no_face(20)});
  const size_t fish_from = 42, fish_to = 56;
  std::vector<Keys> held_at;  // before each frame, once the earlier frames' actions have run
  auto source = std::make_shared<FaceFrameSource>(steps);
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t i) {
    run.wait_for_actions();
    held_at.push_back(keyboard->held());
    classifier->label = class_of(i >= fish_from && i < fish_to ? "fish_face" : "resting");
  };
  run.run(source);
  ASSERT_EQ(held_at.size(), steps.size());
  EXPECT_EQ(held_at[9], Keys{W}) << "straight: forward only";
  EXPECT_EQ(held_at[21], (Keys{W, D})) << "turned counter-clockwise: the mirrored head leans right";
  EXPECT_EQ(held_at[29], Keys{W});
  EXPECT_EQ(held_at[41], (Keys{W, A})) << "turned clockwise: it leans left";
  EXPECT_EQ(held_at[49], Keys{}) << "a fish face with the head straight stops";
  EXPECT_EQ(held_at[55], Keys{A}) << "a fish face while steering: steering without forward";
  EXPECT_EQ(held_at[61], (Keys{W, A}));
  EXPECT_EQ(held_at.back(), Keys{}) << "the face left for longer than the grace";
  EXPECT_EQ(keyboard->held(), Keys{});
}

// Finds one scripted face per frame: the nose at the script's place, or no face.
class ScriptedNoses : public Module {
 public:
  explicit ScriptedNoses(std::vector<std::optional<cv::Point2d>> script) : script_(std::move(script)) {}
  std::vector<PersonPtr> process(const cv::Mat&) override {
    const std::optional<cv::Point2d> nose = script_.at(std::min(next_++, script_.size() - 1));
    if (!nose) return {};
    return {person_with_nose(nose->x, nose->y)};
  }
  void close() override {}

 private:
  std::vector<std::optional<cv::Point2d>> script_;
  size_t next_ = 0;
};

TEST(HeadModesE2E, HeadScrollTurnsTheWheelUpForAHighNoseAndDownForALowOne) {
  EngineRun run(read_json_file(source_dir() / "data/modes/head_scroll.json"));
  auto recorder = std::make_shared<platform::InputRecorder>();
  run.classes.display = [] { return std::make_shared<Display>(1920, 1080); };
  run.classes.keyboard = [] { return std::make_shared<RecordingKeyboard>(); };
  run.classes.mouse = [recorder] { return std::make_shared<WindowsMouse>(0.2, recorder); };
  run.classes.system = [] { return std::make_shared<WindowsSystem>(); };
  // The nose moves sideways in steps of 0.06: high in the picture, then low.
  std::vector<std::optional<cv::Point2d>> script;
  for (int i = 0; i < 5; ++i) script.emplace_back(cv::Point2d(0.38 + 0.06 * i, 0.2));
  script.emplace_back(std::nullopt);
  for (int i = 0; i < 5; ++i) script.emplace_back(cv::Point2d(0.62 - 0.06 * i, 0.8));
  for (int i = 0; i < 5; ++i) script.emplace_back(cv::Point2d(0.38, 0.8));  // resting
  run.modules = [&](const std::string& name) -> ModulePtr {
    if (name == "head") return std::make_shared<ScriptedNoses>(script);
    return Processor::default_module_factory(name);
  };
  std::vector<int> wheel_at;
  auto source = std::make_shared<FaceFrameSource>(hold({0, 0}, static_cast<int>(script.size())));
  source->on_frame = [&](size_t) {
    run.wait_for_actions();
    wheel_at.push_back(recorder->wheel_total());
  };
  run.run(source);

  std::vector<int> notches;  // each wheel input, in wheel units
  for (const auto& input : recorder->inputs())
    if (input.type == platform::INPUT_MOUSE && (input.mi.flags & platform::MOUSEEVENTF_WHEEL))
      notches.push_back(static_cast<std::int32_t>(input.mi.mouse_data));
  // Shipped scroll speed 3: 120 x 3 x the nose's height per scroll, every second accepted movement.
  // High: movements 1 to 4 are accepted (the first nose is only stored): 1st and 3rd scroll.
  // Low: the jump from the high place counts as the 5th; then the 6th to 9th: 5th, 7th and 9th scroll.
  EXPECT_EQ(notches, (std::vector<int>{72, 72, -288, -288, -288}));
  EXPECT_EQ(wheel_at.back(), 72 * 2 - 288 * 3);
}

}  // namespace
}  // namespace corvane
