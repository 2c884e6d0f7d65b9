// The markers of nose tracking and head tilt: the direction arrow overlay,
// the nose box, the nose circle and the single arrow.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "lib/common/errors.h"
#include "lib/view/elements/aoi.h"
#include "lib/view/elements/arrow.h"
#include "lib/view/elements/arrow_overlay.h"
#include "lib/view/elements/bp_box.h"
#include "lib/view/elements/element_factory.h"
#include "lib/view/elements/face_element.h"
#include "lib/view/elements/face_element_2.h"
#include "lib/view/elements/nose_box.h"
#include "lib/view/elements/nose_circle.h"

namespace corvane {
namespace {

// Drives the tracking markers the way a view does: set their state, call update on a frame, then
// probe pixels or ask for the geometry. Positions and sizes go in as fractions of the frame and
// become pixels only once a frame is known, so several hit tests and drags have no effect before
// the first drawing. A nose box may share an arrow overlay and moves its centre when dragged. The
// last tests build the same classes from JSON arguments through make_view_element.
const cv::Scalar WHITE(255, 255, 255), RED(0, 0, 255), GREEN(0, 255, 0), BLUE(255, 0, 0), GREY(92, 92, 92);

// cv::Mat takes rows before columns, so the height goes first here although the parameters follow
// the usual width and height.
cv::Mat black(int w = 640, int h = 480) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(0, 0, 0)); }
// Takes x before y, unlike at, which wants the row first.
cv::Vec3b px(const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(y, x); }
// A Scalar holds doubles, while a frame pixel is three bytes; the conversion lets the two be
// compared exactly.
cv::Vec3b bgr(const cv::Scalar& s) { return {uchar(s[0]), uchar(s[1]), uchar(s[2])}; }

// ---------------------------------------------------------------- arrow overlay

