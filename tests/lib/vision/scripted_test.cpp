/*
 * Queues results and errors in scripted solutions and checks that process plays them back in
 * order, one per call, and records the frames it accepts.
 */
#include "lib/vision/scripted.h"

#include <gtest/gtest.h>

namespace corvane::vision {
namespace {

TEST(ScriptedSolution, ReturnsQueuedResultsThenEmptyAndRecordsFrames) {
  ScriptedHands hands;
  HandsResult one;
  one.multi_hand_landmarks.push_back(NormalizedLandmarkList(HAND_LANDMARK_COUNT));
  one.multi_handedness.push_back({{0, 0.9f, "Left"}});
  hands.push(one);
  hands.push_error("detector failed");

  cv::Mat frame(48, 64, CV_8UC3, cv::Scalar::all(0));
  HandsResult first = hands.process(frame);
  ASSERT_EQ(first.multi_hand_landmarks.size(), 1u);
  EXPECT_EQ(first.multi_handedness[0][0].label, "Left");
  // The error takes its own turn in the queue, so the third call finds nothing left; the throwing
  // call still counts among the three recorded.
  EXPECT_THROW(hands.process(frame), RuntimeError);
  EXPECT_TRUE(hands.process(frame).multi_hand_landmarks.empty());
  ASSERT_EQ(hands.calls().size(), 3u);
  EXPECT_EQ(hands.calls()[0].rows, 48);
  EXPECT_EQ(hands.calls()[0].cols, 64);
  hands.close();
  EXPECT_TRUE(hands.closed());
  EXPECT_THROW(hands.process(frame), RuntimeError);
}

TEST(ScriptedSolution, RejectsFramesThatAreNotRgb) {
  ScriptedPose pose;
  // In turn: no pixels, one channel instead of three, floats instead of bytes.
  EXPECT_THROW(pose.process(cv::Mat()), ValueError);
  EXPECT_THROW(pose.process(cv::Mat(4, 4, CV_8UC1)), ValueError);
  EXPECT_THROW(pose.process(cv::Mat(4, 4, CV_32FC3)), ValueError);
  // A refused frame leaves no record, unlike a call that throws a queued error.
  EXPECT_TRUE(pose.calls().empty());
  EXPECT_FALSE(pose.process(cv::Mat(4, 4, CV_8UC3)).pose_landmarks.has_value());
}

}  // namespace
}  // namespace corvane::vision
