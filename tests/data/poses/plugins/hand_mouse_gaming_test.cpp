// The hand mouse for games: its entry, the palm mapped through the box in the
// pixels of the frame the box is drawn on, the zoom and re-centring flags, and
// game-path moves that coalesce instead of queueing up.

#include "data/poses/plugins/hand_mouse_gaming.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/box_geometry.h"
#include "support/pointer_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::hand_mouse_gaming::HandMouseGaming;

// Returns its input: a settled smoother.
struct PassThrough : Smoother {
  // Handing the palm back unchanged lets the expected moves be worked out from the box, the frame
  // and the screen alone, with no filter state to allow for.
  SmoothedPoint update(double x, double y) override { return {x, y}; }
};

// Poses come from two places here: build() goes through the JSON entry, so it tests parsing and
// defaults, while settled() fills the settings directly to swap in a smoother that no entry names.
struct HandMouseGamingTest : PointerFixture {
  std::shared_ptr<HandMouseGaming> build(const char* entry) {
    return HandMouseGaming::from_kwargs(parse_json(entry));
  }
  // A settled pose on the right hand's default box, drawn once on a frame of `frame` pixels.
  std::shared_ptr<HandMouseGaming> settled(cv::Size frame = {640, 480}) {
    // Starting from the defaults keeps the right hand's own box and zoom sizes, so only the
    // smoother differs from a pose built by an entry.
    HandMouseGaming::Settings s = HandMouseGaming::defaults_for(Side::RIGHT);
    s.smoother = [] { return std::make_unique<PassThrough>(); };
    auto pose = std::make_shared<HandMouseGaming>(std::move(s));
    // The draw has to come before the first frame is run, because the palm is scaled to the pixels
    // of the frame the box was drawn on.
    draw(*pose, frame);
    return pose;
  }
  // This overload hides the fixture's move_for inside the struct, so the call below must name
  // PointerFixture. Unqualified, it would find only this overload, which takes a GridHand and not
  // a person.
  std::string move_for(HandMouseGaming& pose, GridHand hand) {
    return PointerFixture::move_for(pose, person_with_grid_hand(Side::RIGHT, hand));
  }
};

TEST_F(HandMouseGamingTest, TheEntryChoosesTheBoxAndTheSmoother) {
  struct Case {
    const char* entry;
    Geometry box;
    const char* smoother;
  };
  // Keys override the defaults one by one: "x": 100 alone keeps y, width and height. The hand is
  // read in any letter case but a smoother's name is not, so "exponentialsmoother" falls back to
  // one euro, as do null and "ContracturesSmoother". A whole number written as 80.0 is accepted as
  // a size.
  const Case cases[] = {
      {R"({"hand": "right"})", {320, 240, 320, 240}, "one euro"},
      {R"({"hand": "LEFT"})", {0, 240, 320, 240}, "one euro"},
      {R"({"hand": "Left", "x": 100})", {100, 240, 320, 240}, "one euro"},
      {R"({"hand": "right", "x": 0, "y": 0, "width": 100, "height": 80.0})", {0, 0, 100, 80}, "one euro"},
      {R"({"hand": "right", "smoother": "ExponentialSmoother"})", {320, 240, 320, 240}, "exponential 0.5"},
      {R"({"hand": "right", "smoother": "OneEuroSmootherAutoCalibrate"})", {320, 240, 320, 240}, "auto"},
      {R"({"hand": "right", "smoother": "exponentialsmoother"})", {320, 240, 320, 240}, "one euro"},
      {R"({"hand": "right", "smoother": "ContracturesSmoother"})", {320, 240, 320, 240}, "one euro"},
      {R"({"hand": "right", "smoother": null, "action": {"class": "mouse", "method": "click"},
           "enabled": true, "view_element": {"file": "nothing.py"}, "name": "hand_mouse_gaming"})",
       {320, 240, 320, 240}, "one euro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto pose = build(c.entry);
    EXPECT_EQ(geometry(*pose->box()), c.box);
    EXPECT_EQ(pose->view_element(), pose->box());
    EXPECT_EQ(pose->zoom_index(), 3u);
    EXPECT_FALSE(pose->method()) << "the pose moves the cursor itself";
    Smoother& smoother = pose->smoother();
    // The auto-calibrating type is tried first, so it would still be told apart if it also passed
    // as a OneEuroSmoother. The cast to a reference would throw on a mismatch, but it is reached
    // only after the pointer cast to the same type has succeeded.
    const std::string kind = dynamic_cast<OneEuroSmootherAutoCalibrate*>(&smoother) ? "auto"
                             : dynamic_cast<OneEuroSmoother*>(&smoother)            ? "one euro"
                             : dynamic_cast<ExponentialSmoother*>(&smoother)
                                 ? "exponential " + float_text(dynamic_cast<ExponentialSmoother&>(smoother).alpha)
                                 : "other";
    EXPECT_EQ(kind, c.smoother);
  }
  // The six sizes run from a quarter to one and a half times the default box in steps of 80 x 60.
  // Index 3, where a pose starts, is the default 320 x 240 itself.
  const auto levels = build(R"({"hand": "right"})")->zoom_levels();
  const std::array<std::pair<int, int>, 6> expected{{{80, 60}, {160, 120}, {240, 180}, {320, 240}, {400, 300}, {480, 360}}};
  EXPECT_EQ(levels, expected);
}

