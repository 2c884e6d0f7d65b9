// Open-palm dictation: timed holds on a fake clock switch the speech
// controller's transcription on and off; the finger lights and the ring.

#include "data/poses/plugins/palm_transcribe.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/drivers/palu_controller.h"
#include "support/hand_shapes.h"
#include "support/pose_fixture.h"
#include "support/scoped_cwd.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::palm_transcribe::PalmTranscribe;

constexpr double DT = 1.0 / 16;  // exact in binary, so 16 frames are exactly the hold time

enum class Shown { OPEN, CLOSED, POINTING, GONE };

PersonPtr person_showing(Shown shown) {
  switch (shown) {
    case Shown::OPEN: return person_with_extension_hand({true, true, true, true, true});
    case Shown::CLOSED: return person_with_extension_hand({false, false, false, false, false});
    case Shown::POINTING: return person_with_extension_hand({true, true, false, false, false});
    case Shown::GONE: return person_without_hands();
  }
  return nullptr;
}

struct Palm : PoseFixture {
  ScopedCwd cwd{source_dir()};  // the hand pictures
  ShippedHandThresholds thresholds;
  std::shared_ptr<PaluController> palu = std::make_shared<PaluController>();

  Palm() { install_driver("palu_controller", palu); }

  std::shared_ptr<PalmTranscribe> make(bool index_only = false) {
    return std::make_shared<PalmTranscribe>(Side::RIGHT, index_only, clock.clock());
  }
  // One frame DT after the last, as the processor runs it.
  void frame(PalmTranscribe& pose, Shown shown) {
    run_frame(pose, {person_showing(shown)});
    clock.advance(DT);
  }
};

struct Span {
  Shown shown;
  int frames;
};

struct HoldCase {
  const char* what;
  bool index_only;
  bool on_by_speech;  // transcription switched on by a speech command first
  std::vector<Span> runs;
  // The frames (counted from 0) on which transcription went on and off.
  std::vector<int> switched_on, switched_off;
};

TEST_F(Palm, TimedHoldsSwitchDictationOnAndOff) {
  const HoldCase cases[] = {
      {"0.9 s held, then closed", false, false, {{Shown::OPEN, 15}, {Shown::CLOSED, 10}}, {}, {}},
      {"held on: on at 1.0 s", false, false, {{Shown::OPEN, 20}}, {16}, {}},
      // 0.1875 s out of the shape early in the hold, and again once on: both forgiven.
      {"two short flickers",
       false,
       false,
       {{Shown::OPEN, 8}, {Shown::CLOSED, 3}, {Shown::OPEN, 19}, {Shown::CLOSED, 3}, {Shown::OPEN, 5}},
       {16},
       {}},
      // Lost at frame 20; frame 24 lies exactly 0.25 s later, frame 25 beyond.
      // A new hold then switches on again.
      {"closed after the grace, held again",
       false,
       false,
       {{Shown::OPEN, 20}, {Shown::CLOSED, 10}, {Shown::OPEN, 20}},
       {16, 46},
       {25}},
      {"the hand leaves", false, false, {{Shown::OPEN, 20}, {Shown::GONE, 3}}, {16}, {20}},
      {"on by speech stays on",
       false,
       true,
       {{Shown::OPEN, 5}, {Shown::CLOSED, 10}, {Shown::GONE, 5}},
       {},
       {}},
      {"pointing wanted, open palm shown", true, false, {{Shown::OPEN, 20}}, {}, {}},
      {"pointing wanted and shown", true, false, {{Shown::POINTING, 20}, {Shown::GONE, 1}}, {16}, {20}},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.what);
    palu->stop_transcription();
    if (c.on_by_speech) palu->start_transcription();
    auto pose = make(c.index_only);
    std::vector<int> on, off;
    bool was = palu->transcription_enabled();
    int n = 0;
    for (const Span& run : c.runs) {
      for (int i = 0; i < run.frames; ++i, ++n) {
        frame(*pose, run.shown);
        const bool now = palu->transcription_enabled();
        if (now && !was) on.push_back(n);
        if (!now && was) off.push_back(n);
        was = now;
      }
    }
    EXPECT_EQ(on, c.switched_on);
    EXPECT_EQ(off, c.switched_off);
  }
}

