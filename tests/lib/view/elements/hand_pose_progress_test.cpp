// The hand pose progress display: the ring's arc and colours, the text under
// it, the lit fingers' layering and the centred text, by pixel probes.

#include "lib/view/elements/hand_pose_progress.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

#include "lib/common/errors.h"
#include "lib/view/elements/element_factory.h"
#include "support/scoped_cwd.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace corvane::testing;

// Pictures of one colour each, so a probe tells which one shows: the base
// fills the square; the thumb its left half, the index its top half.
struct SolidHandPictures : ::testing::Test {
  TempDir dir;
  // Filled in last by the constructor and declared after dir, so it is destroyed before dir: the
  // working directory scope ends while the temporary directory object still exists.
  std::unique_ptr<ScopedCwd> cwd;

  SolidHandPictures() {
    // The element's last constructor argument picks the folder: false reads open_hand, true reads
    // index_point. Both get a full set of six pictures, because one missing file makes
    // construction throw.
    for (const char* folder : {"open_hand", "index_point"}) {
      const std::filesystem::path path = dir.path() / "data/assets" / folder;
      std::filesystem::create_directories(path);
      // Starts from a fully transparent BGRA picture and makes only the given rectangle opaque, so
      // whatever lies beneath shows through everywhere else.
      auto write = [&](const char* name, cv::Rect opaque, cv::Scalar bgr) {
        cv::Mat picture(80, 80, CV_8UC4, cv::Scalar(0, 0, 0, 0));
        picture(opaque).setTo(cv::Scalar(bgr[0], bgr[1], bgr[2], 255));
        cv::imwrite((path / (std::string(name) + ".png")).string(), picture);
      };
      // The two bases differ in colour (grey for open_hand, dark red in BGR order for
      // index_point), so a single pixel tells which folder was read.
      write("base", {0, 0, 80, 80}, std::string(folder) == "open_hand" ? cv::Scalar(90, 90, 90) : cv::Scalar(0, 0, 90));
      write("thumb", {0, 0, 40, 80}, {0, 0, 255});
      write("index", {0, 0, 80, 40}, {0, 255, 0});
      // These three share a small blue corner from (70, 70), away from the pixels probed in the
      // layering test.
      for (const char* other : {"middle", "ring", "pinky"}) write(other, {70, 70, 10, 10}, {255, 0, 0});
    }
    // The element reads its pictures by paths relative to the working directory, so this must come
    // before a test constructs one.
    cwd = std::make_unique<ScopedCwd>(dir.path());
  }

