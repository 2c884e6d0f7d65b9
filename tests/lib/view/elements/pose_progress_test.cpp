// The pose progress display: bar, strip and prompt by pixel probes, the
// kept values, and what a mode file may build.

#include "lib/view/elements/pose_progress.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "lib/common/errors.h"
#include "lib/view/elements/element_factory.h"

namespace corvane {
namespace {

// Draws a PoseProgressElement on a black frame and probes single pixels to tell how far the bar is
// filled, which parts of the strip are right and which prompt is shown. State goes in through
// set_progress and is seen only at the next update, so the tests set it first and then call drawn.
// Most probes assume an element at (100, 200) with a bar 300 wide and 10 high and five parts. The
// last test builds elements from JSON arguments and compares the error texts.
const cv::Vec3b GROUND(60, 60, 60), FILL(100, 100, 100), RIGHT(0, 200, 100), WRONG(50, 0, 200), WHITE(255, 255, 255);

// A new black frame for every call, so that nothing from an earlier state can be mistaken for the
// current one.
cv::Mat drawn(PoseProgressElement& element) {
  cv::Mat frame(260, 480, CV_8UC3, cv::Scalar(0, 0, 0));
  element.update(frame);
  return frame;
}

// Pixels of the prompt's row band (baseline at y 180) near `colour`.
int prompt_pixels(const cv::Mat& frame, cv::Scalar colour) {
  // A tolerance of 30 per channel drops the darker, smoothed edge pixels of the letters. The
  // result therefore measures roughly how much text there is and is good for comparisons, not for
  // an exact count.
  cv::Mat mask;
  cv::inRange(frame(cv::Rect(100, 165, 360, 20)), colour - cv::Scalar::all(30), colour + cv::Scalar::all(30), mask);
  return cv::countNonZero(mask);
}

TEST(PoseProgress, TheStartStateIsAnEmptyBarWrongPartsAndTheAlignPrompt) {
  PoseProgressElement element({100, 200});
  const cv::Mat f = drawn(element);
  EXPECT_EQ(f.at<cv::Vec3b>(200, 100), GROUND);
  EXPECT_EQ(f.at<cv::Vec3b>(210, 400), GROUND);
  EXPECT_EQ(f.at<cv::Vec3b>(205, 401), cv::Vec3b(0, 0, 0));
  // Five parts share 300 columns, 60 each, so column 130 + 60 * i is the middle of part i, clear
  // of the white borders.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.at<cv::Vec3b>(235, 130 + 60 * i), WRONG) << i;
  EXPECT_EQ(f.at<cv::Vec3b>(235, 160), WHITE) << "neighbours share their border column";
  EXPECT_EQ(f.at<cv::Vec3b>(230, 130), WHITE);
  EXPECT_GT(prompt_pixels(f, {255, 255, 255}), 50);
}

TEST(PoseProgress, TheBarFillsByTheTruncatedWidthAndTheStripShowsEachPart) {
  // One state and the picture expected from it. The last filled column is 100 plus the truncated
  // share of 300: 0.999 gives 299.7, so 299 and column 399, one short of the full bar.
  struct Case {
    double progress;
    std::vector<bool> parts;
    int last_filled_column;  // none filled: -1
    cv::Vec3b fill;
    std::vector<cv::Vec3b> strip;
  };
  const Case cases[] = {
      {0.5, {true, false, true, false, true}, 250, FILL, {RIGHT, WRONG, RIGHT, WRONG, RIGHT}},
      {0.999, {false, false, false, false, true}, 399, FILL, {WRONG, WRONG, WRONG, WRONG, RIGHT}},
      {1.5, {true, true, true, true, true}, 400, RIGHT, {RIGHT, RIGHT, RIGHT, RIGHT, RIGHT}},
      {-0.2, {false, false, false, false, false}, -1, FILL, {WRONG, WRONG, WRONG, WRONG, WRONG}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    PoseProgressElement element({100, 200});
    // Progress outside 0 to 1 is accepted and drawn as if clamped: 1.5 fills up to column 400 in
    // the completed colour, and -0.2 fills nothing.
    element.set_progress(c.progress, c.parts);
    const cv::Mat f = drawn(element);
    if (c.last_filled_column >= 0) {
      EXPECT_EQ(f.at<cv::Vec3b>(205, 100), c.fill);
      EXPECT_EQ(f.at<cv::Vec3b>(205, c.last_filled_column), c.fill);
    }
    // The column after the fill must still be ground, which catches a bar drawn too long. With
    // nothing filled, -1 + 1 is raised to 100, the bar's first column. A full bar has no ground
    // left to probe.
    if (c.last_filled_column < 400) EXPECT_EQ(f.at<cv::Vec3b>(205, std::max(c.last_filled_column + 1, 100)), GROUND);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f.at<cv::Vec3b>(235, 130 + 60 * i), c.strip[i]) << i;
  }
}

TEST(PoseProgress, ThePromptFollowsTheProgress) {
  PoseProgressElement element({100, 200});
  const std::vector<bool> parts(5, false);
  element.set_progress(0.3, parts);
  const cv::Mat holding = drawn(element);
  element.set_progress(0.0, parts);
  const cv::Mat start = drawn(element);
  element.set_progress(1.0, parts);
  const cv::Mat complete = drawn(element);
  // The text itself cannot be read back from the frame, so the longer prompt is recognised by its
  // larger number of white pixels.
  EXPECT_GT(prompt_pixels(holding, {255, 255, 255}), prompt_pixels(start, {255, 255, 255}))
      << "\"Hold steady to complete the pose...\" is longer than \"Align to start.\"";
  EXPECT_GT(prompt_pixels(complete, {0, 255, 0}), 50) << "green when complete";
  EXPECT_EQ(prompt_pixels(complete, {255, 255, 255}), 0);
}

TEST(PoseProgress, AListOfTheWrongLengthLeavesThePartsButTheProgressMoves) {
  PoseProgressElement element({100, 200});
  element.set_progress(0.2, {true, false, false, false, false});
  // Four entries for five parts: the list is dropped as a whole, not copied as far as it goes, yet
  // the progress given with it is stored.
  element.set_progress(0.6, {true, true, true, true});
  EXPECT_EQ(element.progress(), 0.6);
  EXPECT_EQ(element.pose_accuracy(), (std::vector<bool>{true, false, false, false, false}));
}

TEST(PoseProgress, AWidthThatDoesNotDivideEndsTheStripShort) {
  // 301 / 5 is 60 in whole numbers, so the strip covers 300 columns and ends at 400, while the bar
  // runs on to 401.
  PoseProgressElement element({100, 200}, {301, 10, 5});
  const cv::Mat f = drawn(element);
  EXPECT_EQ(f.at<cv::Vec3b>(205, 401), GROUND);
  EXPECT_EQ(f.at<cv::Vec3b>(235, 400), WHITE) << "five segments of 60: the strip's last border";
  EXPECT_EQ(f.at<cv::Vec3b>(235, 401), cv::Vec3b(0, 0, 0));
}

TEST(PoseProgress, SizesAndCountsBelowOneAndABadPositionAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([[100, 200], 300, 10, 0])", "PoseProgressElement() argument 'max_pose_parts' must be from 1 to 2048, not 0"},
      {R"([[100, 200], 0])", "PoseProgressElement() argument 'width' must be from 1 to 2048, not 0"},
      {R"([[100, 200], 300, -1])", "PoseProgressElement() argument 'height' must be from 1 to 2048, not -1"},
      {R"([[100.5, 200]])", "PoseProgressElement() argument 'pos' must be a pair of whole numbers [x, y]"},
      {R"([100])", "PoseProgressElement() argument 'pos' must be a pair of whole numbers [x, y]"},
      {R"([[1, 2], 3, 4, 5, 6])", "PoseProgressElement() takes at most 4 positional arguments but 5 were given"},
  };
  // The texts are compared in full because they name the argument and its range to whoever wrote
  // the mode file. A build that succeeds is reported and the loop goes on to the next case.
  for (const auto& [args, message] : cases) {
    try {
      make_view_element("pose_progress", "PoseProgressElement", parse_json(args));
      ADD_FAILURE() << args;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  auto built = std::dynamic_pointer_cast<PoseProgressElement>(
      make_view_element("pose_progress", "PoseProgressElement", parse_json(R"([[10, 20], 200, 8, 4])")));
  ASSERT_TRUE(built);
  EXPECT_EQ(built->position(), cv::Point(10, 20));
  EXPECT_EQ(built->pose_accuracy().size(), 4u);
}

}  // namespace
}  // namespace corvane
