#pragma once
// The landmark solutions as the landmark modules use them: hands, face mesh,
// pose and holistic. Each takes one 8-bit RGB frame (height x width x 3,
// CV_8UC3) per call and returns the landmark lists it found.
//
// Construction: `make_hands(options)`, `make_face_mesh(options)`,
// `make_pose(options)`, `make_holistic(options)` load the models from
// `options.model_dir`, check them, build the networks and warm them up; they
// throw FileNotFoundError/ValueError naming the model file and the set-up
// command when a model is missing or corrupt. Tests use the scripted
// implementations in scripted.h instead.
//
// Threading: one solution object is used by one thread at a time (successive
// calls may come from different threads). Different solution objects may run
// side by side on different threads. Each runs its networks with
// `options.num_threads` threads: the calling thread and the num_threads - 1
// helpers of one compute pool that every solution of that thread count in the
// process shares (1 starts no helper). A layer that finds the helpers busy with
// another thread's layer runs on its own caller alone. The hands solution
// measures the hands of one frame one after the other.
//
// Video mode (`static_image_mode` false) tracks from the previous frame's
// landmarks and runs the detector only when fewer objects are tracked than
// asked for; static-image mode runs the detector on every frame.

#include <opencv2/core.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/vision/landmarks.h"

namespace corvane::vision {

// Folder of the installed model files: $CORVANE_MODEL_DIR when set, else
// "data/ml_models/landmarks" in the running program's own folder (the
// engine's data folder). scripts/setup.sh fills the source tree's.
std::filesystem::path default_model_dir();

// Options shared by every solution.
struct CommonOptions {
  bool static_image_mode = false;
  float min_detection_confidence = 0.5f;
  float min_tracking_confidence = 0.5f;
  // Threads of each of this solution's networks, the calling thread included.
  // Small models run fastest with few threads; solutions run side by side.
  int num_threads = 2;
  std::filesystem::path model_dir = default_model_dir();
};

struct HandsOptions : CommonOptions {
  int max_num_hands = 2;
  int model_complexity = 1;  // 0 lite, 1 full
};

struct HandsResult {
  // One entry per hand, in the same order in all three lists.
  std::vector<NormalizedLandmarkList> multi_hand_landmarks;  // 21 points each
  std::vector<LandmarkList> multi_hand_world_landmarks;      // 21 points each, metres
  // Handedness of each hand: one classification, label "Left" or "Right" as for
  // a mirrored (selfie) picture, with its score.
  std::vector<ClassificationList> multi_handedness;
};

struct FaceMeshOptions : CommonOptions {
  int max_num_faces = 1;
  bool refine_landmarks = false;  // true: 478 points with the irises (468..477)
};

struct FaceMeshResult {
  // One list per face: 468 points, or 478 with refine_landmarks.
  std::vector<NormalizedLandmarkList> multi_face_landmarks;
};

struct PoseOptions : CommonOptions {
  int model_complexity = 1;  // 0 lite, 1 full, 2 heavy
  bool smooth_landmarks = true;
  bool enable_segmentation = false;
  bool smooth_segmentation = true;
};

struct PoseResult {
  // 33 points with visibility and presence; empty optional when nobody is found.
  std::optional<NormalizedLandmarkList> pose_landmarks;
  std::optional<LandmarkList> pose_world_landmarks;
  // Person probability per pixel, CV_32FC1 of the frame's size; empty when
  // segmentation is off or nobody is found.
  cv::Mat segmentation_mask;
};

struct HolisticOptions : CommonOptions {
  int model_complexity = 1;
  bool smooth_landmarks = true;
  bool enable_segmentation = false;
  bool smooth_segmentation = true;
  bool refine_face_landmarks = false;
};

struct HolisticResult {
  std::optional<NormalizedLandmarkList> pose_landmarks;
  std::optional<LandmarkList> pose_world_landmarks;
  std::optional<NormalizedLandmarkList> face_landmarks;
  // The person's own left and right hand (not the mirrored-picture labels).
  std::optional<NormalizedLandmarkList> left_hand_landmarks;
  std::optional<NormalizedLandmarkList> right_hand_landmarks;
  cv::Mat segmentation_mask;
};

// Counters of the work a solution did since it was made, for tests and tuning.
struct SolutionStats {
  int detector_runs = 0;  // runs of the (palm, face or pose) detector
};

// Throws ValueError unless `image` is a non-empty 8-bit three-channel picture.
void check_rgb_frame(const cv::Mat& image);

class HandsSolution {
 public:
  virtual ~HandsSolution() = default;
  virtual HandsResult process(const cv::Mat& rgb) = 0;
  virtual SolutionStats stats() const { return {}; }
  // Releases the networks; process() afterwards throws RuntimeError.
  virtual void close() = 0;
};

class FaceMeshSolution {
 public:
  virtual ~FaceMeshSolution() = default;
  virtual FaceMeshResult process(const cv::Mat& rgb) = 0;
  virtual SolutionStats stats() const { return {}; }
  virtual void close() = 0;
};

class PoseSolution {
 public:
  virtual ~PoseSolution() = default;
  virtual PoseResult process(const cv::Mat& rgb) = 0;
  virtual SolutionStats stats() const { return {}; }
  virtual void close() = 0;
};

class HolisticSolution {
 public:
  virtual ~HolisticSolution() = default;
  virtual HolisticResult process(const cv::Mat& rgb) = 0;
  virtual SolutionStats stats() const { return {}; }
  virtual void close() = 0;
};

std::unique_ptr<HandsSolution> make_hands(const HandsOptions& options = {});
std::unique_ptr<FaceMeshSolution> make_face_mesh(const FaceMeshOptions& options = {});
std::unique_ptr<PoseSolution> make_pose(const PoseOptions& options = {});
std::unique_ptr<HolisticSolution> make_holistic(const HolisticOptions& options = {});

}  // namespace corvane::vision