  // The element at (20, 20), size 80 (ring centre (60, 60), radius 50), drawn on a black frame.
  static cv::Mat drawn(HandPoseProgressElement& element) {
    cv::Mat frame(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    element.update(frame);
    return frame;
  }
  // The frame's pixel on the ring at `degrees` clockwise from 3 o'clock.
  static cv::Vec3b on_ring(const cv::Mat& frame, double degrees) {
    // Rows grow downwards, so a growing angle runs clockwise on the screen: -90 gives row 10,
    // column 60 (12 o'clock) and 90 gives row 110, column 60 (6 o'clock).
    const double r = degrees * CV_PI / 180;
    return frame.at<cv::Vec3b>(cvRound(60 + 50 * std::sin(r)), cvRound(60 + 50 * std::cos(r)));
  }
  static bool light_blue(cv::Vec3b p) { return p[0] > 200 && p[1] > 100 && p[1] < 200 && p[2] < 60; }
  static bool green(cv::Vec3b p) { return p[0] < 60 && p[1] > 150 && p[2] < 60; }
  // The limit of 120 keeps out the black frame and the base picture's grey of 90, which also have
  // three equal channels.
  static bool grey(cv::Vec3b p) { return p[0] > 120 && p[0] == p[1] && p[1] == p[2]; }
  // Counts pixels with all three channels from 200 to 255, so faint smoothed edges of the letters
  // are left out. The area must lie inside the frame, or OpenCV throws.
  static int white_pixels(const cv::Mat& frame, cv::Rect area) {
    cv::Mat mask;
    cv::inRange(frame(area), cv::Scalar(200, 200, 200), cv::Scalar(255, 255, 255), mask);
    return cv::countNonZero(mask);
  }
};

TEST_F(SolidHandPictures, ProgressIsKeptBetweenZeroAndOne) {
  HandPoseProgressElement element({20, 20});
  // NaN needs its own case: every ordered comparison with it is false, so a plain clamp could let
  // it through. It must read back as 0.
  const std::pair<double, double> cases[] = {
      {1.7, 1.0}, {-0.2, 0.0}, {0.25, 0.25}, {std::numeric_limits<double>::quiet_NaN(), 0.0}};
  for (const auto& [written, read] : cases) {
    element.set_progress(written);
    EXPECT_EQ(element.progress(), read) << written;
  }
  element.reset_progress();
  EXPECT_EQ(element.progress(), 0.0);
}

TEST_F(SolidHandPictures, TheArcGrowsClockwiseFromTwelveAndTurnsGreenOnlyWhenComplete) {
  HandPoseProgressElement element({20, 20});
  cv::Mat frame = drawn(element);
  EXPECT_TRUE(grey(on_ring(frame, -90))) << "a new element: the grey ring alone";
  EXPECT_TRUE(grey(on_ring(frame, 90)));

  // A quarter of 360 degrees is 90, so the arc stops at 0 degrees: the probes at -45 and -20 lie
  // on it, those at 20 and 180 beyond it.
  element.set_progress(0.25);  // -90 to 0: 12 to 3 o'clock
  frame = drawn(element);
  EXPECT_TRUE(light_blue(on_ring(frame, -45)));
  EXPECT_TRUE(light_blue(on_ring(frame, -20)));
  EXPECT_TRUE(grey(on_ring(frame, 20))) << "past 3 o'clock";
  EXPECT_TRUE(grey(on_ring(frame, 180)));

  element.set_progress(0.999);  // ends at 269: still light blue, no text
  frame = drawn(element);
  EXPECT_TRUE(light_blue(on_ring(frame, 180)));
  EXPECT_TRUE(light_blue(on_ring(frame, 260)));
  EXPECT_EQ(white_pixels(frame, {20, 125, 80, 30}), 0);

  element.set_progress(1.0);
  frame = drawn(element);
  // The last probe is at 260 because 270 would be the same pixel as -90.
  for (double at : {-90.0, 0.0, 90.0, 180.0, 260.0}) EXPECT_TRUE(green(on_ring(frame, at))) << at;
  // "Active" centred at (60, 140), in white.
  EXPECT_GT(white_pixels(frame, {30, 128, 60, 20}), 30);
  EXPECT_EQ(white_pixels(frame, {0, 128, 18, 20}), 0) << "about 75 pixels wide: it starts near x 23";

  element.reset_progress();
  frame = drawn(element);
  EXPECT_TRUE(grey(on_ring(frame, -45))) << "after a reset only the grey ring";
}

TEST_F(SolidHandPictures, NoTextWithoutAnActiveText) {
  // An absent text and an empty one must behave alike. Progress is set to 1 below because the
  // default text appears only at completion; at a lower value the check would prove nothing.
  for (std::optional<std::string> text : {std::optional<std::string>(), std::optional<std::string>("")}) {
    HandPoseProgressElement element({20, 20}, {80, text, false});
    element.set_progress(1.0);
    EXPECT_EQ(white_pixels(drawn(element), {0, 125, 200, 40}), 0);
  }
}

TEST_F(SolidHandPictures, LitFingersAreLaidOverTheBaseInFingerOrder) {
  HandPoseProgressElement element({20, 20});
  // Takes picture coordinates and adds the element's offset of 20. Each call draws afresh on a
  // black frame, so it sees the fingers set just before it.
  auto at = [&](int x, int y) { return drawn(element).at<cv::Vec3b>(20 + y, 20 + x); };
  EXPECT_EQ(at(10, 10), cv::Vec3b(90, 90, 90)) << "nothing lit: the base";
  element.set_triggered({{true, false, false, false, false}});
  EXPECT_EQ(at(10, 10), cv::Vec3b(0, 0, 255)) << "the thumb";
  // x 60 is in the right half, where the thumb picture is transparent, so the base still shows.
  EXPECT_EQ(at(60, 10), cv::Vec3b(90, 90, 90));
  element.set_triggered({{true, true, false, false, false}});
  // (10, 10) lies in both the thumb's left half and the index's top half, so its colour reveals
  // which was laid last.
  EXPECT_EQ(at(10, 10), cv::Vec3b(0, 255, 0)) << "the index lies over the thumb";
  EXPECT_EQ(at(10, 60), cv::Vec3b(0, 0, 255));
  element.reset_triggered();
  EXPECT_EQ(at(10, 10), cv::Vec3b(90, 90, 90));

  HandPoseProgressElement pointing({20, 20}, {80, "Active", true});
  cv::Mat frame = drawn(pointing);
  EXPECT_EQ(frame.at<cv::Vec3b>(30, 30), cv::Vec3b(0, 0, 90)) << "the pointing hand's own pictures";
}

TEST_F(SolidHandPictures, ASizeBelowOneOrAMissingPictureIsRefused) {
  // A try block instead of EXPECT_THROW lets the message be compared too; ADD_FAILURE is reached
  // only if nothing was thrown.
  try {
    HandPoseProgressElement({20, 20}, {0, "Active", false});
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "The hand pose progress size must be at least 1, not 0");
  }
  // The relative path works because the fixture moved into the temporary directory. No finger is
  // lit here, yet the missing picture is reported, since the constructor itself needs it.
  std::filesystem::remove("data/assets/index_point/ring.png");
  try {
    HandPoseProgressElement({20, 20}, {80, "Active", true});
    ADD_FAILURE();
  } catch (const FileNotFoundError& e) {
    EXPECT_STREQ(e.what(), "Cannot read the picture 'data/assets/index_point/ring.png'");
  }
}

