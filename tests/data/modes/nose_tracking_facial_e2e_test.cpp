// The nose-tracking mode end to end, headless: the real engine loop (camera,
// processor with the face landmark module, view, drivers) on frames of a real
// face photograph moved along known paths, with recording input drivers.

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "support/engine_run.h"
#include "lib/drivers/windows/system.h"
#include "support/nose_tracking_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using Strings = std::vector<std::string>;

struct E2E : ::testing::Test {
  std::shared_ptr<GameMouse> mouse = std::make_shared<GameMouse>();
  std::shared_ptr<RecordingKeyboard> keyboard = std::make_shared<RecordingKeyboard>();

  void use_drivers(EngineRun& run) {
    run.classes.display = [] { return std::make_shared<Display>(1920, 1080); };
    run.classes.keyboard = [this] { return keyboard; };
    run.classes.mouse = [this] { return mouse; };
    run.classes.system = [] { return std::make_shared<WindowsSystem>(); };
  }
  // The (x, y) of every logged cursor move of `op`, in order.
  std::vector<cv::Point2d> moves(const std::string& op) {
    std::vector<cv::Point2d> out;
    std::regex line(op + " (\\S+) (\\S+) \\S+");
    for (const std::string& entry : mouse->log.entries()) {
      std::smatch m;
      if (std::regex_match(entry, m, line)) out.emplace_back(std::stod(m[1]), std::stod(m[2]));
    }
    return out;
  }
  int count(const std::string& entry) {
    const Strings log = keyboard->log.entries();
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
  }
};

TEST_F(E2E, DirectModeMovesTheCursorTheWayTheMirroredNoseMoves) {
  EngineRun run(mode_with({nose_entry("MOUSE_DIRECT")}));
  use_drivers(run);
  std::vector<size_t> moves_at;  // moves logged before each frame, once the earlier frames' actions have run
  // At the camera's pace, so that the smoothing settles as it does live.
  auto source = std::make_shared<FaceFrameSource>(concat({hold({0, 0}, 20), face_path({0, 0}, {30, 0}, 10),
                                                          hold({30, 0}, 15), face_path({30, 0}, {-30, 0}, 20),
                                                          hold({-30, 0}, 15), no_face(5), hold({-30, 0}, 8)}));
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t) {
    run.wait_for_actions();
    moves_at.push_back(moves("move_to_directinput").size());
  };
  run.run(source);
  std::vector<cv::Point2d> targets = moves("move_to_directinput");
  ASSERT_GT(targets.size(), 60u);
  auto target_before = [&](size_t frame) { return targets.at(moves_at.at(frame) - 1); };
  const cv::Point2d rest = target_before(19), right = target_before(44), left = target_before(79);
  EXPECT_NEAR(rest.x, 960, 100) << "the first nose centres the box: the cursor in the middle";
  EXPECT_NEAR(rest.y, 540, 100);
  EXPECT_LT(right.x, rest.x - 300) << "the face moved right in the camera: the mirrored nose and the cursor go left";
  EXPECT_GT(left.x, rest.x + 300);
  EXPECT_NEAR(right.y, rest.y, 60) << "no vertical motion";
  EXPECT_EQ(moves_at.at(85), moves_at.at(80)) << "no moves decided while no face is seen";
  EXPECT_GT(targets.size(), moves_at.at(85)) << "tracking resumes when the face returns";
}

TEST_F(E2E, JoystickMovesWhileTheNoseIsOutOfTheDeadZoneAndStopsNearTheCentre) {
  EngineRun run(mode_with({nose_entry("MOUSE_JOYSTICK")}));
  use_drivers(run);
  std::vector<size_t> moves_at;
  auto source = std::make_shared<FaceFrameSource>(concat({hold({0, 0}, 10), face_path({0, 0}, {45, 0}, 4),
                                                          hold({45, 0}, 20), face_path({45, 0}, {0, 0}, 4),
                                                          hold({0, 0}, 20)}));
  source->on_frame = [&](size_t) {
    run.wait_for_actions();
    moves_at.push_back(moves("move_directinput").size());
  };
  run.run(source);
  std::vector<cv::Point2d> steps = moves("move_directinput");
  EXPECT_EQ(moves_at.at(10), 0u) << "resting at the centre: no move";
  // Each frame held out of the dead zone moves the cursor left (the mirrored nose is left of the centre).
  ASSERT_GE(moves_at.at(34), moves_at.at(14) + 18);
  for (size_t i = moves_at.at(14); i < moves_at.at(34); ++i) EXPECT_LE(steps[i].x, -1.0) << i;
  // Back near the centre: it stops.
  EXPECT_EQ(moves_at.back(), moves_at.at(43)) << "no moves in the last frames at the centre";
}