TEST(ArrowOverlay, LitArrowsRunOutwardFromTheCentreInTheHighlightColour) {
  // The centre (0.5, 0.5) of a 640 by 480 frame is pixel (320, 240). Arrow colour and highlight
  // colour differ, so a probe can tell which one was used.
  ArrowOverlayElement overlay(35, BLUE, RED, cv::Point2d(0.5, 0.5));
  for (const char* d : {"up", "right", "down", "left"}) overlay.trigger_arrow(d, true);
  cv::Mat frame = black();
  overlay.update(frame);
  // Tails 40 pixels from the centre, tips 75: (320,200)-(320,165), (360,240)-(395,240), ...
  for (cv::Point p : {cv::Point(320, 190), cv::Point(370, 240), cv::Point(320, 290), cv::Point(270, 240)}) {
    EXPECT_EQ(px(frame, p.x, p.y), bgr(RED)) << p;
  }
  // Nothing between the centre and the tails.
  EXPECT_EQ(px(frame, 320, 215), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(px(frame, 345, 240), cv::Vec3b(0, 0, 0));
}

TEST(ArrowOverlay, EachArrowAloneRunsFromBeyondThePaddingToItsLength) {
  // Size 35 and padding 5 about (320, 240): lit from 40 to 75 pixels out,
  // dark inside the padding and past the tip, and no arrow but the lit one.
  struct Case {
    const char* direction;
    cv::Point out;  // one pixel outwards
  };
  const Case cases[] = {{"up", {0, -1}}, {"right", {1, 0}}, {"down", {0, 1}}, {"left", {-1, 0}}};
  const cv::Point centre(320, 240);
  const cv::Vec3b dark(0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    ArrowOverlayElement overlay(35, BLUE, RED, cv::Point2d(0.5, 0.5));
    overlay.trigger_arrow(c.direction, true);
    cv::Mat frame = black();
    overlay.update(frame);
    // Point of the frame r pixels from the centre in the given direction. The same radii therefore
    // serve the four directions.
    auto at = [&](cv::Point out, int r) { return frame.at<cv::Vec3b>(centre + r * out); };
    for (int r : {41, 50, 60, 70, 74}) EXPECT_EQ(at(c.out, r), bgr(RED)) << "on the shaft, " << r << " out";
    // The tail is at 35 + 5 = 40. The nearest probe stops at 38 to leave room for the thickness of
    // the stroke, just as the probes past the tip at 75 begin at 80.
    for (int r : {0, 20, 35, 38}) EXPECT_EQ(at(c.out, r), dark) << "inside the padding, " << r << " out";
    for (int r : {80, 90, 110}) EXPECT_EQ(at(c.out, r), dark) << "past the tip, " << r << " out";
    for (const Case& other : cases) {
      // Radius 50 lies on the shaft of a lit arrow, so a dark pixel there proves that the other
      // direction stayed off.
      if (other.out != c.out) {
        EXPECT_EQ(at(other.out, 50), dark) << other.direction << " is not lit";
      }
    }
  }
}

TEST(ArrowOverlay, UnlitArrowsAndAMissingCentreDrawNothing) {
  ArrowOverlayElement overlay(35, BLUE, RED, std::nullopt);
  // Without the second argument the trigger is timed: it loads the count of 15 frames instead of
  // holding the arrow.
  overlay.trigger_arrow("left");
  cv::Mat frame = black();
  overlay.update(frame);
  // countNonZero accepts one channel only; reshape(1) views the three colour channels as one wide
  // plane, so a change in any channel is noticed.
  EXPECT_EQ(cv::countNonZero(frame.reshape(1)), 0);
  EXPECT_EQ(overlay.trigger_count("left"), 15) << "no count runs without a centre";
  overlay.update_center_point(cv::Point2d(0.5, 0.5));
  // Releasing ends a hold but leaves the count alone. The 15 frames are still unspent, since
  // updates without a centre did not use them up.
  overlay.untrigger_arrow("left");  // a timed count still lights it
  overlay.update(frame);
  EXPECT_GT(cv::countNonZero(frame.reshape(1)), 0);
  cv::Mat other = black();
  ArrowOverlayElement unlit(35, BLUE, RED, cv::Point2d(0.5, 0.5));
  unlit.update(other);
  EXPECT_EQ(cv::countNonZero(other.reshape(1)), 0) << "the arrow colour is never drawn";
}

TEST(ArrowOverlay, TimedTriggersCountDrawnFramesAndHoldsLastUntilReleased) {
  ArrowOverlayElement overlay(35, BLUE, RED, cv::Point2d(0.5, 0.5));
  // Asking draws a frame, so every call also uses up one frame of a running count. Pixel (270,
  // 240) is 50 to the left of the centre, on the shaft.
  auto left_lit = [&] {
    cv::Mat f = black();
    overlay.update(f);
    return px(f, 270, 240) == bgr(RED);
  };
  overlay.trigger_arrow("left");
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(left_lit()) << i;
  // Five of the 15 frames are left here. The second trigger sets the count back to 15 and does not
  // add to it: 20 frames would keep the arrow lit at the check after the loop.
  overlay.trigger_arrow("left");  // restarts the count
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(left_lit()) << i;
  EXPECT_FALSE(left_lit());

  overlay.trigger_arrow("up", true);
  overlay.trigger_arrow("up");  // keeps its full count while held
  // Thirty frames are twice the timed count, so a count that ran down during the hold would have
  // reached 0.
  for (int i = 0; i < 30; ++i) {
    cv::Mat f = black();
    overlay.update(f);
  }
  EXPECT_TRUE(overlay.held("up"));
  EXPECT_EQ(overlay.trigger_count("up"), 15);
  overlay.untrigger_arrow("up");
  EXPECT_FALSE(overlay.held("up"));
  // Needed because releasing the hold left the count at 15, which would light the arrow in the
  // last check of this test.
  overlay.reset_arrows();
  EXPECT_EQ(overlay.trigger_count("up"), 0);

  // An unknown direction neither throws nor lights anything, and releasing it is harmless too.
  overlay.trigger_arrow("north", true);  // ignored
  overlay.untrigger_arrow("north");
  cv::Mat f = black();
  overlay.update(f);
  EXPECT_EQ(cv::countNonZero(f.reshape(1)), 0);
}

// ---------------------------------------------------------------- nose box

TEST(NoseBox, DrawsTheBoxAndTheCrosshairInThePointsColour) {
  // The overlay starts without a centre, so a later value in center_point can only have come from
  // the box.
  auto arrows = std::make_shared<ArrowOverlayElement>(35, WHITE, WHITE, std::nullopt);
  NoseBoxElement box(BLUE, GREEN, RED, false, arrows);
  cv::Mat frame = black();
  box.update(frame);
  EXPECT_EQ(cv::countNonZero(frame.reshape(1)), 0) << "no box, nothing drawn";
  EXPECT_EQ(box.x(), -1);

  // The size is measured from the centre to each edge: 0.1 of 640 is 64, giving columns 256 to
  // 384, and 0.1 of 480 is 48, giving rows 192 to 288.
  box.update_nose_box({0.1, 0.1}, cv::Point2d(0.5, 0.5));
  box.update_nose_point(cv::Point2d(0.5, 0.5));
  box.update(frame);
  EXPECT_EQ(px(frame, 256, 230), bgr(BLUE));
  EXPECT_EQ(px(frame, 384, 230), bgr(BLUE));
  EXPECT_EQ(px(frame, 300, 192), bgr(BLUE));
  EXPECT_EQ(px(frame, 300, 288), bgr(BLUE));
  EXPECT_EQ(px(frame, 315, 240), bgr(RED)) << "inside: the triggered colour";
  EXPECT_EQ(px(frame, 320, 245), bgr(RED));
  EXPECT_EQ(box.x(), 320);
  EXPECT_EQ(box.y(), 240);
  EXPECT_FALSE(arrows->center_point()) << "update_nose_box does not move the arrows";

  NoseBoxElement outside(BLUE, GREEN, RED);
  outside.update_nose_box({0.1, 0.1}, cv::Point2d(0.5, 0.5));
  // 0.75 of 640 is column 480, beyond the right edge at 384, so the crosshair keeps its plain
  // colour.
  outside.update_nose_point(cv::Point2d(0.75, 0.5));
  cv::Mat f2 = black();
  outside.update(f2);
  EXPECT_EQ(px(f2, 480, 240), bgr(GREEN));
}

TEST(NoseBox, ContainmentUsesTheFirstDrawnFrameAndBordersCount) {
  NoseBoxElement box(BLUE, GREEN, RED);
  box.update_nose_box({0.1, 0.1}, cv::Point2d(0.5, 0.5));
  // The box is known only in fractions and the question is in pixels; until a drawing supplies the
  // view size the answer is no, even for the centre.
  EXPECT_FALSE(box.contains({320, 240})) << "no view size before the first drawing";
  cv::Mat frame = black();
  box.update(frame);
  EXPECT_TRUE(box.contains({256, 192}));
  EXPECT_TRUE(box.contains({384, 288}));
  EXPECT_FALSE(box.contains({255, 240}));
  EXPECT_FALSE(box.contains({385, 240}));
  cv::Mat big = black(1280, 720);
  box.update(big);  // drawn at the new size ...
  // At 1280 by 720 the left edge is 640 - 128 = 512, which shows that the drawing uses the size of
  // the current frame.
  EXPECT_EQ(px(big, 512, 340), bgr(BLUE));
  EXPECT_EQ(box.view_width(), 640);  // ... while the tests stay in the first size
  EXPECT_TRUE(box.contains({384, 288}));
}

TEST(NoseBox, DraggingMovesTheCentreAndTheArrows) {
  auto arrows = std::make_shared<ArrowOverlayElement>(35, WHITE, WHITE, std::nullopt);
  NoseBoxElement box(BLUE, GREEN, RED, false, arrows);
  box.update_nose_box({0.1, 0.1}, cv::Point2d(0.5, 0.5));
  // A drag arrives in pixels and must be divided by the view width, which is not known yet, so the
  // centre stays as it was.
  box.set_x(300);  // before any drawing: ignored
  EXPECT_EQ(box.nose_box_centre()->x, 0.5);
  cv::Mat frame = black();
  box.update(frame);
  // 300 / 640 is 0.46875. Only x changes, and the arrows receive the whole new centre.
  box.set_x(300);
  EXPECT_DOUBLE_EQ(box.nose_box_centre()->x, 0.46875);
  EXPECT_DOUBLE_EQ(box.nose_box_centre()->y, 0.5);
  ASSERT_TRUE(arrows->center_point());
  EXPECT_EQ(*arrows->center_point(), *box.nose_box_centre());
  box.set_y(120);
  EXPECT_DOUBLE_EQ(box.nose_box_centre()->y, 0.25);
}

TEST(NoseBox, SmoothsTheNosePointOverFourFramesAndKeepsItOnNone) {
  NoseBoxElement box(BLUE, GREEN, RED);
  // Until four earlier values exist, the newest one is passed on unchanged, not averaged with the
  // few before it.
  for (double v : {0.1, 0.2, 0.3, 0.4}) {
    box.update_nose_point(cv::Point2d(v, 0.5));
    EXPECT_DOUBLE_EQ(box.nose_point()->x, v);
  }
  box.update_nose_point(cv::Point2d(0.5, 0.5));
  // From the fifth value on, the mean of the last four is used: (0.2 + 0.3 + 0.4 + 0.5) / 4 =
  // 0.35. The first value, 0.1, has dropped out.
  EXPECT_NEAR(box.nose_point()->x, 0.35, 1e-12);
  box.update_nose_point(std::nullopt);
  EXPECT_NEAR(box.nose_point()->x, 0.35, 1e-12);
}

TEST(NoseBox, DrawsTheCentreLineWhenAsked) {
  NoseBoxElement box(BLUE, GREEN, RED, true);
  box.update_nose_box({0.1, 0.1}, cv::Point2d(0.5, 0.5));
  // The point lies at column 352, so column 335 is on the line from the centre at 320 and well
  // away from the crosshair. The point is inside the box, where the crosshair takes the triggered
  // colour but the line does not.
  box.update_nose_point(cv::Point2d(0.55, 0.5));
  cv::Mat frame = black();
  box.update(frame);
  EXPECT_EQ(px(frame, 335, 240), bgr(GREEN)) << "the line keeps the plain dot colour";
}

// ---------------------------------------------------------------- nose circle

TEST(NoseCircle, RadiiCentreAndContainmentFollowTheFirstDrawnFrame) {
  NoseCircleElement circle(BLUE, GREEN, GREY, RED);
  EXPECT_EQ(circle.outer_radius(), -1);
  EXPECT_EQ(circle.inner_radius(), -1);
  EXPECT_EQ(circle.centre(), cv::Point(-1, -1));
  cv::Mat untouched = black();
  circle.update(untouched);
  EXPECT_EQ(cv::countNonZero(untouched.reshape(1)), 0);

  circle.update_nose_box({0.06, 0.06}, cv::Point2d(0.5, 0.5));
  // The update above had no box to draw, and it does not count as the first drawing: the hit test
  // still says no.
  EXPECT_FALSE(circle.contains({320, 240})) << "before the first drawing";
  cv::Mat frame = black();
  circle.update(frame);
  EXPECT_DOUBLE_EQ(*circle.nose_box_size_x(), 0.24);
  // Twice 0.06 of the 480 rows is 57.6, truncated to 57. The inner circle has half of that, again
  // truncated, so 28.
  EXPECT_EQ(circle.outer_radius(), 57);
  EXPECT_EQ(circle.inner_radius(), 28);
  EXPECT_EQ(circle.centre(), cv::Point(320, 240));
  EXPECT_EQ(circle.x(), 320);
  EXPECT_TRUE(circle.contains({377, 240}));
  EXPECT_TRUE(circle.contains({320, 297}));
  EXPECT_FALSE(circle.contains({378, 240}));
  // The dead zone is the inner circle, and the question is asked in fractions: 28 pixels to the
  // right is on its edge and still inside, 29 is outside.
  EXPECT_TRUE(circle.in_deadzone({0.5 + 28.0 / 640, 0.5}));
  EXPECT_FALSE(circle.in_deadzone({0.5 + 29.0 / 640, 0.5}));

  // Twice the size would give a radius of 115 if it were worked out again.
  cv::Mat big = black(1280, 960);
  circle.update(big);
  EXPECT_EQ(circle.outer_radius(), 57) << "later frames keep the first size";
}

TEST(NoseCircle, HeightGovernsAndCirclesAreHalfTransparent) {
  // Channel values of 200 on a black frame become exactly 100 at half strength, which makes the
  // blending easy to read off.
  NoseCircleElement circle(cv::Scalar(200, 0, 0), cv::Scalar(0, 200, 0), GREY, RED);
  circle.update_nose_box({0.1, 0.05}, cv::Point2d(0.5, 0.5));
  cv::Mat frame = black();
  circle.update(frame);
  // The height share decides: twice 0.05 of 480 is 48. The larger width share of 0.1 has no
  // influence.
  EXPECT_EQ(circle.outer_radius(), 48);
  EXPECT_EQ(circle.inner_radius(), 24);
  EXPECT_EQ(px(frame, 320, 240 - 48), cv::Vec3b(100, 0, 0)) << "half of the outer colour";
  EXPECT_EQ(px(frame, 320, 240 - 24), cv::Vec3b(0, 100, 0));
  // The crosshair is drawn after the circles are blended or otherwise outside the blend, since its
  // red arrives undiminished.
  circle.update_nose_point(cv::Point2d(0.5, 0.5));
  circle.update(frame);
  EXPECT_EQ(px(frame, 323, 240), bgr(RED)) << "the crosshair at full strength";
  // Taking away the centre hides the crosshair as well, although the nose point is still set.
  circle.update_nose_box({0.1, 0.05}, std::nullopt);
  cv::Mat hidden = black();
  circle.update(hidden);
  EXPECT_EQ(cv::countNonZero(hidden.reshape(1)), 0);
}

TEST(NoseCircle, BlendsBothCirclesAtHalfStrengthWhereverTheyLie) {
  // Circles in the middle, cut by each edge, mostly off the frame and larger
  // than it: each looks as if the whole frame were blended with a copy that
  // has the circles drawn on it. (A smoothed outer circle of radius 15 colours
  // pixels three beyond its radius.)
  struct Case {
    cv::Point2d centre;
    double size;
  };
  const Case cases[] = {{{0.5, 0.5}, 0.06}, {{0.5, 0.5}, 1.0 / 64}, {{0.03, 0.04}, 0.1}, {{0.97, 0.95}, 0.1},
                        {{1.08, 0.5}, 0.1}, {{0.5, -0.2}, 0.2},      {{0.4, 0.6}, 0.6},   {{-0.3, 1.2}, 0.3}};
  const cv::Scalar outer_colour(200, 30, 0), inner_colour(0, 220, 40);
  for (const Case& c : cases) {
    cv::Mat frame(480, 640, CV_8UC3);
    // Noise instead of black, so that a pixel changed anywhere by mistake shows up in the
    // comparison.
    cv::randu(frame, 0, 256);
    NoseCircleElement circle(outer_colour, inner_colour, GREY, RED);
    // A centre may lie outside the frame: 1.08 of 640 is column 691, and a radius of 96 still
    // brings the circle back in at column 595.
    circle.update_nose_box({c.size, c.size}, c.centre);
    cv::Mat expected = frame.clone(), overlay = frame.clone();
    // Must come before the expected picture is drawn, because centre and radii are -1 until the
    // first update. The clones were taken earlier and still hold the untouched noise.
    circle.update(frame);
    cv::circle(overlay, circle.centre(), circle.outer_radius(), outer_colour, 2, cv::LINE_AA);
    cv::circle(overlay, circle.centre(), circle.inner_radius(), inner_colour, 2, cv::LINE_AA);
    cv::addWeighted(overlay, 0.5, expected, 0.5, 0, expected);
    // The tolerance is zero. Pixels away from the circles compare equal too, since half of a value
    // plus half of the same value is that value.
    EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0) << c.centre << " " << c.size;
  }
}

