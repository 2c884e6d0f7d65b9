// Raised-hand dictation: which body points count as a raised hand, and the
// five checks without one that switch dictation off.

#include "data/poses/plugins/raise_hand_transcribe.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/drivers/palu_controller.h"
#include "support/pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::raise_hand_transcribe::RaiseHandTranscribe;

// A person facing the camera whose arm with the points "left_wrist" and
// "left_elbow" (the hand "right" in the mirrored view) is raised: the wrist
// 100 pixels above the elbow and above the nose, the left eye left of the nose.
PointMap raised_left_points() {
  return {{"left_wrist", Point(300, 100, 0)}, {"left_elbow", Point(300, 200, 0)}, {"nose", Point(330, 150, 0)},
          {"left_eye", Point(320, 140, 0)},   {"right_eye", Point(340, 140, 0)}};
}

// Sets a body and no hands, so the pose can judge by the body points alone.
PersonPtr person_with_body(PointMap points) {
  auto person = std::make_shared<Person>();
  person->set_body(std::make_shared<Body>(std::move(points)));
  return person;
}

// Returns a changed copy, so the shared base points stay as they are and calls can be nested to
// change two points. A value replaces the named point, and nullopt leaves it out: with(up, "nose",
// nullopt) keeps the other four.
PointMap with(PointMap points, const std::string& name, std::optional<Point> value) {
  PointMap out;
  for (auto& [n, p] : points)
    if (n != name) out.emplace_back(n, p);
  if (value) out.emplace_back(name, *value);
  return out;
}

// Each test gets its own fixture and so its own controller; dictation switched on in one test
// cannot show up in another.
struct RaiseHand : PoseFixture {
  std::shared_ptr<PaluController> palu = std::make_shared<PaluController>();
  RaiseHand() { install_driver("palu_controller", palu); }
  // Builds the class directly, without the registration table. A refused entry throws straight
  // through to the caller, which the last test relies on.
  static std::shared_ptr<RaiseHandTranscribe> make(const char* entry) {
    return RaiseHandTranscribe::from_kwargs(parse_json(entry));
  }
};

