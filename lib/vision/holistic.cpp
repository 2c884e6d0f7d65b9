// Holistic: the pose, hands and face mesh solutions run on one frame, their
// results gathered for one person. Hands are filed by the person's own side
// (the hand detector labels them as for a mirrored picture).
#include <cmath>

#include "lib/common/errors.h"
#include "lib/vision/solution_support.h"
#include "lib/vision/solutions.h"

namespace corvane::vision {
namespace {

class Holistic final : public HolisticSolution {
 public:
  explicit Holistic(const HolisticOptions& o) {
    PoseOptions pose;
    static_cast<CommonOptions&>(pose) = o;
    pose.model_complexity = o.model_complexity;
    pose.smooth_landmarks = o.smooth_landmarks;
    pose.enable_segmentation = o.enable_segmentation;
    pose.smooth_segmentation = o.smooth_segmentation;
    pose_ = make_pose(pose);
    HandsOptions hands;
    static_cast<CommonOptions&>(hands) = o;
    hands.max_num_hands = 2;
    hands.model_complexity = o.model_complexity == 0 ? 0 : 1;
    hands_ = make_hands(hands);
    FaceMeshOptions face;
    static_cast<CommonOptions&>(face) = o;
    face.max_num_faces = 1;
    face.refine_landmarks = o.refine_face_landmarks;
    face_ = make_face_mesh(face);
  }

  HolisticResult process(const cv::Mat& rgb) override {
    if (closed_) throw RuntimeError("the holistic solution was used after close()");
    check_rgb_frame(rgb);
    HolisticResult result;
    PoseResult pose = pose_->process(rgb);
    result.pose_landmarks = std::move(pose.pose_landmarks);
    result.pose_world_landmarks = std::move(pose.pose_world_landmarks);
    result.segmentation_mask = pose.segmentation_mask;
    FaceMeshResult face = face_->process(rgb);
    if (!face.multi_face_landmarks.empty()) result.face_landmarks = std::move(face.multi_face_landmarks[0]);
    HandsResult hands = hands_->process(rgb);
    for (size_t i = 0; i < hands.multi_hand_landmarks.size(); ++i) {
      // "Right" in the mirrored-picture convention is the person's left hand.
      auto& slot = side_of(hands, i, result) ? result.left_hand_landmarks : result.right_hand_landmarks;
      if (!slot) slot = std::move(hands.multi_hand_landmarks[i]);
    }
    return result;
  }

  SolutionStats stats() const override {
    return {pose_->stats().detector_runs + hands_->stats().detector_runs + face_->stats().detector_runs};
  }

  void close() override {
    closed_ = true;
    pose_->close();
    hands_->close();
    face_->close();
  }

 private:
  // True when hand `i` is the person's left hand: the nearer wrist of the pose
  // when there is one, else the hand detector's label.
  static bool side_of(const HandsResult& hands, size_t i, const HolisticResult& result) {
    const NormalizedLandmark& wrist = hands.multi_hand_landmarks[i][0];
    if (result.pose_landmarks) {
      const NormalizedLandmark& l = (*result.pose_landmarks)[15];
      const NormalizedLandmark& r = (*result.pose_landmarks)[16];
      return std::hypot(wrist.x - l.x, wrist.y - l.y) < std::hypot(wrist.x - r.x, wrist.y - r.y);
    }
    return hands.multi_handedness[i].at(0).label == "Right";
  }

  std::unique_ptr<PoseSolution> pose_;
  std::unique_ptr<HandsSolution> hands_;
  std::unique_ptr<FaceMeshSolution> face_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<HolisticSolution> make_holistic(const HolisticOptions& options) {
  return std::make_unique<Holistic>(options);
}

}  // namespace corvane::vision
