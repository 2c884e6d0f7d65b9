// The head tilt element: the dead zone and the icon scales, the face-size
// factor, drawing from a copy of the points only when new ones came, and
// frames it cannot draw on.

#include "lib/view/elements/head_tilt.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/faces.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;

struct TiltElement : ::testing::Test {
  ScopedCwd cwd{source_dir()};  // the shipped arrows
  double now = 100;
  HeadTiltElement::Options options(double max_scale, double min_scale, double max_angle, double deadzone) {
    HeadTiltElement::Options o;
    o.max_scale = max_scale;
    o.min_scale = min_scale;
    o.max_angle = max_angle;
    o.deadzone = deadzone;
    o.clock = [this] { return now; };
    return o;
  }
  static cv::Mat grey() { return cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90)); }
  // Pixels the drawing changed left and right of the nose (x 320).
  static std::pair<int, int> changed(const cv::Mat& frame) {
    cv::Mat diff;
    cv::compare(frame.reshape(1), grey().reshape(1), diff, cv::CMP_NE);
    diff = diff.reshape(3);
    cv::Mat any;
    cv::transform(diff, any, cv::Matx13f(1, 1, 1));
    return {cv::countNonZero(any.colRange(0, 320)), cv::countNonZero(any.colRange(320, 640))};
  }
};

TEST_F(TiltElement, TheTiltBeyondTheDeadZoneGrowsTheIconOnItsSide) {
  struct Case {
    double angle, left, right;
    bool triggered;
  };
  const Case cases[] = {
      {-10, 0.775, 0.5, true}, {30, 0.5, 1.325, true}, {5, 0.5, 0.5, false}, {-5, 0.5, 0.5, false},
      {0, 0.5, 0.5, false},
  };
  for (const Case& c : cases) {
    HeadTiltElement element(options(1.5, 0.5, 20, 5));
    element.set_values(frontal_face(), c.angle);
    cv::Mat frame = grey();
    element.update(frame);
    EXPECT_NEAR(element.left_scale(), c.left, 1e-12) << c.angle;
    EXPECT_NEAR(element.right_scale(), c.right, 1e-12) << c.angle;
    EXPECT_EQ(element.triggered(), c.triggered) << c.angle;
    EXPECT_EQ(HeadTiltElement::outside_deadzone(c.angle, 20, 5), c.triggered) << c.angle;
  }
  HeadTiltElement pose_values(options(0.6, 0.2, 60, 5));
  pose_values.set_values(frontal_face(), 60);
  cv::Mat frame = grey();
  pose_values.update(frame);
  EXPECT_NEAR(pose_values.right_scale(), 0.60333, 1e-5) << "a little above max_scale";
  EXPECT_FALSE(HeadTiltElement::outside_deadzone(90, 60, 60)) << "clamped to 60 before the strict test";
}

TEST_F(TiltElement, ALargerFaceGivesSmallerIcons) {
  HeadTiltElement element(options(1.5, 0.5, 20, 5));
  const std::pair<double, double> cases[] = {{50, 5.0}, {115, 5.0}, {123.75, 4.4444}, {132.5, 4.0}, {200, 4.0}};
  for (const auto& [face, k] : cases) EXPECT_NEAR(element.map_face_size_to_scale(face), k, 1e-4) << face;
  HeadTiltElement pose_values(options(0.6, 0.2, 60, 5));
  for (double face : {50.0, 115.0, 200.0}) EXPECT_EQ(pose_values.map_face_size_to_scale(face), 5.0) << face;
}

TEST_F(TiltElement, IconsAreDrawnFromACopyOnlyWhenNewPointsCame) {
  HeadTiltElement element(options(1.5, 0.5, 20, 5));
  cv::Mat frame = grey();
  element.update(frame);
  EXPECT_EQ(changed(frame), std::make_pair(0, 0)) << "never given points";
  EXPECT_FALSE(element.triggered());

  const Head face = frontal_face();
  element.set_values(face, -15);
  element.update(frame);
  const auto [left, right] = changed(frame);
  EXPECT_GT(left, right) << "a negative tilt grows the left icon";
  EXPECT_GT(right, 0);
  EXPECT_EQ(face["nose-tip"], Point(0.5, 0.5, 0)) << "the caller's points are untouched";

  frame = grey();
  element.update(frame);
  EXPECT_EQ(changed(frame), std::make_pair(0, 0)) << "no new points: nothing drawn";
  EXPECT_TRUE(element.triggered());
  element.set_values(face, 15);
  element.update(frame);
  EXPECT_LT(changed(frame).first, changed(frame).second);
}

