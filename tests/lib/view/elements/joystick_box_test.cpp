// The joystick box: its centre, the point its owner hands over, the hit test
// and what it draws.

#include "lib/view/elements/joystick_box.h"

#include <gtest/gtest.h>

#include "lib/view/elements/element_factory.h"

namespace corvane {
namespace {

// Checks that JoystickBox works out its centre from its corner and size, while its point changes
// only when the owner calls update_bounds. Both start at (50, 50) in a default box, so it takes a
// move to tell them apart. The hit test and drawing tests below rely on the same default box, 100
// by 100 at the origin.
TEST(JoystickBox, TheCentreFollowsTheCornerAndThePointStaysWhereTheOwnerPutIt) {
  JoystickBox box;
  EXPECT_EQ(box.center(), cv::Point(50, 50));
  EXPECT_EQ(box.point(), cv::Point(50, 50));
  box.set_x(10);
  EXPECT_EQ(box.center(), cv::Point(60, 50));
  EXPECT_EQ(box.point(), cv::Point(50, 50));
  EXPECT_EQ(JoystickBox(10, 0, {101, 100}).center(), cv::Point(60, 50)) << "an odd width rounds the centre down";
  box.update_bounds({12.9, 40.2, 0.5});
  EXPECT_EQ(box.point(), cv::Point(12, 40));
  box.update_bounds({-3.7, 1.0, 0});
  EXPECT_EQ(box.point(), cv::Point(-3, 1)) << "truncated toward zero";
}

TEST(JoystickBox, EveryEdgeIsInside) {
  JoystickBox box;
  // The far edges count as well as the near ones, so a width of 100 accepts 101 columns, 0 to 100.
  for (cv::Point p : {cv::Point(100, 100), cv::Point(0, 0), cv::Point(100, 0)}) EXPECT_TRUE(box.contains(p)) << p;
  for (cv::Point p : {cv::Point(101, 50), cv::Point(50, -1)}) EXPECT_FALSE(box.contains(p)) << p;
}

TEST(JoystickBox, TheOutlineTheDotAndTheLineToAPointOutside) {
  auto box = make_view_element("joystick_box", "JoystickBox", Json::array());
  cv::Mat frame(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  box->update(frame);
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 50), cv::Vec3b(255, 0, 0)) << "the outline";
  EXPECT_EQ(frame.at<cv::Vec3b>(50, 50), cv::Vec3b(0, 0, 255)) << "the dot at the centre";
  std::dynamic_pointer_cast<JoystickBox>(box)->update_bounds({150, 50, 0});
  // Cleared so that pixels left from the first drawing cannot satisfy the probes. Column 125 lies
  // between the box's edge at 100 and the point at 150.
  frame.setTo(cv::Scalar(0, 0, 0));
  box->update(frame);
  EXPECT_EQ(frame.at<cv::Vec3b>(50, 125), cv::Vec3b(0, 0, 255)) << "the line reaches beyond the outline";
  EXPECT_EQ(frame.at<cv::Vec3b>(50, 150), cv::Vec3b(0, 0, 255));
}

}  // namespace
}  // namespace corvane
