// Pose: person detection on the letterboxed frame, pose landmarks on a rotated
// crop, and in video mode tracking from the previous frame's auxiliary points,
// with landmark and mask smoothing.
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>

#include "lib/common/errors.h"
#include "lib/vision/filters.h"
#include "lib/vision/geometry.h"
#include "lib/vision/model_files.h"
#include "lib/vision/solution_support.h"
#include "lib/vision/solutions.h"

namespace corvane::vision {
namespace {

constexpr int DETECTOR_SIZE = 224;
constexpr int LANDMARK_SIZE = 256;
constexpr int ALL_POINTS = 39;  // 33 body points, 2 auxiliary points (crop centre and size), 4 unused
constexpr int AUX_CENTER = 33, AUX_EDGE = 34;
constexpr float NMS_IOU = 0.3f;
constexpr float DETECTION_SCALE = 1.25f;
constexpr float TRACKING_SCALE = 1.25f;
// Share of the previous mask kept where the new mask is uncertain.
constexpr float MASK_MEMORY = 0.7f;

const char* landmark_file(int complexity) {
  switch (complexity) {
    case 0: return "pose_landmark_lite.tflite";
    case 1: return "pose_landmark_full.tflite";
    case 2: return "pose_landmark_heavy.tflite";
    default: throw ValueError("model_complexity must be 0, 1 or 2");
  }
}

// A square crop around `center` whose half side is the distance to `edge`,
// turned so that centre-to-edge points up.
Roi roi_from_alignment(cv::Point2f center, cv::Point2f edge, float scale) {
  // The distance is the half side, so an edge point 60 pixels from the centre gives a square of
  // 120 pixels before scale is applied.
  const float size = 2 * static_cast<float>(cv::norm(edge - center));
  return make_roi(center, size, size, rotation_between(center, edge, static_cast<float>(M_PI / 2)), scale);
}

// One person at a time, with state carried between frames in tracked_, the two filter lists and
// previous_mask_. A frame takes its crop from tracked_ or else from the detector, and the landmark
// network then confirms or rejects that crop. Losing the person clears all of this state together,
// so the next frame starts afresh.
class Pose final : public PoseSolution {
 public:
  explicit Pose(const PoseOptions& options)
      : options_(options),
        detector_(load_model(options.model_dir, "pose_detection.tflite")),
        // The heatmap is not read; the mask only when asked for.
        landmarks_(load_model(options.model_dir, landmark_file(options.model_complexity),
                              options.enable_segmentation
                                  ? std::vector<std::string>{"Identity", "Identity_1", "Identity_2", "Identity_4"}
                                  : std::vector<std::string>{"Identity", "Identity_1", "Identity_4"})),
        anchors_(ssd_anchors(DETECTOR_SIZE, {8, 16, 32, 32, 32})) {
    // Outputs are found by name because leaving out Identity_2 changes the list that was asked
    // for. mask_out_ keeps 0 without segmentation, and process() reads it only under the same
    // option.
    landmark_out_ = landmarks_.output_index("Identity");
    flag_out_ = landmarks_.output_index("Identity_1");
    if (options.enable_segmentation) mask_out_ = landmarks_.output_index("Identity_2");
    world_out_ = landmarks_.output_index("Identity_4");
    pool_ = solution_pool(options.num_threads);
    prepare(detector_, pool_);
    prepare(landmarks_, pool_);
  }

