// The touch mouse: its entry keys, the hand point, the mapping through the box
// in the pixels of the frame the box is drawn on, the first frames, the
// shared touch points, and the box's flags.
#include "data/poses/plugins/touch_mouse.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/touch_fixture.h"

namespace corvane::plugins::touch_mouse {
namespace {

using namespace corvane::testing;

struct TouchMouseTest : TouchPoseFixture {
  std::shared_ptr<TouchMouse> make(const char* entry) {
    return TouchMouse::from_kwargs(parse_json(entry));
  }
  // Skips the entry parser and sets the smoother directly. It suits these tests because its output
  // can be worked out by hand. The x values repeat what the parser picks for each hand: the right
  // half of a 640-pixel view for the right, the left half for the left.
  std::shared_ptr<TouchMouse> exponential(Side hand = Side::RIGHT) {
    TouchMouse::Settings s;
    s.hand = hand;
    s.x = hand == Side::RIGHT ? 320 : 0;
    s.smoother = TouchMouse::SmootherKind::exponential;
    return std::make_shared<TouchMouse>(s);
  }
  // What the view does after the checks: draws the box on a frame of `size`.
  static void draw(TouchMouse& pose, cv::Size size = {640, 480}) {
    // The picture is thrown away; what counts is that update() tells the box the size of the
    // frame. Until then a hand point can't be mapped to the screen.
    cv::Mat frame(size, CV_8UC3, cv::Scalar(0, 0, 0));
    pose.box()->update(frame);
  }
  // Reads the point the mouse driver shares, not a value kept by the pose, so it tests what other
  // poses would see.
  std::pair<double, double> dom() const { return drivers.mouse->dom_hand.get(); }
  std::pair<double, double> off() const { return drivers.mouse->off_hand.get(); }
};

TEST_F(TouchMouseTest, EntryKeysBuildTheBoxAndTheSmoothers) {
  struct Case {
    const char* entry;
    AOIElement::Box box;
    TouchMouse::SmootherKind smoother;
  };
  using K = TouchMouse::SmootherKind;
  // Hand names ignore case but smoother names do not: "exponentialsmoother" falls back to one_euro
  // without an error, as does the number 5. An "action" with an unknown class is ignored. The last
  // row sits on the outer limits of position and size, which are still accepted.
  const std::vector<Case> cases = {
      {R"({"hand": "right"})", {320, 240, 320, 240}, K::one_euro},
      {R"({"hand": "LEFT"})", {0, 240, 320, 240}, K::one_euro},
      {R"({"hand": "left", "y": 10, "height": 100})", {0, 10, 320, 100}, K::one_euro},
      {R"({"hand": "right", "x": -5, "width": 8, "smoother": "ExponentialSmoother"})", {-5, 240, 8, 240},
       K::exponential},
      {R"({"hand": "right", "smoother": "exponentialsmoother"})", {320, 240, 320, 240}, K::one_euro},
      {R"({"hand": "right", "smoother": "OneEuroSmootherAutoCalibrate", "action": {"class": "nowhere"}})",
       {320, 240, 320, 240}, K::one_euro_auto_calibrate},
      {R"({"hand": "right", "smoother": 5})", {320, 240, 320, 240}, K::one_euro},
      {R"({"hand": "right", "x": -1000000, "y": 1000000, "width": 100000, "height": 100000})",
       {-1000000, 1000000, 100000, 100000}, K::one_euro},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto pose = make(c.entry);
    const AOIElement::Box b = pose->box()->box();
    EXPECT_EQ((std::vector<int>{b.x, b.y, b.width, b.height}),
              (std::vector<int>{c.box.x, c.box.y, c.box.width, c.box.height}));
    EXPECT_EQ(pose->smoother_kind(), c.smoother);
    EXPECT_EQ(pose->view_element(), pose->box());
  }
  // Several values lie just past a limit: 7 against a least size of 8, and 1000001 against
  // 1000000. A null hand is refused like a wrong name and shown as None.
  const std::pair<const char*, std::string> refused[] = {
      {R"({"hand": "up"})", "The touch mouse \"hand\" must be \"left\" or \"right\", not 'up'"},
      {R"({"hand": null})", "The touch mouse \"hand\" must be \"left\" or \"right\", not None"},
      {R"({"hand": "right", "width": 7})", "The touch mouse \"width\" must be from 8 to 100000, not 7"},
      {R"({"hand": "right", "height": 0})", "The touch mouse \"height\" must be from 8 to 100000, not 0"},
      {R"({"hand": "right", "x": 1.5})", "The touch mouse \"x\" must be a whole number, not 1.5"},
      {R"({"hand": "right", "y": "top"})", "The touch mouse \"y\" must be a number, not 'top'"},
      // The box's centre and far edge must fit an int.
      {R"({"hand": "right", "x": 2147483647})",
       "The touch mouse \"x\" must be from -1000000 to 1000000, not 2147483647"},
      {R"({"hand": "right", "y": -2147483648})",
       "The touch mouse \"y\" must be from -1000000 to 1000000, not -2147483648"},
      {R"({"hand": "right", "x": 1000001})", "The touch mouse \"x\" must be from -1000000 to 1000000, not 1000001"},
  };
  for (const auto& [entry, message] : refused) {
    try {
      make(entry);
      // Reached when the entry was accepted. The failure is noted without leaving the loop, so the
      // remaining entries are still tried.
      ADD_FAILURE() << entry;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST_F(TouchMouseTest, TheHandPointLiesTowardsThePinchAtAFixedShareOfTheHandsSize) {
  // The palm centre is the middle between wrist and middle_base, and wrist to middle_tip measures
  // 0.4. The callers add the two pinching fingertips, which set the direction alone.
  auto hand = [](PointMap extra) {
    PointMap p{{"wrist", Point(0.5, 0.6, 0)}, {"middle_base", Point(0.5, 0.4, 0)}, {"middle_tip", Point(0.5, 0.2, 0)}};
    for (auto& e : extra) p.push_back(e);
    return Hand(Side::RIGHT, p);
  };
  // Palm centre (0.5, 0.5), hand size 0.4: 0.18 towards the thumb-index midpoint.
  const double r = 0.18 / std::sqrt(2.0);
  // The fingertips' midpoint is (0.6, 0.4), up and to the right of the palm centre at 45 degrees,
  // so the 0.18 splits into about 0.127 on each axis.
  cv::Vec3d p = TouchMouse::get_hand_point(hand({{"thumb_tip", Point(0.6, 0.5, 0)}, {"index_tip", Point(0.6, 0.3, 0)}}));
  EXPECT_NEAR(p[0], 0.5 + r, 1e-12);
  EXPECT_NEAR(p[1], 0.5 - r, 1e-12);
  // However far the fingers reach, the distance stays.
  p = TouchMouse::get_hand_point(hand({{"thumb_tip", Point(0.9, 0.5, 0)}, {"index_tip", Point(0.9, 0.5, 0)}}));
  EXPECT_NEAR(p[0], 0.68, 1e-12);
  EXPECT_NEAR(p[1], 0.5, 1e-12);
  // The midpoint on the palm centre: the palm centre.
  p = TouchMouse::get_hand_point(hand({{"thumb_tip", Point(0.4, 0.5, 0)}, {"index_tip", Point(0.6, 0.5, 0)}}));
  // The direction has no length here, so there is nothing to scale to 0.18, and the result must be
  // the centre itself and not a division by zero.
  EXPECT_EQ(p, cv::Vec3d(0.5, 0.5, 0));
  // Clamped to 0..1 on every component: a palm centre near the top edge, pinching above it.
  const Hand top(Side::RIGHT, PointMap{{"wrist", Point(0.1, 0.08, 0)}, {"middle_base", Point(0.1, -0.02, 0)},
                                       {"middle_tip", Point(0.1, -0.32, 0)}, {"thumb_tip", Point(0.1, -0.5, 0)},
                                       {"index_tip", Point(0.1, -0.5, 0)}});
  // The palm centre is at y = 0.03, and 0.18 further up would be -0.15, which is raised to 0. The
  // x of 0.1 passes unchanged.
  p = TouchMouse::get_hand_point(top);
  EXPECT_NEAR(p[0], 0.1, 1e-12);
  EXPECT_EQ(p[1], 0.0);
}

TEST_F(TouchMouseTest, PointsMapThroughTheBoxInThePixelsOfTheFrameItIsDrawnOn) {
  auto pose = exponential();
  EXPECT_FALSE(pose->_scale_to_screen({0.75, 0.75, 0})) << "no size known yet";
  draw(*pose);
  struct Case {
    cv::Vec3d point;
    std::pair<int, int> screen;
  };
  // The box starts at pixel (320, 240) and stretches by 6 and 4.5. Point (0.9, 1.2) is pixel (576,
  // 576): 256 x 6 = 1536 across, while the height runs past the box and is held at 1080. Point
  // (0.1, 0.9) lies left of the box, so its x is 0.
  for (const Case& c : {Case{{0.5, 0.5, 0}, {0, 0}}, Case{{1, 1, 0}, {1920, 1080}}, Case{{0.75, 0.75, 0}, {960, 540}},
                        Case{{0.1, 0.9, 0}, {0, 864}}, Case{{0.9, 1.2, 0}, {1536, 1080}}, Case{{0.6, 0.6, 0}, {384, 216}}}) {
    EXPECT_EQ(pose->_scale_to_screen(c.point), c.screen) << c.point;
  }
  // The overlay draws on a frame of another size than the configured view:
  // the box's own pixels still put its centre at the screen's.
  draw(*pose, {1280, 720});
  // On 1280x720 this is pixel (480, 360), the middle of the box. With the earlier 640x480 it would
  // be pixel (240, 240) and map to (0, 0), so the check fails if the old size is kept.
  EXPECT_EQ(pose->_scale_to_screen({0.375, 0.5, 0}), (std::pair<int, int>{960, 540}));
}

TEST_F(TouchMouseTest, TheFirstFrameRecordsAndTheNextPublishesAndMovesTheCursor) {
  auto pose = exponential();
  const PersonPtr hand = person_with_touch_hand(Side::RIGHT, TouchHand{.palm = {0.8, 0.8}});
  // Runs before a draw on purpose: the hand already makes the pose active, but without a frame
  // size there is no screen point to publish.
  run_frame(*pose, {hand});
  EXPECT_TRUE(pose->is_active());
  EXPECT_EQ(dom(), (std::pair<double, double>{0, 0})) << "nothing published before a size is known";
  EXPECT_TRUE(drivers.input->cursor_sets().empty());
  draw(*pose);
  run_frame(*pose, {hand});
  // The raw mapping can serve as the expected value because the hand does not move, so smoothing
  // has nothing to change.
  const auto expected = pose->_scale_to_screen(TouchMouse::get_hand_point(*(*hand->hands())[Side::RIGHT]));
  ASSERT_TRUE(expected);
  EXPECT_EQ(dom(), (std::pair<double, double>(expected->first, expected->second)));
  EXPECT_EQ(drivers.input->cursor_sets(), (std::vector<platform::CursorPoint>{{expected->first, expected->second}}))
      << "the cursor goes to the published point, not smoothed again";
  EXPECT_NE(pose->box()->point(), cv::Point(0, 0)) << "the dot marks the hand point";
  // The hand goes away: the points stay, the dot goes.
  run_frame(*pose, {person_with_touch_hands(std::nullopt, std::nullopt)});
  EXPECT_EQ(dom(), (std::pair<double, double>(expected->first, expected->second)));
  EXPECT_EQ(pose->box()->point(), cv::Point(0, 0));
}

TEST_F(TouchMouseTest, TheOffHandIsPublishedThroughTheSameBoxEvenWithoutTheDominantHand) {
  auto pose = exponential();
  draw(*pose);
  // The pose is built for the right hand, so this left hand is mapped through the box at x = 320
  // and not through one of its own.
  const PersonPtr only_left = person_with_touch_hand(Side::LEFT, TouchHand{.palm = {0.7, 0.7}});
  run_frame(*pose, {only_left});
  EXPECT_FALSE(pose->is_active());
  const auto expected = pose->_scale_to_screen(TouchMouse::get_hand_point(*(*only_left->hands())[Side::LEFT]));
  EXPECT_EQ(off(), (std::pair<double, double>(expected->first, expected->second)));
  EXPECT_EQ(dom(), (std::pair<double, double>{0, 0}));
  EXPECT_TRUE(drivers.input->cursor_sets().empty());
}

TEST_F(TouchMouseTest, BothTouchPointsAreSmoothedAndTheOffHandGoesThroughTheBoxOfTheFrameBefore) {
  // Near hands (the box keeps its size); the exponential smoother passes its
  // first point and then moves half way to each new one.
  auto both = [](cv::Point2d off, cv::Point2d dom) {
    return person_with_touch_hands(TouchHand{.palm = off, .unit = 0.1}, TouchHand{.palm = dom, .unit = 0.1});
  };
  auto screen = [](const TouchMouse& pose, const PersonPtr& person, Side side) {
    // Maps without smoothing and through the box as it is at the time of the call, so it matters
    // whether a caller asks before or after a frame that zooms.
    auto p = pose._scale_to_screen(TouchMouse::get_hand_point(*(*person->hands())[side]));
    // An ASSERT can't be used in a lambda that returns a value, so a missing point is noted here
    // and replaced by (0, 0).
    EXPECT_TRUE(p);
    return p.value_or(std::pair<int, int>{});
  };
  auto half_way = [](std::pair<int, int> a, std::pair<int, int> b) {
    // The halves are cut off, not rounded: half way from 100 to 205 is 152.5 and becomes 152.
    return std::pair<double, double>(std::trunc(a.first + 0.5 * (b.first - a.first)),
                                     std::trunc(a.second + 0.5 * (b.second - a.second)));
  };
  {
    SCOPED_TRACE("a step of both hands");
    // A new pose for each block, so its smoothers start without a point from the other one.
    auto pose = exponential();
    draw(*pose);
    const PersonPtr first = both({0.7, 0.7}, {0.8, 0.8}), second = both({0.6, 0.75}, {0.9, 0.9});
    const auto off1 = screen(*pose, first, Side::LEFT), dom1 = screen(*pose, first, Side::RIGHT);
    const auto off2 = screen(*pose, second, Side::LEFT), dom2 = screen(*pose, second, Side::RIGHT);
    // Guards the test itself: with a small step the half-way point would be too close to the raw
    // one to show whether smoothing took place.
    ASSERT_GT(std::abs(dom2.first - dom1.first), 100);
    ASSERT_GT(std::abs(off2.first - off1.first), 100);
    run_frame(*pose, {first});
    EXPECT_EQ(dom(), (std::pair<double, double>(dom1.first, dom1.second)));
    EXPECT_EQ(off(), (std::pair<double, double>(off1.first, off1.second)));
    run_frame(*pose, {second});
    EXPECT_EQ(dom(), half_way(dom1, dom2));
    EXPECT_EQ(off(), half_way(off1, off2));
  }
  {
    SCOPED_TRACE("the off hand still, the box zoomed in this frame");
    auto pose = exponential();
    draw(*pose);
    const PersonPtr still = both({0.7, 0.7}, {0.8, 0.8});
    run_frame(*pose, {still});
    // Taken before the zoom flag is set, while the box still has its first size.
    const auto before = screen(*pose, still, Side::LEFT);
    EXPECT_EQ(off(), (std::pair<double, double>(before.first, before.second)));
    flags->set("aoi_zoom_in");
    run_frame(*pose, {still});
    ASSERT_EQ(pose->box()->box().width, 240) << "zoomed in this frame";
    // Without this the last check would prove nothing, since the old and the new box would give
    // the same point. As the hand is still, smoothing can't explain a difference either.
    ASSERT_NE(screen(*pose, still, Side::LEFT), before) << "the new box maps the hand elsewhere";
    EXPECT_EQ(off(), (std::pair<double, double>(before.first, before.second)));
  }
}

TEST_F(TouchMouseTest, FlagsZoomAndReCentreTheBoxOnlyWhileTheDominantHandIsThere) {
  auto pose = exponential();
  draw(*pose);
  // The box keeps its size for a near hand, so its current width can be compared directly with the
  // original one.
  const PersonPtr near = person_with_touch_hand(Side::RIGHT, TouchHand{.palm = {0.8, 0.8}, .unit = 0.1});
  const PersonPtr nobody = person_with_touch_hands(std::nullopt, std::nullopt);
  auto size = [&] { return std::make_pair(pose->box()->original_width(), pose->box()->original_height()); };

  // A re-centre with no hand point drawn yet keeps the box where it is.
  flags->set("reset_aoi_box");
  // The flag is used up even though there was no point to centre on. The centre stays at (320 +
  // 160, 240 + 120), and this frame sets the first dot.
  run_frame(*pose, {near});
  EXPECT_FALSE(flags->is_set("reset_aoi_box"));
  EXPECT_EQ(pose->box()->original_center(), cv::Point(480, 360));
  const cv::Point drawn = pose->box()->point();
  ASSERT_NE(drawn, cv::Point(0, 0));

  // Both zoom flags: in now, out on the next frame with the hand.
  flags->set("aoi_zoom_in");
  flags->set("aoi_zoom_out");
  // A frame without the dominant hand leaves both flags standing, so the request is delayed and
  // not lost.
  run_frame(*pose, {nobody});
  EXPECT_TRUE(flags->is_set("aoi_zoom_in")) << "waits for the dominant hand";
  run_frame(*pose, {near});
  // Zooming in moves down the list, from index 3 at 320x240 to index 2 at 240x180. One step is
  // taken per frame, so the zoom-out flag stays set for the next frame, which leads back to 3.
  EXPECT_EQ(pose->zoom_index(), 2);
  EXPECT_EQ(size(), (std::pair<int, int>{240, 180}));
  EXPECT_EQ(pose->box()->box().width, 240) << "takes effect in the same check";
  run_frame(*pose, {near});
  EXPECT_EQ(pose->zoom_index(), 3);
  EXPECT_FALSE(flags->is_set("aoi_zoom_out"));

  // Three of the five requests lead from index 3 to 0; the other two must stop there without
  // stepping past the start of the list.
  for (int i = 0; i < 5; ++i) {
    flags->set("aoi_zoom_in");
    run_frame(*pose, {near});
  }
  EXPECT_EQ(pose->zoom_index(), 0);
  EXPECT_EQ(size(), (std::pair<int, int>{80, 60}));
  EXPECT_FALSE(flags->is_set("aoi_zoom_in")) << "cleared at the end of the list too";

  // A re-centre goes to the point drawn in the last frame that mapped the hand.
  const cv::Point last = pose->box()->point();
  flags->set("reset_aoi_box");
  run_frame(*pose, {near});
  EXPECT_EQ(pose->box()->original_center(), last);
}

}  // namespace
}  // namespace corvane::plugins::touch_mouse