// ---------------------------------------------------------------- single arrow

TEST(Arrow, LengthIsAShareOfTheSmallerSideAndEndsTruncate) {
  struct Case {
    cv::Point2d position;
    double angle;
    cv::Size frame;
    cv::Point start, end;
  };
  // A length of 10 means 10 percent of the smaller side, so 48 pixels at 640 by 480 and 72 at 1280
  // by 720. At 45 degrees the offset is 33.94, so 353.94 and 273.94 become 353 and 273. At 152.5
  // degrees -42.6 becomes -42, towards zero.
  const Case cases[] = {
      {{0.5, 0.5}, 0, {640, 480}, {320, 240}, {368, 240}},
      {{0.5, 0.5}, 0, {1280, 720}, {640, 360}, {712, 360}},
      {{0.5, 0.5}, 90, {640, 480}, {320, 240}, {320, 288}},
      {{0.5, 0.5}, 180, {640, 480}, {320, 240}, {272, 240}},
      {{0.5, 0.5}, 45, {640, 480}, {320, 240}, {353, 273}},
      {{0, 0}, 152.5, {640, 480}, {0, 0}, {-42, 22}},
  };
  for (const Case& c : cases) {
    ArrowElement arrow(c.position, 10, c.angle);
    auto [start, end] = arrow.segment(c.frame);
    EXPECT_EQ(start, c.start) << c.angle;
    EXPECT_EQ(end, c.end) << c.angle;
  }
  ArrowElement arrow({0.5, 0.5});
  cv::Mat frame = black();
  arrow.update(frame);
  EXPECT_EQ(px(frame, 340, 240), bgr(WHITE));
}

