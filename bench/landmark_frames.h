#pragma once
// Webcam-sized frames (640 x 480) of the test photographs for the landmark
// benchmarks: a face, a body, and two hands (the hand photograph beside its
// mirror image).
#include <opencv2/imgproc.hpp>

#include <memory>

#include "lib/vision/solutions.h"
#include "tests/support/photos.h"

namespace corvane::vision::bench {

inline cv::Mat webcam(const cv::Mat& picture) {
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(128));
  const double s = std::min(640.0 / picture.cols, 480.0 / picture.rows);
  cv::Mat scaled;
  cv::resize(picture, scaled, cv::Size(), s, s, cv::INTER_AREA);
  scaled.copyTo(frame(cv::Rect((640 - scaled.cols) / 2, (480 - scaled.rows) / 2, scaled.cols, scaled.rows)));
  return frame;
}
inline const cv::Mat& face_frame() {
  static const cv::Mat f = webcam(testing::photo("grace_hopper.jpg"));
  return f;
}
inline const cv::Mat& body_frame() {
  static const cv::Mat f = webcam(testing::photo("astronaut.jpg"));
  return f;
}
inline const cv::Mat& hands_frame() {
  static const cv::Mat f = [] {
    cv::Mat hand = testing::photo("handSrc.jpg"), mirrored, both;
    cv::flip(hand, mirrored, 1);
    cv::hconcat(mirrored, hand, both);
    return webcam(both);
  }();
  return f;
}

// The solutions of a tracking frame: face mesh with attention, two hands
// (full) and pose (full), each on `threads` threads, tracking from the first
// frame on.
struct TrackingSolutions {
  explicit TrackingSolutions(int threads) {
    FaceMeshOptions fo;
    fo.refine_landmarks = true;
    fo.num_threads = threads;
    HandsOptions ho;
    ho.num_threads = threads;
    PoseOptions po;
    po.num_threads = threads;
    face = make_face_mesh(fo);
    hands = make_hands(ho);
    pose = make_pose(po);
    face->process(face_frame());
    hands->process(hands_frame());
    pose->process(body_frame());
  }
  bool face_found() { return face->process(face_frame()).multi_face_landmarks.size() == 1; }
  bool hands_found() { return hands->process(hands_frame()).multi_hand_landmarks.size() == 2; }
  bool body_found() { return pose->process(body_frame()).pose_landmarks.has_value(); }

  std::unique_ptr<FaceMeshSolution> face;
  std::unique_ptr<HandsSolution> hands;
  std::unique_ptr<PoseSolution> pose;
};

}  // namespace corvane::vision::bench
