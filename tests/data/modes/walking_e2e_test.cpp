// The shipped walking mode end to end, headless: the real engine loop, the
// real body landmark module fed scripted landmarks, and the desktop keyboard
// on a recording input backend. The bodies are rows of the shipped starter set
// held out of the run's own sample folder: walking rows hold "w", idle rows
// let it up, and the person leaving lets it up after the grace.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "data/gestures/plugins/walking/classifier.h"
#include "lib/platform/input_recorder.h"
#include "support/engine_run.h"
#include "support/scripted_body.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace corvane::plugins::walking;

// Held out: rows that the rest of the set tells apart clearly (the set is
// weak, see its README section, so not every row would do). Two walking rows
// in turn stand for the legs' swing.
const std::vector<std::string> WALKING_ROWS = {"vtest.avi@0", "vtest.avi@183"};
const std::vector<std::string> IDLE_ROWS = {"vtest.avi@48", "vtest.avi@54"};

// The shipped sample files without the held-out rows, written to `to`.
void write_samples_without(const std::filesystem::path& to, const std::set<std::string>& held_out) {
  const std::filesystem::path from = source_dir() / "data/ml_models/body/no_equipment";
  std::filesystem::create_directories(to);
  for (const char* file : {"idle.csv", "walking.csv"}) {
    std::ifstream in(from / file);
    std::ofstream out(to / file);
    for (std::string line; std::getline(in, line);) {
      if (!held_out.contains(line.substr(0, line.find(',')))) out << line << '\n';
    }
  }
}

// The shipped row named `name` as the detector would report it.
vision::PoseResult detected_row(const PoseClassification& shipped, const std::string& name) {
  for (const PoseSample& s : shipped.samples()) {
    if (s.name != name) continue;
    PointMap points;
    for (const auto& [index, label] : BODY_LABEL_MAP) {
      const cv::Point3f& p = s.landmarks[index];
      points.emplace_back(label, Point(p.x, p.y, p.z));
    }
    return detected_body(points);
  }
  ADD_FAILURE() << "no row " << name;
  return {};
}

TEST(WalkingE2E, WalkingRowsHoldWIdleRowsLetItUpAndLeavingLetsItUp) {
  EngineRun run(read_json_file(source_dir() / "data/modes/walking.json"),
                parse_json(R"({"poses": {"release_after_lost": 0.2}})"));
  std::set<std::string> held_out(WALKING_ROWS.begin(), WALKING_ROWS.end());
  held_out.insert(IDLE_ROWS.begin(), IDLE_ROWS.end());
  write_samples_without(run.dir() / "data/ml_models/body/no_equipment", held_out);
  const PoseClassification shipped(source_dir() / "data/ml_models/body");

  auto recorder = std::make_shared<platform::InputRecorder>();
  record_desktop_input(run.classes, recorder);
  auto shown_body = std::make_shared<ShownBody>();
  run.modules = scripted_body_modules(shown_body, std::make_shared<ShownHands>());
  const auto w_down = [&] { return recorder->keys_down().contains('W'); };
  const auto w_presses = [&] {
    int n = 0;
    for (const auto& input : recorder->inputs()) {
      n += input.type == platform::INPUT_KEYBOARD && !(input.ki.flags & platform::KEYEVENTF_KEYUP) && input.ki.vk == 'W';
    }
    return n;
  };

  // Each phase ends when its goal is seen, or fails the test by running out of frames.
  enum Phase { stand, walk, stop, walk_again, leave, done };
  Phase phase = stand;
  int in_phase = 0;
  bool w_while_standing = false, idle_let_up = false;
  auto next = [&](Phase p) {
    phase = p;
    in_phase = 0;
  };
  auto source = std::make_shared<FaceFrameSource>(no_face(400));
  source->pace = std::chrono::milliseconds(10);
  source->on_frame = [&](size_t) {
    ++in_phase;
    const std::vector<std::string>* rows = nullptr;
    switch (phase) {
      case stand:
        rows = &IDLE_ROWS;
        w_while_standing = w_while_standing || w_down();
        if (in_phase == 15) next(walk);
        break;
      case walk:
        rows = &WALKING_ROWS;
        if (w_down() && in_phase > 3) next(stop);
        break;
      case stop:
        rows = &IDLE_ROWS;
        if (!w_down() && in_phase > 3) {
          idle_let_up = true;
          next(walk_again);
        }
        break;
      case walk_again:
        rows = &WALKING_ROWS;
        if (w_down() && in_phase > 3) next(leave);
        break;
      case leave:
        if (!w_down() && in_phase > 3) next(done);
        break;
      case done:
        system_driver().exit();
        break;
    }
    shown_body->show(rows ? detected_row(shipped, (*rows)[in_phase % rows->size()]) : vision::PoseResult{});
  };
  ::testing::internal::CaptureStdout();
  run.run(source);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(phase, done) << "the script stopped in phase " << phase;
  EXPECT_FALSE(w_while_standing);
  EXPECT_TRUE(idle_let_up);
  EXPECT_EQ(w_presses(), 2) << "one hold per walk";
  EXPECT_TRUE(recorder->keys_down().empty()) << "the person left: w up";
  EXPECT_NE(printed.find("Exercise state: walking, confidence score: "), std::string::npos);
  EXPECT_NE(printed.find("Exercise state: idle, confidence score: "), std::string::npos);
}

}  // namespace
}  // namespace corvane
