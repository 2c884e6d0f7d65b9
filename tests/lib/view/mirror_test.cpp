#include "lib/view/mirror.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Every pixel lands where cv::flip puts it, for widths around the five-pixel
// steps and the seven below which pixels go one by one, pictures cut out of
// larger ones (rows with gaps, the last row ending at the buffer's end) and
// other types.
TEST(MirrorLeftRight, PutsEveryPixelWhereFlipDoes) {
  cv::RNG rng(7);
  struct Case {
    int type, rows, cols;
  };
  for (const Case& c : {Case{CV_8UC3, 3, 1}, Case{CV_8UC3, 2, 6}, Case{CV_8UC3, 2, 7}, Case{CV_8UC3, 2, 8},
                        Case{CV_8UC3, 2, 11}, Case{CV_8UC3, 2, 12}, Case{CV_8UC3, 2, 13}, Case{CV_8UC3, 4, 47},
                        Case{CV_8UC3, 480, 640}, Case{CV_8UC1, 3, 33}, Case{CV_8UC4, 3, 19}, Case{CV_32FC3, 2, 21}}) {
    cv::Mat whole(c.rows + 2, c.cols + 5, c.type);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 255);
    for (const cv::Mat& picture : {whole(cv::Rect(0, 0, c.cols, c.rows)), whole(cv::Rect(5, 2, c.cols, c.rows)),
                                   whole(cv::Rect(3, 1, c.cols, c.rows)).clone()}) {
      cv::Mat expected, out;
      cv::flip(picture, expected, 1);
      mirror_left_right(picture, out);
      ASSERT_EQ(out.size(), picture.size());
      ASSERT_EQ(out.type(), picture.type());
      EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0) << c.type << " " << c.rows << "x" << c.cols;
    }
  }
}

TEST(MirrorLeftRight, ReusesAFittingBufferAndReplacesOthers) {
  cv::Mat picture(4, 20, CV_8UC3, cv::Scalar(1, 2, 3));
  picture.col(0).setTo(cv::Scalar(9, 8, 7));
  cv::Mat out(4, 20, CV_8UC3, cv::Scalar(0, 0, 0));
  const uchar* buffer = out.data;
  mirror_left_right(picture, out);
  EXPECT_EQ(out.data, buffer);
  EXPECT_EQ(out.at<cv::Vec3b>(2, 19), cv::Vec3b(9, 8, 7));
  EXPECT_EQ(out.at<cv::Vec3b>(2, 0), cv::Vec3b(1, 2, 3));

  cv::Mat small(2, 2, CV_8UC1, cv::Scalar(5));
  mirror_left_right(picture, small);
  EXPECT_EQ(small.size(), picture.size());
  EXPECT_EQ(small.type(), CV_8UC3);
  EXPECT_EQ(small.at<cv::Vec3b>(0, 19), cv::Vec3b(9, 8, 7));

  cv::Mat nothing, out_of_nothing;
  mirror_left_right(nothing, out_of_nothing);
  EXPECT_TRUE(out_of_nothing.empty());
}

}  // namespace
}  // namespace corvane
