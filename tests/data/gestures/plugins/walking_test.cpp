// The walking gesture: whole bodies only, the printed scores of two frames,
// true while walking scores highest above 7, a broken sample file refusing
// the entry, and a bound hold let go when the body is lost.

#include "data/gestures/plugins/walking.h"

#include <gtest/gtest.h>

#include <sstream>

#include "data/gestures/plugins/plugins.h"
#include "lib/common/errors.h"
#include "lib/modules/body/body_module.h"
#include "support/pose_fixture.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"
#include "support/walking_bodies.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using namespace corvane::plugins::walking;
using Strings = std::vector<std::string>;

PersonPtr person_with(const BodyArray& body, int points = BODY_POINTS) {
  PointMap map;
  for (int i = 0; i < points; ++i) map.emplace_back(label_name(BODY_LABEL_MAP, i), Point(body[i].x, body[i].y, body[i].z));
  auto person = std::make_shared<Person>();
  person->set_body(std::make_shared<Body>(std::move(map)));
  return person;
}

// An engine folder whose sample folder holds `walking` rows of a stride and
// `idle` rows of a standing body; the gesture is built from `entry` there.
struct WalkingFixture : PoseFixture {
  TempDir dir;
  std::unique_ptr<ScopedCwd> cwd;

  void samples(int walking, int idle) {
    const auto folder = dir / "data/ml_models/body/no_equipment";
    std::filesystem::create_directories(folder);
    std::string w, i;
    for (int k = 0; k < walking; ++k) w += sample_row("w", striding_body(0.5)) + "\n";
    for (int k = 0; k < idle; ++k) i += sample_row("i", standing_body()) + "\n";
    write_file(folder / "walking.csv", w);
    write_file(folder / "idle.csv", i);
  }
  std::shared_ptr<Walking> build(const char* entry = "{}") {
    cwd = std::make_unique<ScopedCwd>(dir.path());
    const auto& unit = gesture_plugin_units().get("walking");
    return std::dynamic_pointer_cast<Walking>(unit.classes.at(0).make(parse_json(entry)));
  }
  // The lines printed by one frame of `people`.
  std::string frame(Pose& pose, const std::vector<PersonPtr>& people) {
    ::testing::internal::CaptureStdout();
    run_frame(pose, people);
    return ::testing::internal::GetCapturedStdout();
  }
};

// The classes and scores of printed lines, in order.
std::vector<std::pair<std::string, double>> scores_of(const std::string& printed) {
  std::vector<std::pair<std::string, double>> out;
  std::istringstream lines(printed);
  const std::string head = "Exercise state: ", mid = ", confidence score: ";
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(mid);
    EXPECT_TRUE(line.rfind(head, 0) == 0 && at != std::string::npos) << line;
    if (at == std::string::npos) continue;
    out.emplace_back(line.substr(head.size(), at - head.size()), std::stod(line.substr(at + mid.size())));
  }
  return out;
}

TEST_F(WalkingFixture, PrintsTheSmoothedScoresOfWholeBodiesHighestFirst) {
  samples(7, 10);  // a stride: 7 walking and 3 idle nearest; standing: 10 idle
  auto walking = build();
  EXPECT_EQ(frame(*walking, {person_with(striding_body(0.5), 32)}), "") << "32 points: no classification";
  EXPECT_TRUE(walking->filtered_pose_classification().window_data().empty());

  EXPECT_EQ(frame(*walking, {person_with(striding_body(0.5))}),
            "Exercise state: walking, confidence score: 7.0\nExercise state: idle, confidence score: 3.0\n");
  EXPECT_FALSE(walking->is_active()) << "7.0 is not above 7";
  const auto second = scores_of(frame(*walking, {person_with(standing_body())}));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].first, "idle");
  EXPECT_NEAR(second[0].second, (10 + 0.7 * 3) / 1.7, 1e-12);
  EXPECT_EQ(second[1].first, "walking");
  EXPECT_NEAR(second[1].second, 0.7 * 7 / 1.7, 1e-12);
}