TEST(Arrow, TriggerDurationHidesAfterItsFramesAndRestartsWhenSet) {
  ArrowElement arrow({0.5, 0.5});
  // A limit of 3 lets four frames through before the arrow hides itself; hiding also sets the
  // count back to 0, ready for the next showing.
  arrow.set_trigger_duration(3);
  int drawn = 0;
  for (int i = 0; i < 5; ++i) {
    cv::Mat f = black();
    arrow.update(f);
    drawn += cv::countNonZero(f.reshape(1)) > 0;
  }
  EXPECT_EQ(drawn, 4);
  EXPECT_FALSE(arrow.visible.load());
  EXPECT_EQ(arrow.frame_count(), 0);

  // Hidden by the owner after two frames and shown again: only what is left of the limit.
  arrow.visible = true;
  cv::Mat f = black();
  arrow.update(f);
  arrow.update(f);
  arrow.visible = false;
  arrow.visible = true;
  // Two of the four frames were spent before the owner hid the arrow. Switching visible by hand
  // does not reset the count, so two remain; a restart would give four.
  drawn = 0;
  for (int i = 0; i < 5; ++i) {
    cv::Mat g = black();
    arrow.update(g);
    drawn += cv::countNonZero(g.reshape(1)) > 0;
  }
  EXPECT_EQ(drawn, 2);
}