  PoseResult process(const cv::Mat& rgb) override {
    if (closed_) throw RuntimeError("the pose solution was used after close()");
    check_rgb_frame(rgb);
    const bool video = !options_.static_image_mode;
    std::optional<Roi> roi;
    // Copied, because tracked_ is cleared further down while this crop is still in use.
    if (video) roi = tracked_;
    if (!roi) {
      ++detector_runs_;
      const Letterbox box = letterbox_input(rgb, -1.f, 1.f, detector_.input());
      const std::vector<std::vector<float>>& out = detector_.forward();
      std::vector<Detection> found = weighted_nms(
          decode_detections(out[0], out[1], anchors_, DETECTOR_SIZE, 4, options_.min_detection_confidence, box), NMS_IOU);
      // Only the first detection is used, so other people in the frame are ignored. Its keypoints
      // 0 and 1 serve as the crop's centre and edge.
      if (!found.empty()) roi = roi_from_alignment(found[0].keypoints[0], found[0].keypoints[1], DETECTION_SCALE);
    }
    PoseResult result;
    // Cleared before the early returns below, so that a frame without a person makes the next one
    // run the detector. It is set again only after the landmarks were accepted.
    tracked_.reset();
    if (!roi) {
      reset_smoothing();
      return result;
    }
    crop_input(pool_.get(), rgb, *roi, 0.f, 1.f, landmarks_.input());
    const std::vector<std::vector<float>>& out = landmarks_.forward();
    // The landmark network's own score decides whether the crop holds a person, for tracked and
    // freshly detected crops alike.
    if (out[flag_out_].at(0) < options_.min_tracking_confidence) {
      reset_smoothing();
      return result;
    }
    std::vector<cv::Point2f> pixels;
    NormalizedLandmarkList points = project_landmarks(out[landmark_out_], 5, ALL_POINTS, *roi, LANDMARK_SIZE, rgb.size(), &pixels);
    for (int i = 0; i < ALL_POINTS; ++i) {
      // Each point has five values: x, y, z, then visibility and presence as logits.
      // project_landmarks has already checked that all 195 values are there.
      points[i].visibility = sigmoid(out[landmark_out_][i * 5 + 3]);
      points[i].presence = sigmoid(out[landmark_out_][i * 5 + 4]);
    }
    LandmarkList world = rotate_world(out[world_out_], POSE_LANDMARK_COUNT, roi->rotation);
    for (int i = 0; i < POSE_LANDMARK_COUNT; ++i) {
      world[i].visibility = points[i].visibility;
      world[i].presence = points[i].presence;
    }
    const int64_t now = timestamp();
    // Must run while points still holds all 39 entries: the auxiliary points are smoothed too,
    // which also steadies the next frame's crop.
    if (video && options_.smooth_landmarks) smooth(now, rgb.size(), points, world);
    if (video) {
      // Back to pixels, because x and y are normalised by different lengths and a distance or
      // angle taken from them would be distorted on a frame that is not square.
      const cv::Point2f c(points[AUX_CENTER].x * rgb.cols, points[AUX_CENTER].y * rgb.rows);
      const cv::Point2f e(points[AUX_EDGE].x * rgb.cols, points[AUX_EDGE].y * rgb.rows);
      tracked_ = roi_from_alignment(c, e, TRACKING_SCALE);
    }
    // Uses the crop this mask was computed from, not tracked_, which by now describes the next
    // frame's crop.
    if (options_.enable_segmentation) result.segmentation_mask = mask(out[mask_out_], *roi, rgb.size(), video);
    points.resize(POSE_LANDMARK_COUNT);
    result.pose_landmarks = std::move(points);
    result.pose_world_landmarks = std::move(world);
    return result;
  }

  SolutionStats stats() const override { return {detector_runs_}; }

  void close() override {
    closed_ = true;
    tracked_.reset();
    reset_smoothing();
  }

 private:
  // The time of the call, not of the picture. The steady clock cannot jump back when the system
  // time is changed.
  static int64_t timestamp() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  // Empty filter lists make smooth() build new ones, and a released mask has size 0 x 0, so mask()
  // skips its blending. A newly found person is thus not pulled towards the last one.
  void reset_smoothing() {
    point_filters_.clear();
    world_filters_.clear();
    previous_mask_.release();
  }

