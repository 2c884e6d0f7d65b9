// The landmark solutions on real photographs: plausible anatomy in single
// pictures, and tracking on sequences made by shifting a photograph.
#include "lib/vision/solutions.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>

#include "lib/common/errors.h"
#include "lib/vision/geometry.h"
#include "lib/vision/solution_support.h"
#include "support/photos.h"

namespace corvane::vision {
namespace {

using corvane::testing::photo;

cv::Point2f px(const NormalizedLandmark& p, const cv::Mat& frame) { return {p.x * frame.cols, p.y * frame.rows}; }

std::vector<cv::Point2f> contour(const NormalizedLandmarkList& mesh, const std::vector<int>& idx, const cv::Mat& frame) {
  std::vector<cv::Point2f> out;
  for (int i : idx) out.push_back(px(mesh[i], frame));
  return out;
}

// Eye contours in polygon order (lower lid, then upper lid back).
const std::vector<int> EYE_A = {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};
const std::vector<int> EYE_B = {263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466};
// Lip and eye points that the attention model refines.
const std::vector<int> REFINED = {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 185, 40, 39, 37, 0, 267, 269, 270, 409,
                                  78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 191, 80, 81, 82, 13, 312, 311, 310, 415,
                                  33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173,
                                  263, 249, 390, 373, 374, 380, 381, 382, 362, 466, 388, 387, 386, 385, 384, 398};

class FacePhotos : public ::testing::TestWithParam<std::string> {};

TEST_P(FacePhotos, RefinedMeshHasNoseInFaceAndIrisesInEyes) {
  const cv::Mat rgb = photo(GetParam());
  FaceMeshOptions options;
  options.static_image_mode = true;
  options.refine_landmarks = true;
  FaceMeshResult refined = make_face_mesh(options)->process(rgb);
  ASSERT_EQ(refined.multi_face_landmarks.size(), 1u);
  const NormalizedLandmarkList& mesh = refined.multi_face_landmarks[0];
  ASSERT_EQ(mesh.size(), static_cast<size_t>(FACE_REFINED_LANDMARK_COUNT));

  // Nose tip inside the box of forehead (10), chin (152) and cheeks (234, 454).
  const cv::Rect2f face = cv::boundingRect(contour(mesh, {10, 152, 234, 454}, rgb));
  const cv::Point2f nose = px(mesh[1], rgb);
  EXPECT_TRUE(face.contains(nose)) << nose << " outside " << face;
  EXPECT_GT(face.width, 40.f);

  // Each iris centre lies inside the contour of its own eye, the rest of
  // each iris near its centre.
  EXPECT_GT(cv::pointPolygonTest(contour(mesh, EYE_A, rgb), px(mesh[468], rgb), false), 0);
  EXPECT_GT(cv::pointPolygonTest(contour(mesh, EYE_B, rgb), px(mesh[473], rgb), false), 0);
  const float eye_width = static_cast<float>(cv::norm(px(mesh[33], rgb) - px(mesh[133], rgb)));
  for (int i = 469; i < 478; ++i) {
    if (i == 473) continue;
    const int centre = i < 473 ? 468 : 473;
    EXPECT_LT(cv::norm(px(mesh[i], rgb) - px(mesh[centre], rgb)), eye_width / 2) << "iris point " << i;
  }

  // The attention model's lip and eye points agree with the plain mesh model.
  options.refine_landmarks = false;
  FaceMeshResult plain = make_face_mesh(options)->process(rgb);
  ASSERT_EQ(plain.multi_face_landmarks.size(), 1u);
  ASSERT_EQ(plain.multi_face_landmarks[0].size(), static_cast<size_t>(FACE_LANDMARK_COUNT));
  double sum = 0;
  for (int i : REFINED) sum += cv::norm(px(mesh[i], rgb) - px(plain.multi_face_landmarks[0][i], rgb));
  EXPECT_LT(sum / REFINED.size(), 0.03 * face.width);
}

INSTANTIATE_TEST_SUITE_P(Photos, FacePhotos, ::testing::Values("grace_hopper.jpg", "astronaut.jpg"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

TEST(HandsSolution, FindsOneHandWithFingertipsBeyondKnucklesAndMirroredLabelFlips) {
  const cv::Mat rgb = photo("handSrc.jpg");
  HandsOptions options;
  options.static_image_mode = true;
  HandsResult result = make_hands(options)->process(rgb);
  ASSERT_EQ(result.multi_hand_landmarks.size(), 1u);
  ASSERT_EQ(result.multi_handedness.size(), 1u);
  ASSERT_EQ(result.multi_hand_world_landmarks.size(), 1u);
  const NormalizedLandmarkList& hand = result.multi_hand_landmarks[0];
  ASSERT_EQ(hand.size(), static_cast<size_t>(HAND_LANDMARK_COUNT));
  const cv::Point2f wrist = px(hand[0], rgb);
  for (auto [knuckle, tip] : {std::pair{2, 4}, {5, 8}, {9, 12}, {13, 16}, {17, 20}}) {
    EXPECT_GT(cv::norm(px(hand[tip], rgb) - wrist), cv::norm(px(hand[knuckle], rgb) - wrist) * 1.2)
        << "finger ending at " << tip;
  }
  const Classification label = result.multi_handedness[0].at(0);
  EXPECT_TRUE(label.label == "Left" || label.label == "Right");
  EXPECT_GT(label.score, 0.5f);

  cv::Mat mirrored;
  cv::flip(rgb, mirrored, 1);
  HandsResult flipped = make_hands(options)->process(mirrored);
  ASSERT_EQ(flipped.multi_handedness.size(), 1u);
  EXPECT_NE(flipped.multi_handedness[0].at(0).label, label.label);
  EXPECT_NEAR(flipped.multi_hand_landmarks[0][8].x, 1.f - hand[8].x, 0.02f);
}

TEST(HandsSolution, NoHandInAFacePhotoAndCloseIsFinal) {
  HandsOptions options;
  options.static_image_mode = true;
  auto hands = make_hands(options);
  EXPECT_TRUE(hands->process(photo("grace_hopper.jpg")).multi_hand_landmarks.empty());
  EXPECT_THROW(hands->process(cv::Mat(10, 10, CV_8UC1)), ValueError);
  hands->close();
  EXPECT_THROW(hands->process(photo("handSrc.jpg")), RuntimeError);
}

TEST(PoseSolution, ShouldersAboveHipsAndMaskCoversThePerson) {
  const cv::Mat rgb = photo("astronaut.jpg");
  PoseOptions options;
  options.static_image_mode = true;
  options.enable_segmentation = true;
  PoseResult result = make_pose(options)->process(rgb);
  ASSERT_TRUE(result.pose_landmarks.has_value());
  ASSERT_TRUE(result.pose_world_landmarks.has_value());
  const NormalizedLandmarkList& body = *result.pose_landmarks;
  ASSERT_EQ(body.size(), static_cast<size_t>(POSE_LANDMARK_COUNT));
  for (int shoulder : {11, 12}) {
    for (int hip : {23, 24}) EXPECT_LT(body[shoulder].y, body[hip].y);
    EXPECT_GT(body[shoulder].visibility, 0.9f);
  }
  EXPECT_GT(body[0].visibility, 0.9f);  // nose
  EXPECT_LT(body[0].y, body[11].y);
  // Left and right keep the person's own sides: facing the camera, the
  // person's left shoulder is on the right of the picture.
  EXPECT_GT(body[11].x, body[12].x);

  const cv::Mat& mask = result.segmentation_mask;
  ASSERT_EQ(mask.size(), rgb.size());
  ASSERT_EQ(mask.type(), CV_32FC1);
  auto at = [&](float x, float y) { return mask.at<float>(static_cast<int>(y * rgb.rows), static_cast<int>(x * rgb.cols)); };
  const float chest_x = (body[11].x + body[12].x) / 2, chest_y = (body[11].y + body[12].y) / 2 + 0.05f;
  EXPECT_GT(at(body[0].x, body[0].y), 0.8f);
  EXPECT_GT(at(chest_x, chest_y), 0.8f);
  EXPECT_LT(at(0.97f, 0.03f), 0.2f);  // sky behind the shuttle
  EXPECT_LT(at(0.03f, 0.03f), 0.2f);  // flag
}

// On a head-and-shoulders picture the pose crop is mostly beyond the frame.
// The crop repeats the frame's edge there, as the models saw in training: it
// is the crop of a larger frame that holds the repeated edge as real pixels.
// (Black there moved the shoulder points by 30 to 130 px.)
TEST(LandmarkCrop, PastTheFrameRepeatsTheFramesEdge) {
  const cv::Mat close_up = photo("grace_hopper.jpg");
  const int margin = close_up.cols;
  cv::Mat wide;
  cv::copyMakeBorder(close_up, wide, margin, margin, margin, margin, cv::BORDER_REPLICATE);
  // A pose crop of the size tracking gives this picture: 2.5 times its width, turned a little.
  const Roi roi{cv::Point2f(close_up.cols / 2.f, close_up.rows * 0.8f), close_up.cols * 2.5f, 0.2f};
  Roi shifted = roi;
  shifted.center += cv::Point2f(margin, margin);
  cv::Mat near(256, 256, CV_32FC3), far(256, 256, CV_32FC3);
  crop_input(close_up, roi, 0.f, 1.f, near);
  crop_input(wide, shifted, 0.f, 1.f, far);
  EXPECT_LE(cv::norm(near, far, cv::NORM_INF), 2.0 / 255);
  // Most of this crop lies beyond the picture, and it is not black there.
  EXPECT_GT(cv::mean(near(cv::Rect(0, 0, 256, 40)))[0], 0.1);
}

// The crop's own warp gives, value for value, what OpenCV's bilinear warp with
// the edge repeated gives: inside the frame, past its edges, on whole pixels
// (a crop of the frame's own scale), turned, zoomed in and out, and wholly
// beyond the frame, on frames of odd sizes down to one pixel.
TEST(LandmarkCrop, EqualsOpenCvsWarpValueForValue) {
  const auto opencv_crop = [](const cv::Mat& frame, const Roi& roi, int size) {
    cv::Mat crop, out;
    cv::warpAffine(frame, crop, cv::Mat(cv::Matx23d(roi_to_frame_pixels(roi, size))), cv::Size(size, size),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    crop.convertTo(out, CV_32F, 2.0 / 255.0, -1.0);
    return out;
  };
  const cv::Mat photo_frame = photo("grace_hopper.jpg");
  cv::Mat noise(37, 53, CV_8UC3), one(1, 1, CV_8UC3, cv::Scalar(10, 200, 255)), column(41, 1, CV_8UC3), row(1, 53, CV_8UC3);
  cv::randu(noise, 0, 256);
  cv::randu(column, 0, 256);
  cv::randu(row, 0, 256);
  const cv::Mat part = photo_frame(cv::Rect(7, 5, 300, 200));  // rows wider than its pixels
  struct Case {
    const cv::Mat& frame;
    Roi roi;
    int size;
  };
  const float w = static_cast<float>(photo_frame.cols), h = static_cast<float>(photo_frame.rows);
  std::vector<Case> cases = {
      {photo_frame, {{w / 2, h / 2}, w / 2, 0.f}, 192},          // inside
      {photo_frame, {{w / 2, h * 0.8f}, w * 2.5f, 0.2f}, 256},   // mostly past the edges
      {photo_frame, {{40.f, 60.f}, 150.f, -2.5f}, 224},          // upside down at a corner
      {photo_frame, {{100.f, 120.f}, 192.f, 0.f}, 192},          // whole pixels
      {photo_frame, {{w / 3, h / 3}, 20.f, 1.f}, 128},           // zoomed in
      {photo_frame, {{-5000.f, 9000.f}, 300.f, 0.7f}, 192},      // wholly beyond
      {noise, {{26.f, 18.f}, 60.f, 0.4f}, 97},
      {one, {{0.f, 0.f}, 5.f, 0.3f}, 16},
      {column, {{0.5f, 20.f}, 30.f, -1.2f}, 33},
      {row, {{26.f, 0.5f}, 40.f, 0.3f}, 48},
      {part, {{280.f, 190.f}, 120.f, 0.5f}, 192},  // past its bottom-right corner
  };
  cv::RNG rng(7);
  for (int i = 0; i < 60; ++i) {
    cases.push_back({photo_frame,
                     {{rng.uniform(-0.3f, 1.3f) * w, rng.uniform(-0.3f, 1.3f) * h}, rng.uniform(10.f, 3 * w),
                      rng.uniform(-3.2f, 3.2f)},
                     i % 2 ? 192 : 224});
  }
  for (const Case& c : cases) {
    cv::Mat ours(c.size, c.size, CV_32FC3, cv::Scalar::all(-7));
    crop_input(c.frame, c.roi, -1.f, 1.f, ours);
    EXPECT_EQ(cv::norm(ours, opencv_crop(c.frame, c.roi, c.size), cv::NORM_INF), 0.0)
        << c.frame.cols << " x " << c.frame.rows << " frame, centre " << c.roi.center << ", size " << c.roi.size
        << ", rotation " << c.roi.rotation;
  }
}

// Crops made in bands of rows on several threads: each band must map its own
// rows (not the crop's first ones) and all bands must be written.
TEST(LandmarkCrop, InBandsOnThreadsEqualsTheWholeCrop) {
  const cv::Mat frame = photo("grace_hopper.jpg");
  const std::shared_ptr<ComputePool> pool = make_compute_pool(4);
  const Roi rois[] = {
      {cv::Point2f(frame.cols / 2.f, frame.rows / 2.f), frame.cols / 2.f, 0.f},   // inside the frame
      {cv::Point2f(frame.cols / 2.f, frame.rows * 0.8f), frame.cols * 2.5f, 0.2f}, // mostly past it
      {cv::Point2f(40.f, 60.f), 150.f, -2.5f},                                       // upside down at a corner
  };
  for (const int size : {192, 224, 250}) {
    for (const Roi& roi : rois) {
      cv::Mat whole(size, size, CV_32FC3), banded(size, size, CV_32FC3, cv::Scalar::all(-7));
      crop_input(frame, roi, -1.f, 1.f, whole);
      crop_input(pool.get(), frame, roi, -1.f, 1.f, banded);
      EXPECT_EQ(cv::norm(whole, banded, cv::NORM_INF), 0.0) << size << " px, rotation " << roi.rotation;
    }
  }
}

// A band that throws (OpenCV refusing an empty frame here; out of memory in
// use) hands its error to the caller instead of ending the process, and the
// pool goes on cropping.
TEST(LandmarkCrop, ABandsErrorReachesTheCallerAndThePoolGoesOn) {
  const std::shared_ptr<ComputePool> pool = make_compute_pool(4);
  const Roi roi{cv::Point2f(200.f, 150.f), 180.f, 0.3f};
  for (int round = 0; round < 3; ++round) {
    cv::Mat out(224, 224, CV_32FC3);
    EXPECT_THROW(crop_input(pool.get(), cv::Mat(), roi, -1.f, 1.f, out), cv::Exception);
  }
  const cv::Mat frame = photo("grace_hopper.jpg");
  cv::Mat whole(224, 224, CV_32FC3), banded(224, 224, CV_32FC3, cv::Scalar::all(-7));
  crop_input(frame, roi, -1.f, 1.f, whole);
  crop_input(pool.get(), frame, roi, -1.f, 1.f, banded);
  EXPECT_EQ(cv::norm(whole, banded, cv::NORM_INF), 0.0);
}

TEST(PoseSolution, NobodyInAHandPhoto) {
  PoseOptions options;
  options.static_image_mode = true;
  options.enable_segmentation = true;
  PoseResult result = make_pose(options)->process(photo("handSrc.jpg"));
  EXPECT_FALSE(result.pose_landmarks.has_value());
  EXPECT_TRUE(result.segmentation_mask.empty());
}

// Runs `solution` on the photograph placed on a grey canvas at offsets of
// (k + 1) * step, and checks that the points follow the offset from frame
// `reference` on (the first tracked frame may crop differently from the
// detected one). The photograph never touches the canvas's edge, so a crop
// past the frame repeats the same grey in every frame.
void expect_follows(const std::string& name, cv::Point step, int frames, double tolerance,
                    const std::function<std::vector<cv::Point2f>(const cv::Mat&)>& solution, int reference = 0) {
  const cv::Mat picture = photo(name);
  const cv::Size canvas(picture.cols + step.x * (frames + 1), picture.rows + step.y * (frames + 1));
  std::vector<cv::Point2f> first;
  for (int k = 0; k < frames; ++k) {
    cv::Mat frame(canvas, CV_8UC3, cv::Scalar::all(128));
    picture.copyTo(frame(cv::Rect(step * (k + 1), picture.size())));
    std::vector<cv::Point2f> points = solution(frame);
    ASSERT_FALSE(points.empty()) << "lost at frame " << k;
    if (k <= reference) {
      first = points;
      for (auto& p : first) p -= cv::Point2f(step * k);
      continue;
    }
    ASSERT_EQ(points.size(), first.size());
    double sum = 0;
    for (size_t i = 0; i < points.size(); ++i) sum += cv::norm(points[i] - (first[i] + cv::Point2f(step * k)));
    EXPECT_LT(sum / points.size(), tolerance) << name << " frame " << k;
  }
}

TEST(Tracking, FaceMeshFollowsAShiftedPhotoWithOneDetection) {
  FaceMeshOptions options;
  options.refine_landmarks = true;
  auto face = make_face_mesh(options);
  expect_follows("grace_hopper.jpg", {6, 4}, 6, 3.0, [&](const cv::Mat& frame) {
    std::vector<cv::Point2f> out;
    FaceMeshResult r = face->process(frame);
    if (!r.multi_face_landmarks.empty())
      for (const auto& p : r.multi_face_landmarks[0]) out.push_back(px(p, frame));
    return out;
  });
  EXPECT_EQ(face->stats().detector_runs, 1);
}

TEST(Tracking, HandsFollowAndDetectOnlyWhileFewerThanMaxAreTracked) {
  for (int max_hands : {1, 2}) {
    HandsOptions options;
    options.max_num_hands = max_hands;
    auto hands = make_hands(options);
    expect_follows("handSrc.jpg", {5, 3}, 5, 4.0, [&](const cv::Mat& frame) {
      std::vector<cv::Point2f> out;
      HandsResult r = hands->process(frame);
      EXPECT_LE(r.multi_hand_landmarks.size(), 1u);  // the one hand is never reported twice
      if (!r.multi_hand_landmarks.empty())
        for (const auto& p : r.multi_hand_landmarks[0]) out.push_back(px(p, frame));
      return out;
    });
    // With one hand in view, a second one is searched for on every frame.
    EXPECT_EQ(hands->stats().detector_runs, max_hands == 1 ? 1 : 5) << max_hands;
  }
}

TEST(Tracking, PoseFollowsAShiftedPhotoWithOneDetection) {
  PoseOptions options;
  options.smooth_landmarks = false;
  auto pose = make_pose(options);
  // The body reaches far below the picture, so the crop is about 2.5 times the
  // picture's size and one model pixel is almost 4 frame pixels: allow two.
  expect_follows("astronaut.jpg", {5, 3}, 5, 8.0, [&](const cv::Mat& frame) {
    std::vector<cv::Point2f> out;
    PoseResult r = pose->process(frame);
    if (r.pose_landmarks)
      for (int i = 0; i <= 12; ++i) out.push_back(px((*r.pose_landmarks)[i], frame));  // head and shoulders
    return out;
  }, 1);
  EXPECT_EQ(pose->stats().detector_runs, 1);
}

TEST(Holistic, GathersBodyFaceAndHandsOfOnePerson) {
  HolisticOptions options;
  options.static_image_mode = true;
  options.refine_face_landmarks = true;
  // The full models: with the crop's edge repeated past the frame, the lite
  // pose model puts this nose 16 px (0.04 of the width) beside the face mesh's.
  options.model_complexity = 1;
  auto holistic = make_holistic(options);
  HolisticResult r = holistic->process(photo("astronaut.jpg"));
  ASSERT_TRUE(r.pose_landmarks.has_value());
  ASSERT_TRUE(r.face_landmarks.has_value());
  EXPECT_EQ(r.face_landmarks->size(), static_cast<size_t>(FACE_REFINED_LANDMARK_COUNT));
  EXPECT_TRUE(r.segmentation_mask.empty());
  // The face mesh's nose tip is near the pose's nose.
  EXPECT_NEAR((*r.face_landmarks)[1].x, (*r.pose_landmarks)[0].x, 0.03f);
  EXPECT_NEAR((*r.face_landmarks)[1].y, (*r.pose_landmarks)[0].y, 0.03f);
}

}  // namespace
}  // namespace corvane::vision