// Most cases start from a raised arm and change one detail, so a wrong result points at one rule.
// The wrist at x 369 is 69 pixels from the elbow at 300 and passes; at 230 it is 70 away on the
// other side and fails, so the limit itself is already too far. A wrist level with elbow or nose
// does not count either.
TEST_F(RaiseHand, WhatCountsAsARaisedHand) {
  const PointMap up = raised_left_points();
  // The right arm raised the same way, for the hand "left": the right eye left of the nose.
  const PointMap right_arm_up = {{"right_wrist", Point(300, 100, 0)}, {"right_elbow", Point(300, 200, 0)},
                                 {"nose", Point(330, 150, 0)},        {"right_eye", Point(320, 140, 0)},
                                 {"left_eye", Point(340, 140, 0)}};
  struct Case {
    const char* what;
    const char* entry;
    PointMap points;
    bool raised;
  };
  const Case cases[] = {
      {"raised", R"({"hand": "right"})", up, true},
      {"wrist 69 pixels aside", R"({"hand": "right"})", with(up, "left_wrist", Point(369, 100, 0)), true},
      {"wrist 70 pixels aside", R"({"hand": "right"})", with(up, "left_wrist", Point(230, 100, 0)), false},
      {"wrist level with the elbow", R"({"hand": "right"})", with(up, "left_elbow", Point(300, 100, 0)), false},
      {"wrist level with the nose", R"({"hand": "right"})", with(up, "nose", Point(330, 100, 0)), false},
      {"no nose", R"({"hand": "right"})", with(up, "nose", std::nullopt), false},
      {"no elbow", R"({"hand": "right"})", with(up, "left_elbow", std::nullopt), false},
      {"eyes the wrong way round", R"({"hand": "right"})",
       with(with(up, "left_eye", Point(340, 140, 0)), "right_eye", Point(320, 140, 0)), false},
      {"an eye on the nose's line", R"({"hand": "right"})", with(up, "left_eye", Point(330, 140, 0)), false},
      {"no eyes, facing test off", R"({"hand": "right", "facing_camera": false})",
       with(with(up, "left_eye", std::nullopt), "right_eye", std::nullopt), true},
      {"no eyes, facing test on", R"({"hand": "right"})", with(up, "left_eye", std::nullopt), false},
      {"the other arm raised", R"({"hand": "right"})", right_arm_up, false},
      {"hand left reads the right arm", R"({"hand": "left"})", right_arm_up, true},
      {"hand left wants the right eye left of the nose", R"({"hand": "left"})", up, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new pose for each case, so no count or switched-on dictation carries over from the case
    // before.
    auto pose = make(c.entry);
    EXPECT_EQ(pose->check(person_with_body(c.points)), c.raised);
  }
}

TEST_F(RaiseHand, ARaiseSwitchesOnAndFiveChecksWithoutOneSwitchOff) {
  auto pose = make(R"({"hand": "right"})");
  const PersonPtr up = person_with_body(raised_left_points());
  // The wrist at y 260 is 60 pixels below the elbow at 200, so this is a clear lowered arm and not
  // a borderline case.
  const PersonPtr down = person_with_body(with(raised_left_points(), "left_wrist", Point(300, 260, 0)));
  run_frame(*pose, {up});
  EXPECT_TRUE(palu->transcription_enabled());
  // Four misses, a raise, then four more. If the raise did not reset the count, the first miss of
  // the second group would be the fifth and switch dictation off too early.
  for (int i = 0; i < 4; ++i) run_frame(*pose, {down});
  run_frame(*pose, {up});  // the count starts again
  for (int i = 0; i < 4; ++i) run_frame(*pose, {down});
  EXPECT_TRUE(palu->transcription_enabled()) << "four checks without a raised hand";
  run_frame(*pose, {down});
  EXPECT_FALSE(palu->transcription_enabled()) << "the fifth";
  // A body without any points must be handled as no raised hand and must not switch dictation back
  // on.
  run_frame(*pose, {person_with_body({})});
  EXPECT_FALSE(palu->transcription_enabled());

  palu->start_transcription();  // by a speech command
  // Eight checks are more than the five that would end the pose's own dictation, so a pose that
  // ignored who switched it on would fail here.
  for (int i = 0; i < 8; ++i) run_frame(*pose, {down});
  EXPECT_TRUE(palu->transcription_enabled()) << "what the pose did not switch on it leaves on";
}

TEST_F(RaiseHand, ItLoadsTheRecogniserItNeedsAndNeverRunsTheEntrysAction) {
  auto pose = make(R"({"hand": "right", "action": {"class": "keyboard", "method": "press", "args": ["x"]}})");
  EXPECT_EQ(pose->force_load_modules(), std::vector<std::string>{"speech"})
      << "without the recogniser, dictation shown as on would type nothing";
  run_frame(*pose, {person_with_body(raised_left_points())});
  EXPECT_TRUE(palu->transcription_enabled());
  // Reads the log and not the held keys, because a press that was already let go would no longer
  // show among those.
  EXPECT_TRUE(keyboard->log.entries().empty());
}

// Covers both ways of letting go with one pose. The second raise also shows that a released pose
// can switch dictation on again.
TEST_F(RaiseHand, ASwapOrAPersonLostSwitchesOffWhatThePoseSwitchedOn) {
  auto pose = make(R"({"hand": "right"})");
  const PersonPtr up = person_with_body(raised_left_points());
  run_frame(*pose, {up});
  ASSERT_TRUE(pose->holds_input());
  // No frame runs before the checks, so the switch-off must happen inside this call.
  pose->release_held();
  EXPECT_FALSE(palu->transcription_enabled());
  EXPECT_FALSE(pose->holds_input());

  run_frame(*pose, {up});
  ASSERT_TRUE(palu->transcription_enabled());
  // The times add up: the second empty frame comes 1.15 seconds after the last raise.
  for (double t : {0.1, 1.05}) {  // nobody in the frame, for longer than the grace
    clock.advance(t);
    run_frame(*pose, {});
  }
  EXPECT_FALSE(palu->transcription_enabled());
}

TEST_F(RaiseHand, AnEntryWithoutAUsableHandIsRefused) {
  // The two messages differ only in the ending: an absent key is reported as missing, a wrong
  // value is quoted back. Both are compared in full.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", R"(The raised-hand dictation "hand" must be "left" or "right", not missing)"},
      {R"({"hand": "up"})", R"(The raised-hand dictation "hand" must be "left" or "right", not 'up')"},
  };
  for (const auto& [entry, message] : cases) {
    try {
      make(entry);
      ADD_FAILURE() << "built: " << entry;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

}  // namespace
}  // namespace corvane