// Icons of our own, 100 x 100: an opaque red square and a red bar across the
// middle on a clear ground. max_scale 1 keeps the face-size factor at 5, so
// an icon at scale 0.5 is drawn 100 x 0.5 x 5 / 6 = 41 pixels square.
struct TiltIcons : TiltElement {
  TempDir dir;
  std::optional<ScopedCwd> in_dir;
  TiltIcons() {
    std::filesystem::create_directories(dir / "data/assets/tilt");
    cv::imwrite((dir / "data/assets/tilt/square.png").string(),
                cv::Mat(100, 100, CV_8UC4, cv::Scalar(0, 0, 255, 255)));
    cv::Mat bar(100, 100, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    bar.rowRange(40, 60).setTo(cv::Scalar(0, 0, 255, 255));
    cv::imwrite((dir / "data/assets/tilt/bar.png").string(), bar);
    in_dir.emplace(dir.path());
  }
  // The frontal face with its nose tip at (320, 240), drawn once at `angle`.
  cv::Mat drawn(const char* icon, double angle) {
    HeadTiltElement::Options o = options(1.0, 0.5, 20, 5);
    o.left_skin = o.right_skin = icon;
    HeadTiltElement element(o);
    element.set_values(frontal_face(), angle);
    cv::Mat frame = grey();
    element.update(frame);
    return frame;
  }
  // The red pixels of the frame left of the nose (the left icon).
  static cv::Mat left_red(const cv::Mat& frame) {
    std::vector<cv::Mat> channels;
    cv::split(frame, channels);
    cv::Mat red = channels[2] > 170;
    red.colRange(320, red.cols).setTo(0);
    return red;
  }
};

TEST_F(TiltIcons, AHundredPixelIconAtHalfScaleIsDrawn41PixelsSquareBesideAndAboveTheNose) {
  // Both anchors lie 10 pixels above the nose tip; the left icon's centre
  // 50 pixels left of its anchor and 15 x 5 above it.
  const cv::Mat red = left_red(drawn("tilt/square.png", 0));
  EXPECT_EQ(cv::boundingRect(red), cv::Rect(249, 134, 41, 41));
  EXPECT_EQ(cv::countNonZero(red), 41 * 41);
}

TEST_F(TiltIcons, APositiveTiltTurnsTheIconsClockwise) {
  // At +10 degrees the bar across the left icon (columns 249 to 289) runs
  // down to the right: its right end lies lower on the screen than its left.
  const cv::Mat red = left_red(drawn("tilt/bar.png", 10));
  auto mean_row = [&](int from, int to) {
    cv::Moments m = cv::moments(red.colRange(from, to), true);
    EXPECT_GT(m.m00, 0) << "columns " << from << " to " << to;
    return m.m01 / m.m00;
  };
  EXPECT_GT(mean_row(281, 289) - mean_row(249, 257), 4);
}

TEST_F(TiltElement, AFrameItCannotDrawOnChangesNothing) {
  HeadTiltElement element(options(1.5, 0.5, 20, 5));
  element.set_values(frontal_face(), 10);
  cv::Mat two_d(480, 640, CV_8UC1, cv::Scalar(90));
  ASSERT_NO_THROW(element.update(two_d));
  EXPECT_EQ(cv::countNonZero(two_d != 90), 0);
  EXPECT_FALSE(element.triggered()) << "the scales and the trigger are left as they were";
  PointMap flat;  // eye corners on each other: no orientation
  for (const auto& [name, p] : frontal_face()) {
    flat.emplace_back(name, name == "right-eye-right" ? frontal_face()["left-eye-left"] : p);
  }
  element.set_values(Landmarks(flat), 10);
  cv::Mat frame = grey();
  element.update(frame);
  EXPECT_EQ(changed(frame), std::make_pair(0, 0));
  EXPECT_TRUE(element.triggered()) << "the trigger is still decided";
}

}  // namespace
}  // namespace corvane
