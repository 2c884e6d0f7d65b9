/*
 * Runs the pose solution on a picture and turns its landmarks into at most one Person with named
 * points in pixels. process does the detection and hands the result to the static convert, which
 * needs no solution and can be used alone. The module owns the solution and passes close on to it.
 */
#include "lib/modules/body/body_module.h"

namespace corvane {

const LabelMap BODY_LABEL_MAP = {
    {0, "nose"},
    {1, "left_eye_inner"},
    {2, "left_eye"},
    {3, "left_eye_outer"},
    {4, "right_eye_inner"},
    {5, "right_eye"},
    {6, "right_eye_outer"},
    {7, "left_ear"},
    {8, "right_ear"},
    {9, "mouth_left"},
    {10, "mouth_right"},
    {11, "left_shoulder"},
    {12, "right_shoulder"},
    {13, "left_elbow"},
    {14, "right_elbow"},
    {15, "left_wrist"},
    {16, "right_wrist"},
    {17, "left_pinky"},
    {18, "right_pinky"},
    {19, "left_index"},
    {20, "right_index"},
    {21, "left_thumb"},
    {22, "right_thumb"},
    {23, "left_hip"},
    {24, "right_hip"},
    {25, "left_knee"},
    {26, "right_knee"},
    {27, "left_ankle"},
    {28, "right_ankle"},
    {29, "left_heel"},
    {30, "right_heel"},
    {31, "left_foot_index"},
    {32, "right_foot_index"},
};

vision::PoseOptions BodyModule::detector_options(bool remove_background) {
  vision::PoseOptions options;
  options.min_detection_confidence = 0.6f;
  options.min_tracking_confidence = 0.6f;
  options.model_complexity = 1;
  options.smooth_landmarks = true;
  options.smooth_segmentation = true;
  options.enable_segmentation = remove_background;
  return options;
}

BodyModule::BodyModule(bool remove_background) : pose_(vision::make_pose(detector_options(remove_background))) {}

// The solution must not be null: process and close call through it without a test.
BodyModule::BodyModule(std::unique_ptr<vision::PoseSolution> pose) : pose_(std::move(pose)) {}

std::vector<PersonPtr> BodyModule::process(const cv::Mat& image) {
  vision::PoseResult result = pose_->process(image);
  if (!result.pose_landmarks) return {};
  std::optional<cv::Mat> mask;
  // An empty mask picture is passed on as no mask at all.
  if (!result.segmentation_mask.empty()) mask = result.segmentation_mask;
  return convert(image, *result.pose_landmarks, std::move(mask), threshold);
}

void BodyModule::close() { pose_->close(); }

std::vector<PersonPtr> BodyModule::convert(const cv::Mat& image, const vision::NormalizedLandmarkList& landmarks,
                                           std::optional<cv::Mat> mask, double threshold) {
  // This test comes before the scaling because rows and cols are -1 for a matrix of more than two
  // dimensions.
  if (image.dims != 2 || image.channels() != 3) {
    throw ValueError("a body is measured on a picture of height x width x 3, got " +
                     std::to_string(image.channels()) + " channel(s)");
  }
  PointMap points = process_landmarks(landmarks, BODY_LABEL_MAP, threshold);
  // The height comes first here, while image.size() below is width by height: a 640 x 480 picture
  // gives 480, 640 here and Size(640, 480) there.
  scale_to_view(points, image.rows, image.cols);
  auto person = std::make_shared<Person>();
  auto body = std::make_shared<Body>(std::move(points));
  // The size is set before the body is moved into the person, after which this pointer may be
  // empty.
  body->set_frame_size(image.size());
  person->set_body(std::move(body));
  person->set_mask(std::move(mask));
  return {person};
}

}  // namespace corvane