TEST_F(HandMouseGamingTest, JitterCorrectionAveragesFramesAndTurnsOnTheDriversSmoothing) {
  // The setting is stored before the pose is built, since the checks below expect the finished
  // pose to hold the averaging smoother already.
  settings.store().set("hands/jitter_correction", true);
  auto pose = build(R"({"hand": "right", "smoother": "ExponentialSmoother", "jitter_correction_strength": 3})");
  ASSERT_TRUE(pose->jitter_correction());
  auto* contractures = dynamic_cast<ContracturesSmoother*>(&pose->smoother());
  ASSERT_NE(contractures, nullptr) << "the entry's smoother gives way";
  EXPECT_EQ(contractures->x_filter.smoothing_frames, 3);
  // Without a strength in the entry, five frames are averaged. The cast to a reference throws if
  // the smoother is of another type, which fails the test, and the temporary pose lives until the
  // end of the statement, so the reference stays valid.
  EXPECT_EQ(dynamic_cast<ContracturesSmoother&>(build(R"({"hand": "left"})")->smoother()).x_filter.smoothing_frames, 5);

  draw(*pose, {640, 480});
  // A single palm averages to itself, so the exact target is known: (480 - 320) x 6 = 960 and (360
  // - 240) x 4.5 = 540. The last word of the call is the driver's smoothing flag.
  EXPECT_EQ(move_for(*pose, {.palm = {0.75, 0.75}}), "move_to_directinput 960.0 540.0 True");
  settings.store().set("hands/jitter_correction", false);
  auto plain = build(R"({"hand": "right"})");
  draw(*plain, {640, 480});
  const std::string move = move_for(*plain, {.palm = {0.75, 0.75}});
  // Only the call's name and its flag are compared, because the coordinates pass through a real
  // one euro smoother here.
  EXPECT_TRUE(move.starts_with("move_to_directinput ") && move.ends_with(" False")) << move;
}

