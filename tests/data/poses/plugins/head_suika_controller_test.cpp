// The head-steered game mouse: sideways steps from tilt or turn, one click per
// fish face, and its moves through the real desktop mouse driver.

#include "data/poses/plugins/head_suika_controller.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/platform/input_recorder.h"
#include "support/nose_tracking_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::head_suika_controller::HeadSuikaController;
using Strings = std::vector<std::string>;

// Lets a test script the fish face with fish() and the tilt or turn with the person it feeds in,
// then read the result from the mouse log. The classifier found at the start is put back at the
// end.
struct GameMousePose : PoseFixture {
  ScopedHeadThresholds thresholds;
  std::shared_ptr<ScriptedClassifier> classifier = std::make_shared<ScriptedClassifier>();
  std::shared_ptr<const FacialGestureClassifier> previous = Head::classifier();

  GameMousePose() { Head::set_classifier(classifier); }
  ~GameMousePose() override { Head::set_classifier(previous); }

  std::shared_ptr<HeadSuikaController> make(const std::string& json = R"({"show_face": false})") {
    return HeadSuikaController::from_kwargs(parse_json(json));
  }
  // Sets the label for the frames that follow; a pose notices the change when its next frame is
  // checked.
  void fish(bool on) { classifier->label = class_of(on ? "fish_face" : "resting"); }
  // Counts presses, so one click is one, whatever "wait" and "up" entries come after it.
  int clicks() {
    const Strings log = mouse->log.entries();
    return static_cast<int>(std::count(log.begin(), log.end(), "down left"));
  }
};

TEST_F(GameMousePose, TheEntryChoosesTheMeasureAndTheFace) {
  EXPECT_THROW(make(R"({"show_face": "true"})"), ValueError);
  // The method is valid here; what gets the entry refused is the missing show_face.
  EXPECT_THROW(make(R"({"method": "tilt"})"), ValueError);
  EXPECT_TRUE(make()->view_elements().empty());
  auto shown = make(R"({"show_face": true})");
  ASSERT_EQ(shown->view_elements().size(), 1u);
  EXPECT_EQ(shown->face_element()->face_colour(), cv::Scalar(0, 255, 0));

  auto tilt = make(R"({"method": "tilt", "show_face": false})");
  // The capital T is not refused. This pose steers by turn instead, and a tilted head that is not
  // turned leaves it inactive, so the log holds one move.
  auto turn = make(R"({"method": "Tilt", "show_face": false})");
  for (const auto& pose : {tilt, turn}) run_frame(*pose, {person_with_tilt(-0.5)});
  EXPECT_EQ(mouse->log.entries(), Strings{"move -10.0 0.0"}) << "only \"tilt\" steers by tilt";
  EXPECT_FALSE(turn->is_active());
}

TEST_F(GameMousePose, AFishFaceClicksOncePerEpisodeEvenAcrossALostFace) {
  auto pose = make();
  fish(true);
  run_frame(*pose, {person_with_turn(0)});
  EXPECT_EQ(clicks(), 1) << "on the very first frame with a face";
  for (int i = 0; i < 5; ++i) run_frame(*pose, {person_with_turn(0)});
  EXPECT_EQ(clicks(), 1);
  // Both ways of losing the face are tried, a person without one and a frame with nobody, and
  // neither may clear the latch.
  run_frame(*pose, {person_without_face()});
  run_frame(*pose, {});
  run_frame(*pose, {person_with_turn(0)});
  EXPECT_EQ(clicks(), 1) << "the face came back still making the fish face";
  fish(false);
  run_frame(*pose, {person_with_turn(0)});
  fish(true);
  run_frame(*pose, {person_with_turn(0)});
  EXPECT_EQ(clicks(), 2) << "a frame without it, then the fish face again";
  fish(false);
  run_frame(*pose, {person_with_turn(-0.05)});  // turning, no fish face: the action clears the latch
  EXPECT_FALSE(pose->mouse_click());
  EXPECT_FALSE(pose->holds_input());
}

TEST_F(GameMousePose, AFishFaceAndBothSidesClickThenMoveLeftThenRight) {
  // With limits of 0.01 and -0.01, a turn of 0 lies below the first and above the second, so both
  // sides trigger in one frame. The log then fixes the order: click, left, right.
  Head::set_thresholds(HeadThresholds{0.01, -0.01, -0.3, 0.3});  // a straight face turned both ways
  auto pose = make();
  fish(true);
  run_frame(*pose, {person_with_turn(0)});
  EXPECT_EQ(mouse->log.entries(), (Strings{"down left", "wait 0.1", "up left", "move -10.0 0.0", "move 10.0 0.0"}));
}

// The pool runs nothing until drain(). Were the latch cleared at once on the second frame, that
// would come before the first click had set it; the third frame's click would then find it set and
// be dropped, leaving 1 click instead of 2.
TEST_F(GameMousePose, TheClearingOfTheLatchWaitsBehindTheClicksQueuedBeforeIt) {
  BlockedPool blocked;
  auto pose = make();
  auto frame = [&](bool fish_face) {
    fish(fish_face);
    auto person = person_with_turn(0);
    if (pose->activate(person)) pose->submit_action(blocked.pool, person, nullptr);
  };
  frame(true);
  frame(false);  // nothing triggers: the check clears the latch
  frame(true);
  blocked.drain();
  EXPECT_EQ(clicks(), 2);
}

TEST_F(GameMousePose, ThirtyFramesOfLeftTiltMoveTheRealPointerAbout300PixelsLeft) {
  auto recorder = std::make_shared<platform::InputRecorder>();
  auto desktop = std::make_shared<WindowsMouse>(0.2, recorder);
  // Takes the place of the logging mouse, so the result is read from the recorder and not from
  // mouse->log.
  install_driver("mouse", desktop);
  auto pose = make(R"({"method": "tilt", "show_face": false})");
  ThreadPool pool(2);
  for (int i = 0; i < 30; ++i) {
    auto person = person_with_tilt(-0.5);
    if (pose->activate(person)) pose->submit_action(pool, person, nullptr);
  }
  // The actions run on the pool's threads, so the pool has to finish before the pointer is read.
  pool.shutdown();
  const platform::CursorPoint at = *recorder->cursor_position();
  // 30 steps of -10 from x = 960 end at 660, and the tolerance is one step. The 30 cursor sets
  // show that no step was merged or lost.
  EXPECT_NEAR(at.x, 960 - 300, 10) << "steps of 10 pixels, none swallowed by smoothing";
  EXPECT_EQ(at.y, 540);
  EXPECT_EQ(recorder->cursor_sets().size(), 30u);
}

}  // namespace
}  // namespace corvane
