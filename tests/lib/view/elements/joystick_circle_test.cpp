// The joystick circle: which picture it shows, how the direction picture
// turns, how it blends, and drawing at the frame's edges.

#include "lib/view/elements/joystick_circle.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>

#include "lib/common/errors.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;

const cv::Vec4b RED(0, 0, 255, 255), BLUE(255, 0, 0, 255);

// Skins of their own in a temporary asset folder: "t/half" has a direction
// picture red above and blue below and a grey dead-zone picture at half
// alpha; "t/plain" has pictures without an alpha channel.
struct JoystickCircleSkins : ::testing::Test {
  TempDir dir;
  ScopedCwd cwd{dir.path()};

  JoystickCircleSkins() {
    std::filesystem::create_directories("data/assets/t");
    cv::Mat direction(60, 60, CV_8UC4, cv::Scalar(RED));
    direction.rowRange(30, 60).setTo(cv::Scalar(BLUE));
    cv::imwrite("data/assets/t/half_direction.png", direction);
    cv::imwrite("data/assets/t/half_deadzone.png", cv::Mat(60, 60, CV_8UC4, cv::Scalar(200, 200, 200, 128)));
    cv::imwrite("data/assets/t/plain_direction.png", cv::Mat(60, 60, CV_8UC3, cv::Scalar(10, 20, 30)));
    cv::imwrite("data/assets/t/plain_deadzone.png", cv::Mat(60, 60, CV_8UC3, cv::Scalar(10, 20, 30)));
  }
  // The picture shown with the point to the right of the square and `angle` written.
  static cv::Mat turned_to(JoystickCircle& circle, double angle) {
    circle.set_point({circle.x() + 100, circle.y()});
    circle.set_angle(angle);
    return circle.picture();
  }
  static bool same(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0; }
};

TEST_F(JoystickCircleSkins, TheDeadZonePictureShowsWhileThePointIsInTheSquareEdgesIncluded) {
  JoystickCircle circle("t/half", 10, 20);
  EXPECT_EQ(circle.center(), cv::Point(40, 50));
  const cv::Mat deadzone = circle.picture();
  EXPECT_EQ(deadzone.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 200, 200, 128)) << "the point starts at the centre";
  circle.set_point({70, 50});  // on the right edge
  EXPECT_TRUE(same(circle.picture(), deadzone));
  circle.set_point({71, 50});
  EXPECT_FALSE(same(circle.picture(), deadzone));
  circle.set_point({10, 20});  // a corner, outside any circle drawn in the picture
  EXPECT_TRUE(same(circle.picture(), deadzone));
  circle.set_x(200);  // dragged: the old point against the new square
  EXPECT_EQ(circle.center(), cv::Point(230, 50));
  EXPECT_EQ(circle.point(), cv::Point(10, 20));
  EXPECT_FALSE(same(circle.picture(), deadzone));
}

TEST_F(JoystickCircleSkins, TheArrowTurnsToPointFromTheCentreTowardsThePoint) {
  JoystickCircle circle("t/half");
  const cv::Mat up = turned_to(circle, -90);
  EXPECT_EQ(up.at<cv::Vec4b>(5, 30), RED) << "-90 (above) leaves the picture as drawn";
  EXPECT_TRUE(same(turned_to(circle, 270), up));
  const cv::Mat down = turned_to(circle, 90);
  EXPECT_EQ(down.at<cv::Vec4b>(5, 30), BLUE) << "90 (below) turns it upside down";
  EXPECT_EQ(down.at<cv::Vec4b>(55, 30), RED);
  EXPECT_TRUE(same(turned_to(circle, 450), down));
  const cv::Mat right = turned_to(circle, 0);
  EXPECT_EQ(right.at<cv::Vec4b>(30, 55), RED) << "0 (right): the red half points right";
  EXPECT_EQ(right.at<cv::Vec4b>(30, 5), BLUE);
  const cv::Mat left = turned_to(circle, 180);
  EXPECT_EQ(left.at<cv::Vec4b>(30, 5), RED);
}

TEST_F(JoystickCircleSkins, BlendingMixesByAlphaAndTruncates) {
  cv::Mat frame(2, 3, CV_8UC3, cv::Scalar(100, 100, 100));
  cv::Mat picture(1, 3, CV_8UC4);
  picture.at<cv::Vec4b>(0, 0) = {201, 201, 201, 128};  // 128/255 of 201 and 127/255 of 100: 150.7
  picture.at<cv::Vec4b>(0, 1) = {7, 7, 7, 0};
  picture.at<cv::Vec4b>(0, 2) = {7, 8, 9, 255};
  JoystickCircle::blend(frame, picture, 0, 1);
  EXPECT_EQ(frame.at<cv::Vec3b>(1, 0), cv::Vec3b(150, 150, 150)) << "truncated, not rounded";
  EXPECT_EQ(frame.at<cv::Vec3b>(1, 1), cv::Vec3b(100, 100, 100)) << "alpha 0 leaves the frame";
  EXPECT_EQ(frame.at<cv::Vec3b>(1, 2), cv::Vec3b(7, 8, 9)) << "alpha 255 replaces it";
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(100, 100, 100));
}

TEST_F(JoystickCircleSkins, ASquarePastTheFrameEdgeIsDrawnAsFarAsItLiesInside) {
  for (cv::Point corner : {cv::Point(620, 460), cv::Point(-30, -30), cv::Point(700, 100)}) {
    JoystickCircle circle("t/plain", corner.x, corner.y);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    ASSERT_NO_THROW(circle.update(frame)) << corner;
    const cv::Rect inside = cv::Rect(corner, cv::Size(60, 60)) & cv::Rect(0, 0, 640, 480);
    EXPECT_EQ(cv::countNonZero(frame.reshape(1) != 0) / 3, inside.area()) << corner;
  }
}

TEST_F(JoystickCircleSkins, APictureWithoutAlphaIsOpaqueAndAMissingOneIsNamed) {
  JoystickCircle circle("t/plain", 5, 5);
  cv::Mat frame(100, 100, CV_8UC3, cv::Scalar(90, 90, 90));
  circle.update(frame);
  EXPECT_EQ(frame.at<cv::Vec3b>(30, 30), cv::Vec3b(10, 20, 30));
  try {
    JoystickCircle("t/none");
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_STREQ(e.what(), "Cannot read the picture 'data/assets/t/none_deadzone.png'");
  }
}

}  // namespace
}  // namespace corvane