TEST_F(HandMouseGamingTest, BadEntriesAreRefusedNamingTheKey) {
  struct Case {
    const char* entry;
    const char* message;
  };
  // Each entry breaks one rule and the message names its key. 7 is just under the smallest box
  // side of 8, and 0 just under the smallest strength of 1. A fraction is refused, not rounded.
  const Case cases[] = {
      {"{}", R"(The hand mouse for games "hand" must be "left" or "right", not missing)"},
      {R"({"hand": "up"})", R"(The hand mouse for games "hand" must be "left" or "right", not 'up')"},
      {R"({"hand": "right", "x": 1.5})", R"(The hand mouse for games "x" must be a whole number, not 1.5)"},
      {R"({"hand": "right", "y": "top"})", R"(The hand mouse for games "y" must be a number, not 'top')"},
      {R"({"hand": "right", "width": 7})", R"(The hand mouse for games "width" must be from 8 to 1000000, not 7)"},
      {R"({"hand": "right", "height": 0})", R"(The hand mouse for games "height" must be from 8 to 1000000, not 0)"},
      {R"({"hand": "right", "jitter_correction_strength": 0})",
       R"(The hand mouse for games "jitter_correction_strength" must be at least 1, not 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal<Error>("hand_mouse_gaming", c.entry), c.message) << c.entry;
}

// Default right-hand box, 640 x 480 frame, 1920 x 1080 screen, smoother settled.
TEST_F(HandMouseGamingTest, ThePalmMapsThroughTheBoxClampedAndTruncated) {
  struct Case {
    cv::Point2d palm;
    double unit;  // 1/16: near, box at 1.0; 1/64: far, box at 0.6
    const char* move;
  };
  // The edges clamp in box pixels before scaling: a palm at 1.25 is at x = 800, beyond the box's
  // right edge at 640, so it gives 1920. The last row tells the two boxes apart: 0.59 is (377.6,
  // 283.2), inside the near box that starts at (320, 240) but outside the far one that starts at
  // (384, 288), so it clamps to 0.
  const Case cases[] = {
      {{0.75, 0.75}, 1.0 / 16, "move_to_directinput 960.0 540.0 False"},
      {{0.5, 0.5}, 1.0 / 16, "move_to_directinput 0.0 0.0 False"},
      {{0.25, 0.25}, 1.0 / 16, "move_to_directinput 0.0 0.0 False"},
      {{1.0, 1.0}, 1.0 / 16, "move_to_directinput 1920.0 1080.0 False"},
      {{1.25, 0.75}, 1.0 / 16, "move_to_directinput 1920.0 540.0 False"},
      // (486.25 - 320) x 6 = 997.5, (364.6875 - 240) x 4.5 = 561.09375: truncated.
      {{0.759765625, 0.759765625}, 1.0 / 16, "move_to_directinput 997.0 561.0 False"},
      // The far box: 192 x 144 at (384, 288), scales 10 and 7.5.
      {{0.75, 0.75}, 1.0 / 64, "move_to_directinput 960.0 540.0 False"},
      {{0.759765625, 0.759765625}, 1.0 / 64, "move_to_directinput 1022.0 575.0 False"},
      {{0.59, 0.59}, 1.0 / 64, "move_to_directinput 0.0 0.0 False"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.palm) + " unit " + std::to_string(c.unit));
    // A new pose for each row keeps the recorded palm and the box size of one row out of the next.
    auto pose = settled();
    EXPECT_EQ(move_for(*pose, {.palm = c.palm, .unit = c.unit}), c.move);
  }
}

TEST_F(HandMouseGamingTest, ThePalmIsTakenInThePixelsOfTheFrameTheBoxIsDrawnOn) {
  // The configured view is 640 x 480, the camera frame 1280 x 720: the box
  // (320, 240, 320, 240) is drawn in frame pixels, so the palm at its centre
  // (480, 360) of 1280 x 720 must reach the screen's centre.
  auto pose = settled({1280, 720});
  // The palm is 0.375 x 1280 = 480 and 0.5 x 720 = 360. Scaled by the 640 x 480 view instead, it
  // would be (240, 240) and clamp to the screen's corner, 0 0.
  EXPECT_EQ(move_for(*pose, {.palm = {0.375, 0.5}}), "move_to_directinput 960.0 540.0 False");
  EXPECT_EQ(pose->box()->point(), cv::Point(480, 360)) << "the dot marks the palm where the box is drawn";
}

TEST_F(HandMouseGamingTest, ZoomFlagsStepThroughTheSizesOneAFrameWithinTheList) {
  auto pose = settled();
  const PersonPtr near = person_with_grid_hand(Side::RIGHT, {.palm = {0.75, 0.75}});
  const PersonPtr far = person_with_grid_hand(Side::RIGHT, {.palm = {0.75, 0.75}, .unit = 1.0 / 64});
  // Raises the flags first, since the pose reads them while the frame runs, then returns the box
  // as that frame left it. The zoom level carries over from one call to the next.
  auto step = [&](std::initializer_list<const char*> raised, const PersonPtr& person) {
    for (const char* flag : raised) flags->set(flag, true);
    run_frame(*pose, {person});
    return geometry(*pose->box());
  };
  EXPECT_EQ(step({"aoi_zoom_in"}, near), (Geometry{360, 270, 240, 180})) << "zoomed in the same frame";
  EXPECT_EQ(step({"aoi_zoom_in"}, near), (Geometry{400, 300, 160, 120}));
  EXPECT_EQ(step({"aoi_zoom_in"}, near), (Geometry{440, 330, 80, 60})) << "three steps: 80 x 60 about (480, 360)";
  EXPECT_EQ(step({}, far), (Geometry{456, 342, 48, 36})) << "and 0.6 of it for a far hand";
  EXPECT_EQ(step({"aoi_zoom_in"}, far), (Geometry{456, 342, 48, 36})) << "the first level stays";
  EXPECT_FALSE(flags->is_set("aoi_zoom_in")) << "but the flag is lowered";
  EXPECT_EQ(pose->zoom_index(), 0u);

  // Two more steps than needed: five go from index 0 to index 5, and the other two must leave it
  // there.
  for (int i = 0; i < 7; ++i) step({"aoi_zoom_out"}, near);
  EXPECT_EQ(pose->zoom_index(), 5u) << "the last level stays";
  EXPECT_EQ(geometry(*pose->box()), (Geometry{240, 180, 480, 360}));

  step({"aoi_zoom_in", "aoi_zoom_out"}, near);
  EXPECT_EQ(pose->zoom_index(), 4u) << "zooming in wins the frame";
  EXPECT_TRUE(flags->is_set("aoi_zoom_out")) << "zooming out waits";
  // No flag is raised here. The zoom out left over from the frame before is used up now, taking
  // the index from 4 back to 5.
  step({}, near);
  EXPECT_EQ(pose->zoom_index(), 5u);
  EXPECT_FALSE(flags->is_set("aoi_zoom_out"));

  step({"aoi_zoom_out"}, person_without_hands());
  EXPECT_TRUE(flags->is_set("aoi_zoom_out")) << "flags wait while the hand is away";
}

TEST_F(HandMouseGamingTest, ResetCentresTheBoxOnTheLastSmoothedPalmBeforeTheZoomStep) {
  auto pose = settled();
  const PersonPtr near = person_with_grid_hand(Side::RIGHT, {.palm = {0.5, 0.5}});
  flags->set("reset_aoi_box", true);
  run_frame(*pose, {near});
  // The flag is lowered even though there was nothing to centre on, so a reset asked for too early
  // is spent and does not fire on a later frame.
  EXPECT_EQ(geometry(*pose->box()), (Geometry{320, 240, 320, 240})) << "no palm recorded yet: the box stays";
  EXPECT_FALSE(flags->is_set("reset_aoi_box"));

  // The palm of that frame, (320, 240), is recorded; a later frame elsewhere re-centres there.
  flags->set("reset_aoi_box", true);
  flags->set("aoi_zoom_in", true);
  run_frame(*pose, {person_with_grid_hand(Side::RIGHT, {.palm = {0.625, 0.6875}})});
  EXPECT_EQ(pose->box()->original_center(), cv::Point(320, 240));
  // The 240 x 180 box about (320, 240) starts at (200, 150). This frame's own palm, (400, 330), is
  // recorded only after the reset has used the old one; the other order would centre the box
  // there.
  EXPECT_EQ(geometry(*pose->box()), (Geometry{200, 150, 240, 180})) << "re-centred, then zoomed, in one frame";
  EXPECT_EQ(pose->box()->point(), cv::Point(400, 330)) << "the dot moved on to this frame's palm";
}

TEST_F(HandMouseGamingTest, FramesFasterThanTheMovesLeaveOneWaitingAndTheLastTargetWins) {
  auto pose = settled();
  // Nothing given to this pool runs before drain(), which stands for moves slower than the camera.
  BlockedPool blocked;
  for (int i = 0; i < 30; ++i) {
    const PersonPtr person = person_with_grid_hand(Side::RIGHT, {.palm = {0.55 + i * 0.005, 0.75}});
    // Each target replaces the one still waiting, so thirty submissions leave a single job. That
    // job must take its target when it runs, not when it was queued, or the first palm would win.
    if (pose->activate(person)) pose->submit_action(blocked.pool, person, nullptr);
  }
  blocked.drain();
  // The last palm, (0.695, 0.75): (444.8 - 320) x 6 = 748.8.
  EXPECT_EQ(calls(), std::vector<std::string>{"move_to_directinput 748.0 540.0 False"});
}

}  // namespace
}  // namespace corvane
