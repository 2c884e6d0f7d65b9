// The straight line: its defaults, and that neither its position nor its
// state moves or changes it.

#include "lib/view/elements/straight_line.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "lib/view/elements/element_factory.h"

namespace corvane {
namespace {

TEST(StraightLine, DrawsARedThreePixelLineThatPositionAndStateLeaveAlone) {
  auto line = std::dynamic_pointer_cast<StraightLineElement>(
      make_view_element("straight_line", "StraightLineElement", Json::array({Json::array({0, 100}), Json::array({700, 100})})));
  ASSERT_TRUE(line);
  cv::Mat first(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  line->update(first);
  EXPECT_EQ(first.at<cv::Vec3b>(100, 320), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(first.at<cv::Vec3b>(101, 639), cv::Vec3b(0, 0, 255)) << "three rows thick, drawn up to the border";
  EXPECT_EQ(first.at<cv::Vec3b>(103, 320), cv::Vec3b(0, 0, 0));

  line->set_active(true);
  line->set_x(300);
  line->set_y(300);
  cv::Mat second(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
  line->update(second);
  EXPECT_EQ(cv::norm(first, second, cv::NORM_INF), 0);
  EXPECT_THROW(StraightLineElement({0, 0}, {1, 1}, 0), ValueError);
}

// A thickness the drawing cannot take is refused when the mode is read, not on
// every frame; the thickest one it takes still draws.
TEST(StraightLine, AThicknessTooLargeToDrawIsRefusedAtBuild) {
  for (const int thickness : {32768, 1 << 30}) {
    const Json args = Json::array({Json::array({0, 100}), Json::array({700, 100}), thickness});
    EXPECT_THROW(make_view_element("straight_line", "StraightLineElement", args), ValueError) << thickness;
  }
  StraightLineElement thickest({0, 100}, {700, 100}, 32767);
  cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(0, 0, 0));
  EXPECT_NO_THROW(thickest.update(frame));
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 255));
}

}  // namespace
}  // namespace corvane
