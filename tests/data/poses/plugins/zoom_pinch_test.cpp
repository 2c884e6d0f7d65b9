// The two-hand zoom: the count of gesture frames before scrolling, the
// threshold, the sign and size of each scroll, and the settings it needs.

#include "data/poses/plugins/zoom_pinch.h"

#include <gtest/gtest.h>

#include "support/hand_pose_fixture.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using plugins::zoom_pinch::ZoomEvent;

// Both index fingers pinched, palms towards the camera, wrists `gap` either side of the middle.
HandShape zoom_left(double gap) { return left_hand().at(0.5 - gap, 0.7).pinch("index"); }
HandShape zoom_right(double gap) { return right_hand().at(0.5 + gap, 0.7).pinch("index"); }
PersonPtr zoom_frame(double gap) { return person_with(zoom_left(gap), zoom_right(gap)); }

// Expected speeds come from the pose's own distance function on the same landmarks, so they can be
// compared as exact text. The result is dereferenced unchecked, so use it only with gaps whose
// hands have a palm height.
double measure(double gap) {
  return *ZoomEvent::_get_hands_dist(Hand(Side::RIGHT, hand_points(zoom_right(gap))),
                                     Hand(Side::LEFT, hand_points(zoom_left(gap))));
}

struct Zoom : HandPoseFixture {
  // Merges one key and leaves the other zoom settings as they are. The tests call it before
  // building the pose that should see the value.
  void set(const char* key, const Json& value) { settings.store().merge_in_memory(Json{{"hands", {{"zoom", {{key, value}}}}}}); }
  // Returns only the scrolls of this batch, but the pose keeps its count and last distance from
  // earlier calls, so successive calls continue one gesture. A negative gap stands for a frame
  // without hands.
  std::vector<std::string> scrolls(Pose& pose, const std::vector<double>& gaps) {
    mouse->log.clear();
    for (double gap : gaps) run_frame(pose, {gap < 0 ? person_without_hands() : zoom_frame(gap)});
    return mouse->log.entries();
  }
  static std::string scroll(double speed) { return "scroll " + float_text(speed) + " " + float_text(speed); }
};

TEST_F(Zoom, ScrollingStartsOnTheSwitchFrameAndTwoFramesAtTheLeast) {
  for (int frames_for_switch : {0, 1, 2, 3}) {
    SCOPED_TRACE(frames_for_switch);
    set("frames_for_switch", frames_for_switch);
    auto pose = build("zoom_pinch", R"({"hand": "right"})");
    const std::vector<double> gaps = {0.10, 0.15, 0.20, 0.25};
    std::vector<std::string> expected;
    // A scroll needs an earlier distance to compare with, so settings 0, 1 and 2 all start at the
    // second frame (0.15 against 0.10). With 3 the first scroll is 0.20 against 0.15: the second
    // frame was measured although it did not scroll.
    for (size_t i = std::max(2, frames_for_switch) - 1; i < gaps.size(); ++i)
      expected.push_back(scroll(measure(gaps[i]) - measure(gaps[i - 1])));
    EXPECT_EQ(scrolls(*pose, gaps), expected);
  }
}

// The threshold is computed by the same subtraction as the change it is tested against, so the two
// are exactly equal and the comparison must be strict.
TEST_F(Zoom, AChangeEqualToTheThresholdDoesNotScrollALargerOneScrollsInFullBothWays) {
  set("movement_threshold", measure(0.15) - measure(0.10));
  auto pose = build("zoom_pinch", R"({"hand": "left"})");
  EXPECT_EQ(scrolls(*pose, {0.10, 0.15}), std::vector<std::string>{});
  // `apart` is taken from 0.15, not 0.10: the frame that was too small to scroll still became the
  // reference. The threshold is not subtracted from the speed, and closing hands give a negative
  // one.
  const double apart = measure(0.25) - measure(0.15), together = measure(0.10) - measure(0.25);
  ASSERT_GT(apart, 0);
  EXPECT_EQ(scrolls(*pose, {0.25, 0.10}), (std::vector<std::string>{scroll(apart), scroll(together)}));
  EXPECT_LT(together, 0);
}