TEST(Arrow, HitTestWorksInFrameFractionsAndViewPixels) {
  ArrowElement arrow({0.5, 0.5});
  // The hit test allows some slack around the line: 0.01 below it is a hit, 0.03 below it is a
  // miss.
  EXPECT_TRUE(arrow.hit_test({0.505, 0.51}));
  EXPECT_FALSE(arrow.hit_test({0.505, 0.53}));
  EXPECT_TRUE(arrow.hit_test({0.49, 0.5}));
  EXPECT_TRUE(arrow.hit_test({0.515, 0.5}));
  EXPECT_FALSE(arrow.hit_test({0.55, 0.5}));
  // The slack grows with the thickness, far enough at 25 to reach a point a quarter of the frame
  // away.
  ArrowElement thick({0.5, 0.5}, 10, 0, WHITE, 25);
  EXPECT_TRUE(thick.hit_test({0.5, 0.75}));
  // With no length the line shrinks to a single point, which must still be possible to hit within
  // the same slack.
  ArrowElement zero({0.5, 0.5}, 0);
  EXPECT_TRUE(zero.hit_test({0.51, 0.5}));
  EXPECT_FALSE(zero.hit_test({0.53, 0.5}));

  // contains takes view pixels, unlike hit_test, and needs a drawn frame to turn them into
  // fractions.
  EXPECT_FALSE(arrow.contains({320, 240})) << "no frame drawn yet";
  cv::Mat frame = black();
  arrow.update(frame);
  EXPECT_TRUE(arrow.contains({323, 243}));
  EXPECT_FALSE(arrow.contains({400, 240}));
  arrow.set_x(160);  // a drag in view pixels
  EXPECT_DOUBLE_EQ(arrow.position_x(), 0.25);
}