TEST_F(Palm, TheFingersLightAndTheRingFillsWhileTheShapeIsHeld) {
  auto pose = make();
  const auto& element = pose->progress_element();
  EXPECT_EQ(pose->view_element(), element);
  EXPECT_EQ(element->position(), cv::Point(20, 20));
  EXPECT_EQ(element->size(), 80);
  EXPECT_FALSE(element->active_text()) << "no text under the full ring";

  frame(*pose, Shown::POINTING);
  EXPECT_EQ(element->triggered(), (FingerLights{{true, true, false, false, false}}));
  frame(*pose, Shown::OPEN);  // the hold's first frame leaves the ring empty
  EXPECT_TRUE(element->triggered().all());
  EXPECT_EQ(element->progress(), 0.0);
  for (int i = 0; i < 8; ++i) frame(*pose, Shown::OPEN);
  EXPECT_DOUBLE_EQ(element->progress(), 0.5);
  for (int i = 0; i < 8; ++i) frame(*pose, Shown::OPEN);
  EXPECT_DOUBLE_EQ(element->progress(), 1.0);
  frame(*pose, Shown::OPEN);
  EXPECT_DOUBLE_EQ(element->progress(), 1.0) << "full while dictating";
  frame(*pose, Shown::GONE);
  EXPECT_EQ(element->progress(), 0.0);
  EXPECT_EQ(element->triggered(), FingerLights{});
}

TEST_F(Palm, TheSwitchOffWaitsBehindTheSwitchOnItsCheckDecided) {
  BlockedPool workers;
  auto pose = make();
  auto step = [&](Shown shown) {
    PersonPtr person = person_showing(shown);
    if (pose->activate(person)) pose->submit_action(workers.pool, person, nullptr);
    clock.advance(DT);
  };
  for (int i = 0; i < 17; ++i) step(Shown::OPEN);  // the start is queued, not run
  step(Shown::GONE);                              // and the stop behind it
  EXPECT_FALSE(palu->transcription_enabled());
  workers.drain();
  EXPECT_FALSE(palu->transcription_enabled()) << "a stop that overtook its start would leave dictation on";
}

TEST_F(Palm, ASwapOrALostHandSwitchesOffWhatThePoseSwitchedOn) {
  auto pose = make();
  for (int i = 0; i < 17; ++i) frame(*pose, Shown::OPEN);
  ASSERT_TRUE(palu->transcription_enabled());
  EXPECT_TRUE(pose->holds_input());
  pose->release_held();  // a mode swap, the shutdown
  EXPECT_FALSE(palu->transcription_enabled());
  EXPECT_FALSE(pose->holds_input());
  EXPECT_EQ(pose->progress_element()->progress(), 0.0);

  for (int i = 0; i < 17; ++i) frame(*pose, Shown::OPEN);
  ASSERT_TRUE(palu->transcription_enabled()) << "a new hold after the swap";
  for (double t : {0.1, 1.05}) {  // nobody in the frame, for longer than the grace
    clock.advance(t);
    run_frame(*pose, {});
  }
  EXPECT_FALSE(palu->transcription_enabled());
}

TEST_F(Palm, TheEntryNamesAHandAndTheShape) {
  auto pose = PalmTranscribe::from_kwargs(parse_json(
      R"({"hand": "LEFT", "index_only": true, "action": {"class": "keyboard", "method": "press", "args": ["x"]}})"));
  EXPECT_EQ(pose->hand(), Side::LEFT);
  EXPECT_TRUE(pose->index_only());
  EXPECT_FALSE(pose->method()) << "an action in the entry has no effect";
  EXPECT_EQ(pose->force_load_modules(), std::vector<std::string>{"speech"});
  for (const char* entry : {R"({})", R"({"hand": "middle"})"}) {
    try {
      PalmTranscribe::from_kwargs(parse_json(entry));
      ADD_FAILURE() << "built: " << entry;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find("The open-palm dictation \"hand\" must be \"left\" or \"right\""),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace corvane
