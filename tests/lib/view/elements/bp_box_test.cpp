// The body-point box: where the box, the dot and the line land in pixels, the
// dot's colour at each edge, and what is drawn before and between updates.

#include "lib/view/elements/bp_box.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "lib/common/errors.h"
#include "lib/view/elements/element_factory.h"

namespace corvane {
namespace {

const cv::Scalar GREEN(0, 255, 0), WHITE(255, 255, 255), YELLOW(0, 255, 255);

cv::Mat black(int w = 640, int h = 480) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(0, 0, 0)); }
cv::Vec3b px(const cv::Mat& m, cv::Point p) { return m.at<cv::Vec3b>(p.y, p.x); }
cv::Vec3b bgr(const cv::Scalar& s) { return {uchar(s[0]), uchar(s[1]), uchar(s[2])}; }
int lit(const cv::Mat& m) { return cv::countNonZero(m.reshape(1)); }

// The middle of pixel `p` of a 640 x 480 frame as fractions, so that scaling lands on p.
cv::Point2d fraction_of(cv::Point p) { return {(p.x + 0.5) / 640, (p.y + 0.5) / 480}; }

struct BodyPointBox : ::testing::Test {
  BodyPointBoxElement box{GREEN, WHITE, YELLOW};
  cv::Mat drawn() {
    cv::Mat frame = black();
    box.update(frame);
    return frame;
  }
};

TEST_F(BodyPointBox, TheWorkedExampleDrawsTheBoxFromItsCentreAndHalfSizes) {
  box.update_bp_box({0.1, 0.15}, cv::Point2d(0.5, 0.5));
  cv::Mat frame = drawn();
  // A rectangle from (256, 168) to (384, 312): its corners and sides, and nothing beyond them.
  for (cv::Point p : {cv::Point(256, 168), cv::Point(384, 312), cv::Point(256, 240), cv::Point(384, 240),
                      cv::Point(320, 168), cv::Point(320, 312)}) {
    EXPECT_EQ(px(frame, p), bgr(GREEN)) << p;
  }
  for (cv::Point p : {cv::Point(253, 240), cv::Point(387, 240), cv::Point(320, 165), cv::Point(320, 315),
                      cv::Point(320, 240)}) {
    EXPECT_EQ(px(frame, p), cv::Vec3b(0, 0, 0)) << p;
  }

  // The corner point (0.6, 0.35) counts as inside; (0.7, 0.5) lies outside, and
  // the line from the centre (320, 240) to it keeps the inside colour.
  box.update_bp_point(cv::Point2d(0.6, 0.35));
  EXPECT_EQ(px(drawn(), {384, 168}), bgr(WHITE));
  box.update_bp_point(cv::Point2d(0.7, 0.5));
  frame = drawn();
  EXPECT_EQ(px(frame, {448, 240}), bgr(YELLOW));
  for (cv::Point p : {cv::Point(321, 240), cv::Point(350, 240), cv::Point(420, 240)}) {
    EXPECT_EQ(px(frame, p), bgr(WHITE)) << p;
  }
}

TEST_F(BodyPointBox, APointOnAnEdgeIsInsideAndOnePixelFurtherOutIsNot) {
  box.update_bp_box({0.1, 0.15}, cv::Point2d(0.5, 0.5));
  struct Case {
    cv::Point point;
    bool inside;
  };
  const Case cases[] = {
      {{256, 240}, true}, {{255, 240}, false},  // left
      {{384, 240}, true}, {{385, 240}, false},  // right
      {{320, 168}, true}, {{320, 167}, false},  // top
      {{320, 312}, true}, {{320, 313}, false},  // bottom
      {{256, 312}, true}, {{255, 313}, false},  // a corner
  };
  for (const Case& c : cases) {
    box.update_bp_point(fraction_of(c.point));
    cv::Mat frame = drawn();
    EXPECT_EQ(px(frame, c.point), bgr(c.inside ? WHITE : YELLOW)) << c.point;
    // The line's middle, off the box's sides, is always in the inside colour.
    cv::LineIterator line(frame, {320, 240}, c.point);
    for (int i = 0; i < line.count / 2; ++i) ++line;
    EXPECT_EQ(px(frame, line.pos()), bgr(WHITE)) << c.point;
  }
}

TEST_F(BodyPointBox, NothingIsDrawnWithoutABoxAndAKeptPointReturnsWithIt) {
  box.update_bp_point(cv::Point2d(0.5, 0.5));
  EXPECT_EQ(lit(drawn()), 0) << "a point alone";
  box.update_bp_box({0.1, 0.1}, cv::Point2d(0.5, 0.5));
  box.update_bp_point(std::nullopt);  // keeps the point
  EXPECT_EQ(px(drawn(), {320, 240}), bgr(WHITE));
  box.update_bp_box({0.1, 0.1}, std::nullopt);
  EXPECT_EQ(lit(drawn()), 0) << "no centre hides box, line and dot";
  box.update_bp_box({0.1, 0.1}, cv::Point2d(0.25, 0.5));
  cv::Mat frame = drawn();
  EXPECT_EQ(px(frame, {320, 240}), bgr(YELLOW)) << "the kept point, now outside the moved box";
  EXPECT_EQ(px(frame, {96, 240}), bgr(GREEN)) << "the moved box's left side";
}

TEST_F(BodyPointBox, PixelsAreTruncatedTowardZero) {
  // 100 x 0.5699 = 56.99: a half width of 56, so the box starts at 70 - 56 =
  // 14; the point at 13.99 lies in pixel 13, outside. Rounding either would
  // put the point inside.
  cv::Mat frame = black(100, 100);
  box.update_bp_box({0.5699, 0.1}, cv::Point2d(0.7, 0.5));
  box.update_bp_point(cv::Point2d(0.1399, 0.5));
  box.update(frame);
  EXPECT_EQ(px(frame, {14, 42}), bgr(GREEN)) << "the left side";
  EXPECT_EQ(px(frame, {13, 50}), bgr(YELLOW));
}

TEST_F(BodyPointBox, IsNeverGrabbedAndBuildsFromModeFileArguments) {
  box.update_bp_box({0.5, 0.5}, cv::Point2d(0.5, 0.5));
  drawn();
  for (cv::Point p : {cv::Point(320, 240), cv::Point(0, 0), cv::Point(639, 479)}) EXPECT_FALSE(box.contains(p));

  ViewElementPtr made = make_view_element("bp_box", "BodyPointBoxElement",
                                          parse_json("[[0, 255, 0], [255, 255, 255], [0, 255, 255]]"));
  auto built = std::dynamic_pointer_cast<BodyPointBoxElement>(made);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->bp_dot_triggered_colour, YELLOW);
  EXPECT_FALSE(built->bp_box_centre());
  try {
    make_view_element("bp_box", "BodyPointBoxElement", parse_json("[[0, 255, 0], [255, 255, 255]]"));
    ADD_FAILURE() << "no default colours";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "BodyPointBoxElement() missing required positional argument: 'bp_dot_triggered_colour'");
  }
}

}  // namespace
}  // namespace corvane
