// The steering wheel: where its spoke ends, and what it draws.

#include "lib/view/elements/steering_wheel.h"

#include <gtest/gtest.h>

#include "lib/view/elements/element_factory.h"

namespace corvane {
namespace {

// Checks the static spoke_end on its own first, then the pixels that update draws for the default
// wheel and for one turned to 270. Angles are in degrees and run clockwise on the screen, because
// y grows downwards: 90 ends below the centre. The sum is truncated, not the offset: at 135
// degrees 600 - 28.28 is 571.72 and gives 571.
TEST(SteeringWheel, TheSpokeEndIsTruncatedNotRounded) {
  const std::pair<double, cv::Point> cases[] = {
      {0, {640, 400}},   {90, {600, 440}},  {180, {560, 400}}, {270, {600, 360}}, {-90, {600, 360}},
      {360, {640, 400}}, {45, {628, 428}},  {135, {571, 428}}, {225, {571, 371}}, {315, {628, 371}},
  };
  for (const auto& [angle, end] : cases) {
    EXPECT_EQ(SteeringWheelElement::spoke_end({600, 400}, 40, angle), end) << angle;
  }
}

TEST(SteeringWheel, ABlueCircleAndAGreenSpokeAsFarAsTheyLieInTheFrame) {
  SteeringWheelElement wheel;
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  wheel.update(frame);  // the circle crosses the frame's right edge
  EXPECT_EQ(frame.at<cv::Vec3b>(440, 600), cv::Vec3b(255, 0, 0)) << "the rim, below the centre";
  EXPECT_EQ(frame.at<cv::Vec3b>(400, 620), cv::Vec3b(0, 255, 0)) << "the spoke, to the right";
  EXPECT_EQ(frame.at<cv::Vec3b>(380, 600), cv::Vec3b(0, 0, 0));
  wheel.set_angle(270);
  // Without clearing, the first spoke would still be there and the probe to the right would find
  // green.
  frame.setTo(cv::Scalar(0, 0, 0));
  wheel.update(frame);
  EXPECT_EQ(frame.at<cv::Vec3b>(380, 600), cv::Vec3b(0, 255, 0)) << "270: straight up";
  EXPECT_EQ(frame.at<cv::Vec3b>(400, 620), cv::Vec3b(0, 0, 0));
  auto placed = make_view_element("steering_wheel", "SteeringWheelElement", Json{100, 50});
  EXPECT_EQ(placed->position(), cv::Point(100, 50));
}

}  // namespace
}  // namespace corvane