TEST_F(SolidHandPictures, AModeFileBuildsItFromItsArguments) {
  // The JSON array gives the constructor arguments by position: pos, size, active text and the
  // choice of hand. A null text means no text, not the default one.
  auto element = std::dynamic_pointer_cast<HandPoseProgressElement>(
      make_view_element("hand_pose_progress", "HandPoseProgressElement", parse_json(R"([[5, 6], 40, null, true])")));
  ASSERT_TRUE(element);
  EXPECT_EQ(element->position(), cv::Point(5, 6));
  EXPECT_EQ(element->size(), 40);
  EXPECT_FALSE(element->active_text());
  const std::pair<const char*, const char*> refused[] = {
      {R"([[5.5, 6]])", "HandPoseProgressElement() argument 'pos' must be a pair of whole numbers [x, y]"},
      {R"([[5, 6, 7]])", "HandPoseProgressElement() argument 'pos' must be a pair of whole numbers [x, y]"},
      {R"([[5, 6], -3])", "HandPoseProgressElement() argument 'size' must be from 1 to 2048, not -3"},
      {R"([])", "HandPoseProgressElement() missing required positional argument: 'pos'"},
  };
  // The fixture's pictures are all in place, so these errors can come only from the arguments.
  // They are caught by the base type Error because only the message is compared.
  for (const auto& [args, message] : refused) {
    try {
      make_view_element("hand_pose_progress", "HandPoseProgressElement", parse_json(args));
      ADD_FAILURE() << args;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(CentredText, TheOriginIsTruncatedNotRounded) {
  // A text of odd width: half of it ends in .5, which rounding would push right.
  const int font = cv::FONT_HERSHEY_SIMPLEX;
  double scale = 0.7;
  std::string text;
  cv::Size size;
  // Text widths come from OpenCV's font, so the test searches for an odd one; with an even width,
  // truncating and rounding would give the same x.
  for (const char* candidate : {"Active", "Listening", "On", "Dictation", "Ready", "Go", "Hold"}) {
    int baseline = 0;
    size = cv::getTextSize(candidate, font, scale, 2, &baseline);
    text = candidate;
    if (size.width % 2 == 1) break;
  }
  ASSERT_EQ(size.width % 2, 1) << "no candidate text of odd width";
  cv::Mat centred(100, 240, CV_8UC3, cv::Scalar(0, 0, 0)), expected = centred.clone(), rounded = centred.clone();
  draw_centered_text(centred, text, {120, 50}, font, scale, {255, 255, 255}, 2);
  // For a width of 75, 120 - 37.5 is 82.5, which truncates to 82; here 120 - 37 - 1 gives the same
  // 82, while rounding would give 83.
  const int x = 120 - size.width / 2 - 1;  // 120 - w / 2 truncated, for an odd w
  // putText takes the left end of the baseline, so half the text height is added to bring the
  // letters' middle to y 50.
  const int y = 50 + size.height / 2;
  cv::putText(expected, text, {x, y}, font, scale, {255, 255, 255}, 2, cv::LINE_AA);
  cv::putText(rounded, text, {x + 1, y}, font, scale, {255, 255, 255}, 2, cv::LINE_AA);
  EXPECT_EQ(cv::norm(centred, expected, cv::NORM_INF), 0);
  // Shows that one pixel of shift does change the picture, so the exact match above really tells
  // truncation from rounding.
  EXPECT_GT(cv::norm(centred, rounded, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace corvane