TEST_F(WalkingFixture, AWalkingBodyHoldsTheBoundKeyUntilIdleLostOrReleased) {
  samples(10, 10);
  auto walking = build(R"({"action": {"class": "keyboard", "method": "hold", "args": ["w"]}})");
  const auto w_down = [&] { return !keyboard->held().empty(); };
  frame(*walking, {person_with(striding_body(0.5))});
  EXPECT_TRUE(w_down()) << "10 of 10: walking";
  for (int i = 0; i < 3; ++i) frame(*walking, {person_with(standing_body())});
  EXPECT_FALSE(w_down()) << "idle lets it up";

  // The smoothed score climbs back over 7 on the third walking frame.
  for (int i = 0; i < 2; ++i) frame(*walking, {person_with(striding_body(0.5))});
  EXPECT_FALSE(w_down());
  frame(*walking, {person_with(striding_body(0.5))});
  ASSERT_TRUE(w_down());
  frame(*walking, {person_with(striding_body(0.5), 20)});
  EXPECT_FALSE(w_down()) << "a partial body without a frame time has no grace";
  frame(*walking, {person_with(striding_body(0.5))});
  ASSERT_TRUE(w_down()) << "the partial body left the window as it was";
  frame(*walking, {});  // the grace counts from the first frame without anybody
  clock.advance(0.9);
  frame(*walking, {});
  EXPECT_TRUE(w_down()) << "within the grace";
  clock.advance(0.2);
  frame(*walking, {});
  EXPECT_FALSE(w_down()) << "nobody seen past the grace";

  for (int i = 0; i < 3; ++i) frame(*walking, {person_with(striding_body(0.5))});
  ASSERT_TRUE(w_down());
  walking->release_held();  // what a mode swap and the shutdown ask
  EXPECT_FALSE(w_down()) << "the release hook";
}

TEST_F(WalkingFixture, PartialBodiesKeepTheWalkForTheGraceAndOnlyAWholeBodyDecides) {
  samples(10, 10);
  auto walking = build(R"({"action": {"class": "keyboard", "method": "hold", "args": ["w"]}})");
  // A frame `at` seconds of camera time in, as the processor stamps it.
  double start = clock.now;
  auto at = [&](double t, PersonPtr person) {
    clock.now = start + t;
    person->set_frame_time(clock.now.load());
    return person;
  };
  auto whole = [&](double t) { return at(t, person_with(striding_body(0.5))); };
  auto partial = [&](double t, int points) { return at(t, person_with(striding_body(0.5), points)); };
  auto w_events = [&] {
    Strings out;
    for (const std::string& e : keyboard->log.entries())
      if (e == "down w" || e == "up w") out.push_back(e);
    return out;
  };

  frame(*walking, {whole(0)});
  ASSERT_EQ(w_events(), Strings{"down w"});
  // Walking on while the body module drops points now and then, or the whole
  // body for a frame: no stutter, however many frames.
  for (auto [t, points] : std::vector<std::pair<double, int>>{{0.033, 32}, {0.067, 20}, {0.1, 0}, {0.5, 31}, {1.0, 1}}) {
    frame(*walking, {partial(t, points)});
  }
  frame(*walking, {whole(1.033)});
  frame(*walking, {partial(1.066, 30)});
  EXPECT_EQ(w_events(), Strings{"down w"}) << "held through every partial frame";

  // No whole body for longer than the grace: the key comes up, and further
  // partial frames do not press it again.
  frame(*walking, {partial(2.0, 30)});
  EXPECT_EQ(w_events(), Strings{"down w"}) << "0.967 s since the last whole body";
  frame(*walking, {partial(2.04, 30)});
  EXPECT_EQ(w_events(), (Strings{"down w", "up w"})) << "1.007 s since the last whole body";
  frame(*walking, {partial(2.05, 30)});
  EXPECT_EQ(w_events(), (Strings{"down w", "up w"}));

  // A whole idle body decides at once; the partial frames after it keep that.
  frame(*walking, {whole(3.0)});
  for (int i = 0; i < 3; ++i) frame(*walking, {at(3.1 + i * 0.03, person_with(standing_body()))});
  frame(*walking, {partial(3.3, 25)});
  EXPECT_EQ(w_events(), (Strings{"down w", "up w", "down w", "up w"}));

  // What a mode swap lets go of is not taken up again by a partial frame.
  for (int i = 0; i < 3; ++i) frame(*walking, {whole(4.0 + i * 0.03)});
  ASSERT_EQ(w_events().size(), 5u);
  walking->release_held();
  frame(*walking, {partial(4.2, 25)});
  EXPECT_EQ(w_events(), (Strings{"down w", "up w", "down w", "up w", "down w", "up w"}));
}

TEST_F(WalkingFixture, ABrokenSampleFileRefusesTheEntryNamingFileAndLine) {
  samples(2, 2);
  write_file(dir / "data/ml_models/body/no_equipment/walking_calibrated.csv", "x,1,2\n");
  try {
    build();
    ADD_FAILURE() << "built";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("walking_calibrated.csv' line 1: a row must have 100 fields"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(WalkingFixture, APoseOfSizeZeroIsNoClassification) {
  samples(3, 3);
  auto walking = build();
  BodyArray flat;
  flat.fill(cv::Point3d(10, 10, 0));
  EXPECT_EQ(frame(*walking, {person_with(flat)}), "");
  EXPECT_TRUE(walking->filtered_pose_classification().window_data().empty());
}

}  // namespace
}  // namespace corvane
