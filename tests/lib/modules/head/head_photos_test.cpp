// The head measures on real photographs through the real face mesh and the
// shipped facial-gesture classifier.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lib/modules/modules.h"
#include "support/photos.h"

namespace corvane {
namespace {

using testing::photo;

cv::Mat rotated(const cv::Mat& img, double degrees) {
  cv::Mat out;
  cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(img.cols / 2.f, img.rows / 2.f), degrees, 1.0);
  cv::warpAffine(img, out, m, img.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

cv::Mat mirrored(const cv::Mat& img) {
  cv::Mat out;
  cv::flip(img, out, 1);
  return out;
}

// The head of the one face in a picture, from a fresh module.
HeadPtr head_in(const cv::Mat& rgb) {
  HeadModule module;
  auto people = module.process(rgb);
  module.close();
  if (people.size() != 1) throw std::runtime_error("expected one face");
  return people[0]->head();
}

class HeadPhotos : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Head::set_classifier(SvmFacialGestureClassifier::load(std::string(CORVANE_SOURCE_DIR) + "/" +
                                                          FACIAL_GESTURE_MODEL_PATH));
  }
  static void TearDownTestSuite() { Head::set_classifier(nullptr); }
};

TEST_F(HeadPhotos, FrontalFaceRests) {
  HeadPtr head = head_in(photo("grace_hopper.jpg"));
  EXPECT_EQ(head->size(), 43u);
  EXPECT_EQ(head->pose(), "resting");
  EXPECT_FALSE(head->smiling() || head->open_mouth() || head->raise_eyebrows() || head->fish_face());
  // Her face in a mirror rests as well.
  EXPECT_EQ(head_in(mirrored(photo("grace_hopper.jpg")))->pose(), "resting");
}

TEST_F(HeadPhotos, TiltFollowsRotationAndMirroring) {
  cv::Mat face = photo("grace_hopper.jpg");
  // The picture turned by 15 degrees one way and the other: the tilt moves by
  // about 0.26 rad each way and changes sign; mirroring a turned picture
  // changes the sign again.
  double upright = head_in(face)->tilt_angle();
  double plus = head_in(rotated(face, 15))->tilt_angle();
  double minus = head_in(rotated(face, -15))->tilt_angle();
  double plus_mirrored = head_in(mirrored(rotated(face, 15)))->tilt_angle();
  EXPECT_LT(std::abs(upright), 0.1);
  EXPECT_GT(plus, 0.15);
  EXPECT_LT(minus, -0.15);
  EXPECT_LT(plus_mirrored, -0.15);
  EXPECT_NEAR(plus - minus, 2 * 0.2618, 0.15);
}

TEST_F(HeadPhotos, TurnChangesSignInTheMirror) {
  // She looks a little to one side; in the mirror to the other.
  cv::Mat face = photo("grace_hopper.jpg");
  double turn = head_in(face)->turn_ratio();
  double turn_mirrored = head_in(mirrored(face))->turn_ratio();
  EXPECT_GT(turn, 0.0);
  EXPECT_LT(turn_mirrored, 0.0);
}

}  // namespace
}  // namespace corvane