TEST_F(Zoom, AnyFrameWithoutTheGestureStartsTheCountAgain) {
  auto pose = build<ZoomEvent>("zoom_pinch", R"({"hand": "right"})");
  HandShape middle_too = zoom_right(0.2);
  middle_too.move("middle_tip", hand_points(middle_too)[4].second);  // onto the thumb tip as well
  HandShape turned = zoom_right(0.2);
  turned.facing = false;
  const std::pair<const char*, PersonPtr> breaks[] = {
      {"one hand", person_with(std::nullopt, zoom_right(0.2))},
      {"middle pinched too", person_with(zoom_left(0.2), middle_too)},
      {"palm turned away", person_with(zoom_left(0.2), turned)},
  };
  // The 0.3 frame that ends one round still counts when the next begins, so the count may be above
  // 2 here; hence "at least".
  for (const auto& [what, person] : breaks) {
    SCOPED_TRACE(what);
    scrolls(*pose, {0.1, 0.2});
    EXPECT_GE(pose->frames_held(), 2);
    run_frame(*pose, {person});
    EXPECT_EQ(pose->frames_held(), 0);
    EXPECT_EQ(scrolls(*pose, {0.3}), std::vector<std::string>{}) << "the first frame of a gesture only measures";
  }
}

TEST_F(Zoom, TheSameScrollsWhicheverHandTheEntryNames) {
  const std::vector<double> gaps = {0.1, 0.2, 0.12};
  EXPECT_EQ(scrolls(*build("zoom_pinch", R"({"hand": "Left"})"), gaps),
            scrolls(*build("zoom_pinch", R"({"hand": "RIGHT"})"), gaps));
}

TEST_F(Zoom, HandsWithoutPalmHeightSkipTheirFrameAction) {
  auto pose = build("zoom_pinch", R"({"hand": "right"})");
  HandShape flat_left = zoom_left(0.2), flat_right = zoom_right(0.2);
  // Putting the base of the middle finger on the wrist leaves a palm of zero height, so there is
  // no scale to measure the distance by.
  for (HandShape* h : {&flat_left, &flat_right}) h->move("middle_base", hand_points(*h)[0].second);
  scrolls(*pose, {0.1});
  run_frame(*pose, {person_with(flat_left, flat_right)});
  EXPECT_TRUE(mouse->log.entries().empty());
  // The change is measured from 0.1 across the skipped frame, and it scrolls at once because that
  // frame did not restart the count.
  EXPECT_EQ(scrolls(*pose, {0.2}), std::vector<std::string>{scroll(measure(0.2) - measure(0.1))})
      << "the skipped frame recorded nothing";
}

TEST_F(Zoom, TheEntryNeedsAHandAndTheModeTheFourSettings) {
  EXPECT_EQ(refusal<ValueError>("zoom_pinch", R"({"hand": null})"), "hand must not be None");
  EXPECT_EQ(refusal<ValueError>("zoom_pinch", "{}"), "hand must not be None");
  EXPECT_EQ(refusal<KeyError>("zoom_pinch", R"({"hand": "both"})"), "'BOTH'");
  const std::string file = " in the configuration file '" + config().path() + "'";
  set("frames_held", "none");
  EXPECT_EQ(refusal<ValueError>("zoom_pinch", R"({"hand": "right"})"),
            "The setting \"hands/zoom/frames_held\" must be a number, not 'none'" + file);
  // The bad "frames_held" value is still in place, so this also shows that a missing
  // "starting_distance" is reported ahead of it.
  settings.store().modify_in_memory([](Json& s) { s["hands"]["zoom"].erase("starting_distance"); });
  EXPECT_EQ(refusal<ValueError>("zoom_pinch", R"({"hand": "right"})"),
            "The setting \"hands/zoom/starting_distance\" is missing" + file);
}

}  // namespace
}  // namespace corvane