  // Image points are smoothed relative to the body's size, so that a still
  // body is steady and a moving one is followed without lag.
  void smooth(int64_t now, cv::Size frame, NormalizedLandmarkList& points, LandmarkList& world) {
    if (point_filters_.empty()) {
      // Three filters per point, at 3 * i for x, then y and z: 117 for the image points and 99 for
      // the world points.
      point_filters_.assign(points.size() * 3, RelativeVelocityFilter(5, 10.f));
      world_filters_.assign(world.size() * 3, OneEuroFilter(0.1f, 40.f, 1.f));
    }
    float min_x = 1e30f, min_y = 1e30f, max_x = -1e30f, max_y = -1e30f;
    for (int i = 0; i < POSE_LANDMARK_COUNT; ++i) {
      min_x = std::min(min_x, points[i].x * frame.width);
      max_x = std::max(max_x, points[i].x * frame.width);
      min_y = std::min(min_y, points[i].y * frame.height);
      max_y = std::max(max_y, points[i].y * frame.height);
    }
    // The mean of the body's width and height in pixels, from the 33 body points alone: a body 200
    // wide and 400 high gives 300, so value_scale is 1/300.
    const float object_scale = ((max_x - min_x) + (max_y - min_y)) / 2;
    // Without an extent there is nothing to divide by, so both lists stay unsmoothed for this
    // frame and the filters keep their state.
    if (object_scale < 1e-6f) return;
    const float value_scale = 1.f / object_scale;
    for (size_t i = 0; i < points.size(); ++i) {
      points[i].x = point_filters_[3 * i].apply(now, value_scale, points[i].x * frame.width) / frame.width;
      points[i].y = point_filters_[3 * i + 1].apply(now, value_scale, points[i].y * frame.height) / frame.height;
      // z goes through the frame width because project_landmarks scaled it like x.
      points[i].z = point_filters_[3 * i + 2].apply(now, value_scale, points[i].z * frame.width) / frame.width;
    }
    for (size_t i = 0; i < world.size(); ++i) {
      world[i].x = world_filters_[3 * i].apply(now, world[i].x);
      world[i].y = world_filters_[3 * i + 1].apply(now, world[i].y);
      world[i].z = world_filters_[3 * i + 2].apply(now, world[i].z);
    }
  }

  // Person probability per frame pixel: the crop's mask turned back onto the
  // frame; in video mode blended with the previous mask where it is unsure.
  cv::Mat mask(const std::vector<float>& logits, const Roi& roi, cv::Size frame, bool video) {
    cv::Mat crop(LANDMARK_SIZE, LANDMARK_SIZE, CV_32F);
    float* p = crop.ptr<float>();
    for (size_t i = 0; i < crop.total(); ++i) p[i] = sigmoid(logits.at(i));
    cv::Mat out;
    // Frame pixels outside the crop get probability 0.
    cv::warpAffine(crop, out, cv::Mat(roi_to_frame_pixels(roi, LANDMARK_SIZE)), frame, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    if (video && options_.smooth_segmentation) {
      // Sizes differ on the first frame, after a reset and when the frame size changes; the new
      // mask is then taken as it is.
      if (previous_mask_.size() == out.size()) {
        for (int y = 0; y < out.rows; ++y) {
          float* n = out.ptr<float>(y);
          const float* prev = previous_mask_.ptr<float>(y);
          for (int x = 0; x < out.cols; ++x) {
            // 1 at probability 0.5, falling to 0 at 0 and 1. With 1.0 before, a new 0.5 becomes
            // 0.5 + 0.5 * 0.7 = 0.85, while a new 0 or 1 stays unchanged.
            const float uncertainty = 1.f - std::abs(2.f * n[x] - 1.f);
            n[x] += (prev[x] - n[x]) * MASK_MEMORY * uncertainty;
          }
        }
      }
      // The blended mask is kept, so older frames still count a little. It is cloned because the
      // caller receives out and may write to it.
      previous_mask_ = out.clone();
    }
    return out;
  }

  PoseOptions options_;
  TfliteNet detector_;
  TfliteNet landmarks_;
  std::shared_ptr<ComputePool> pool_;
  std::vector<cv::Point2f> anchors_;
  int landmark_out_ = 0, flag_out_ = 0, mask_out_ = 0, world_out_ = 0;
  std::optional<Roi> tracked_;
  std::vector<RelativeVelocityFilter> point_filters_;
  std::vector<OneEuroFilter> world_filters_;
  cv::Mat previous_mask_;
  int detector_runs_ = 0;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<PoseSolution> make_pose(const PoseOptions& options) {
  return std::make_unique<Pose>(options);
}

}  // namespace corvane::vision