TEST_F(E2E, KeyModeHoldsTheDirectionKeyAndLetsGoAndAFrameWithoutAFaceReleasesNothing) {
  // The frames without a face are a loss shorter than the grace however slowly
  // this machine runs the face model (the grace itself is tested on a fake clock).
  EngineRun run(mode_with({nose_entry("KEYBOARD_HOLD", parse_json(R"({"smoothing": 0})"))}),
                parse_json(R"({"poses": {"release_after_lost": 600}})"));
  use_drivers(run);
  std::vector<std::set<Key>> held_at;
  auto source = std::make_shared<FaceFrameSource>(concat({hold({0, 0}, 8), face_path({0, 0}, {75, 0}, 4),
                                                          hold({75, 0}, 8), no_face(6), hold({75, 0}, 4),
                                                          face_path({75, 0}, {0, 0}, 4), hold({0, 0}, 8)}));
  source->on_frame = [&](size_t) {
    run.wait_for_actions();
    held_at.push_back(keyboard->held());
  };
  run.run(source);
  const std::set<Key> none, left = {Key::text("left")};
  EXPECT_EQ(held_at.at(8), none);
  EXPECT_EQ(held_at.at(20), left) << "the face moved right: the mirrored nose is beyond the box's left side";
  EXPECT_EQ(held_at.at(26), left) << "frames without a face release nothing";
  EXPECT_EQ(held_at.at(30), left) << "tracking resumes with the key still held";
  EXPECT_EQ(held_at.back(), none) << "back in the box: released";
  EXPECT_EQ(count("down left"), 1);
  EXPECT_EQ(count("up left"), 1);
  EXPECT_EQ(count("down right") + count("down up") + count("down down"), 0);
}

TEST_F(E2E, EveryFacialGestureFiresItsActionOncePerActivation) {
  std::vector<Json> poses = {nose_entry("MOUSE_JOYSTICK")};
  const Strings gestures = {"smile", "open_mouth", "raise_eyebrows", "fish_face"};
  for (size_t i = 0; i < gestures.size(); ++i) {
    Json entry = parse_json(R"({"file": "head_pose.py", "enabled": true,
                                "action": {"class": "keyboard", "method": "press"}})");
    entry["pose"] = gestures[i];
    entry["action"]["args"] = Json::array({std::to_string(i + 1)});
    poses.push_back(entry);
  }
  EngineRun run(mode_with(poses));
  use_drivers(run);
  auto classifier = std::make_shared<ScriptedClassifier>();
  run.before_loop = [&] { Head::set_classifier(classifier); };
  // Each gesture is held for 8 frames, twice, with resting frames between,
  // at the camera's pace: a gesture counts once it has lasted 0.08 s.
  const Strings labels = {"smiling", "open_mouth", "raise_eyebrows", "fish_face"};
  std::vector<std::string> script;
  for (int round = 0; round < 2; ++round)
    for (const auto& label : labels) {
      for (int i = 0; i < 6; ++i) script.push_back("resting");
      for (int i = 0; i < 8; ++i) script.push_back(label);
    }
  for (int i = 0; i < 6; ++i) script.push_back("resting");
  auto source = std::make_shared<FaceFrameSource>(hold({0, 0}, static_cast<int>(script.size())));
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t i) { classifier->label = class_of(script.at(i)); };
  run.run(source);
  for (int key = 1; key <= 4; ++key) {
    EXPECT_EQ(count("down " + std::to_string(key)), 2) << gestures[key - 1];
    EXPECT_EQ(count("up " + std::to_string(key)), 2) << gestures[key - 1];
  }
}

TEST_F(E2E, OneSmileGivesOneClickThoughTheClassifiersLabelFlickers) {
  // The shipped mode's shape: a smile clicks, raised eyebrows re-centre the box.
  Json mode = read_json_file(source_dir() / "data/modes/nose_tracking_facial.json");
  for (Json& entry : mode["poses"]) {
    if (entry["file"] != "head_pose.py") continue;
    entry["enabled"] = true;
    const std::string key = entry["pose"] == "smile" ? "s" : entry["pose"] == "raise_eyebrows" ? "e" : "o";
    entry["action"] = parse_json(R"({"class": "keyboard", "method": "press"})");
    entry["action"]["args"] = Json::array({key});
  }
  EngineRun run(mode);
  use_drivers(run);
  auto classifier = std::make_shared<ScriptedClassifier>();
  run.before_loop = [&] { Head::set_classifier(classifier); };
  // Three smile onsets, each with a frame of raised eyebrows and a one-frame
  // neutral dip in it, as the classifier gives them on a real face.
  std::string script = "RRRRRRRR";
  for (int onset = 0; onset < 3; ++onset) script += "SSSSSESSSSSRSSSSRRRRRRRRRR";
  auto source = std::make_shared<FaceFrameSource>(hold({0, 0}, static_cast<int>(script.size())));
  source->pace = std::chrono::milliseconds(33);
  source->on_frame = [&](size_t i) {
    classifier->label = class_of(script.at(i) == 'S' ? "smiling" : script.at(i) == 'E' ? "raise_eyebrows" : "resting");
  };
  run.run(source);
  EXPECT_EQ(count("down s"), 3) << "one click per smile";
  EXPECT_EQ(count("down e"), 0) << "a frame of raised eyebrows fires nothing";
  EXPECT_EQ(count("down o"), 0);
}

TEST_F(E2E, ANeutralRealFaceFiresNoGesture) {
  Json mode = read_json_file(source_dir() / "data/modes/nose_tracking_facial.json");
  for (Json& entry : mode["poses"]) {
    if (entry["file"] == "head_pose.py") entry["action"] = parse_json(R"({"class": "keyboard", "method": "press", "args": ["g"]})");
  }
  EngineRun run(mode);
  use_drivers(run);  // the shipped classifier judges the photograph
  auto source = std::make_shared<FaceFrameSource>(concat({hold({0, 0}, 15), face_path({0, 0}, {20, 10}, 10)}));
  run.run(source);
  EXPECT_EQ(count("down g"), 0);
}

}  // namespace
}  // namespace corvane