TEST(Arrow, RefusesLineStylesThatCannotBeDrawn) {
  // The three constructor calls spoil one argument at a time: a thickness of 0, a line type that
  // OpenCV does not have, and a negative final argument. The factory call shows that the same
  // check covers values from a mode file.
  EXPECT_THROW(ArrowElement({0, 0}, 10, 0, WHITE, 0), ValueError);
  EXPECT_THROW(ArrowElement({0, 0}, 10, 0, WHITE, 2, 0.3, 7), ValueError);
  EXPECT_THROW(ArrowElement({0, 0}, 10, 0, WHITE, 2, 0.3, cv::LINE_AA, -1), ValueError);
  EXPECT_THROW(make_view_element("arrow_element", "ArrowElement", parse_json("[[0.5, 0.5], 10, 0, [255,255,255], -3]")),
               ValueError);
}

// ---------------------------------------------------------------- the factory table

TEST(TrackingElementFactory, BuildsEachClassFromModeFileArguments) {
  // The JSON null becomes a missing centre. Padding and trigger duration are left out, so their
  // defaults of 5 and 15 apply.
  auto overlay = std::dynamic_pointer_cast<ArrowOverlayElement>(
      make_view_element("arrow_overlay_element", "ArrowOverlayElement", parse_json("[35, [255,255,255], [0,0,255], null]")));
  ASSERT_TRUE(overlay);
  EXPECT_FALSE(overlay->center_point());
  EXPECT_EQ(overlay->padding(), 5);
  EXPECT_EQ(overlay->trigger_duration(), 15);
  auto box = std::dynamic_pointer_cast<NoseBoxElement>(
      make_view_element("nose_box", "NoseBoxElement", parse_json("[[1,2,3], [4,5,6], [7,8,9], true]")));
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->draw_line);
  EXPECT_TRUE(std::dynamic_pointer_cast<NoseCircleElement>(make_view_element(
      "nose_circle", "NoseCircleElement", parse_json("[[1,2,3], [4,5,6], [7,8,9], [1,1,1]]"))));
  auto arrow = std::dynamic_pointer_cast<ArrowElement>(
      make_view_element("arrow_element", "ArrowElement", parse_json("[[0.4, 0.1], 7.5, 152.5]")));
  ASSERT_TRUE(arrow);
  EXPECT_DOUBLE_EQ(arrow->position_x(), 0.4);
  EXPECT_DOUBLE_EQ(arrow->angle(), 152.5);
  // In C++ the fifth argument is the shared arrow overlay; a JSON object in its place is refused.
  EXPECT_THROW(make_view_element("nose_box", "NoseBoxElement", parse_json("[[1,2,3], [4,5,6], [7,8,9], true, {}]")),
               TypeError);
  EXPECT_THROW(make_view_element("nose_circle", "NoseCircleElement", parse_json("[[1,2,3]]")), TypeError);
}

// True if the element is a T or derived from it, false for a null pointer. As a plain function
// template its instances fit the function pointers in the table below.
template <class T>
bool is_a(const ViewElementPtr& element) {
  return std::dynamic_pointer_cast<T>(element) != nullptr;
}

// Every tracking element a mode file may name, by its unit and class.
TEST(TrackingElementFactory, EveryTrackingElementClassCanBeNamed) {
  // One row for each class: the two names the factory looks up, the arguments in JSON and the
  // check for the resulting type.
  struct Named {
    const char* unit;
    const char* cls;
    const char* args;
    bool (*is)(const ViewElementPtr&);
  };
  const Named named[] = {
      {"aoi", "AOIElement", "[]", &is_a<AOIElement>},
      {"arrow_element", "ArrowElement", "[]", &is_a<ArrowElement>},
      {"arrow_overlay_element", "ArrowOverlayElement", "[20, [0,0,0], [0,0,0], null]", &is_a<ArrowOverlayElement>},
      {"bp_box", "BodyPointBoxElement", "[[0,0,0], [0,0,0], [0,0,0]]", &is_a<BodyPointBoxElement>},
      {"face_element", "FaceElement", "[[0,0,0], 1]", &is_a<FaceElement>},
      {"face_element_2", "FaceElement2", "[[0,0,0], [0,0,0], 1]", &is_a<FaceElement2>},
      {"nose_box", "NoseBoxElement", "[[0,0,0], [0,0,0], [0,0,0]]", &is_a<NoseBoxElement>},
      {"nose_circle", "NoseCircleElement", "[[0,0,0], [0,0,0], [0,0,0], [0,0,0]]", &is_a<NoseCircleElement>},
  };
  for (const Named& n : named) {
    SCOPED_TRACE(n.cls);
    // Declared outside the macro because the assignment inside it runs in a block of its own, and
    // the result is needed afterwards.
    ViewElementPtr element;
    ASSERT_NO_THROW(element = make_view_element(n.unit, n.cls, parse_json(n.args)));
    EXPECT_TRUE(n.is(element));
  }

  // The box with the arguments a mode file gives, in the constructor's order.
  auto box = std::dynamic_pointer_cast<AOIElement>(
      make_view_element("aoi", "AOIElement", parse_json("[320, 240, 101, 60, [255, 0, 0]]")));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->x(), 320);
  EXPECT_EQ(box->y(), 240);
  EXPECT_EQ(box->width(), 101);
  EXPECT_EQ(box->original_height(), 60);
  // Half the size is truncated before it is added: 320 + 101 / 2 is 370, and 240 + 30 is 270.
  EXPECT_EQ(box->original_center(), cv::Point(370, 270));
  EXPECT_EQ(box->color, cv::Scalar(255, 0, 0));
  // A null Json stands for no arguments at all and gives the defaults.
  auto plain = std::dynamic_pointer_cast<AOIElement>(make_view_element("aoi", "AOIElement", Json()));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->box().width, 100);
  EXPECT_EQ(plain->color, cv::Scalar(230, 230, 230));
  // Numbers that would overflow the box's centre or edges, or give no box.
  const std::pair<const char*, const char*> refused[] = {
      {"[2147483647]", "AOIElement() argument 'x' must be from -1000000 to 1000000, not 2147483647"},
      {"[0, -2147483648]", "AOIElement() argument 'y' must be from -1000000 to 1000000, not -2147483648"},
      {"[0, 0, 0]", "AOIElement() argument 'width' must be from 1 to 2048, not 0"},
      {"[0, 0, 10, 2147483647]", "AOIElement() argument 'height' must be from 1 to 2048, not 2147483647"},
  };
  // The limits keep the sums small: a position of at most 1000000 plus a side of at most 2048
  // stays far within an int. Only ValueError is caught, so another kind of exception fails the
  // test.
  for (const auto& [args, message] : refused) {
    try {
      make_view_element("aoi", "AOIElement", parse_json(args));
      ADD_FAILURE() << args << " was taken";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // One argument too many is a TypeError, in contrast to the numbers out of range above.
  EXPECT_THROW(make_view_element("aoi", "AOIElement", parse_json("[0, 0, 10, 10, [0, 0, 0], 1]")), TypeError);
}

}  // namespace
}  // namespace corvane
