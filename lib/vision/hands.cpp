// Hands: palm detection on the letterboxed frame, hand landmarks on a rotated
// crop around each palm, and in video mode tracking from the previous frame's
// landmarks, with detection only while fewer hands are tracked than asked for.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <future>
#include <vector>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/vision/geometry.h"
#include "lib/vision/model_files.h"
#include "lib/vision/solution_support.h"
#include "lib/vision/solutions.h"

namespace corvane::vision {
namespace {

constexpr int PALM_SIZE = 192;
constexpr int LANDMARK_SIZE = 224;
constexpr float PALM_NMS_IOU = 0.3f;
// Two hands whose landmark boxes overlap more than this are one hand.
constexpr float DUPLICATE_IOU = 0.5f;

class Hands final : public HandsSolution {
 public:
  // The files are checked in this order: palm model, landmark model, labels.
  explicit Hands(const HandsOptions& options)
      : options_(options),
        palm_(load_model(options.model_dir, palm_file(options))),
        landmarks_(load_model(options.model_dir, landmark_file(options))),
        anchors_(ssd_anchors(PALM_SIZE, {8, 16, 16, 16})) {
    if (options.max_num_hands < 1) throw ValueError("max_num_hands must be at least 1");
    if (options.model_complexity != 0 && options.model_complexity != 1) throw ValueError("model_complexity must be 0 or 1");
    read_checked_model(options.model_dir, "handedness.txt");
    landmark_out_ = landmarks_.output_index("Identity");
    presence_out_ = landmarks_.output_index("Identity_1");
    handedness_out_ = landmarks_.output_index("Identity_2");
    world_out_ = landmarks_.output_index("Identity_3");
    pool_ = solution_pool(options.num_threads);
    prepare(palm_, pool_);
    prepare(landmarks_, pool_);
  }

  HandsResult process(const cv::Mat& rgb) override {
    if (closed_) throw RuntimeError("the hands solution was used after close()");
    check_rgb_frame(rgb);
    std::vector<Roi> rois;
    if (!options_.static_image_mode) rois = tracked_;
    std::vector<Hand> hands;
    size_t measured = 0;  // rois [0, measured) are measured into `hands`
    if (options_.static_image_mode || static_cast<int>(rois.size()) < options_.max_num_hands) {
      ++detector_runs_;
      // The tracked hands are measured on the side thread while the palms are
      // looked for: neither needs the other's result, and one after the other
      // the two took longer than a camera's frame on a slow or busy machine.
      std::future<std::vector<Hand>> side;
      if (!rois.empty()) side = side_.submit([this, &rgb, tracked = rois] { return measure(rgb, tracked); });
      // The side task reads `rgb`: it has ended before this returns, also when the palms fail.
      struct Join {
        std::future<std::vector<Hand>>& task;
        ~Join() {
          if (task.valid()) task.wait();
        }
      } join{side};
      measured = rois.size();
      for (const Detection& palm : detect_palms(rgb)) {
        if (static_cast<int>(rois.size()) >= options_.max_num_hands) break;
        const Roi roi = make_roi((palm.box.tl() + palm.box.br()) / 2, palm.box.width, palm.box.height,
                                 rotation_between(palm.keypoints[0], palm.keypoints[2], static_cast<float>(M_PI / 2)),
                                 2.6f, -0.5f);
        if (!overlaps(roi, rois)) rois.push_back(roi);
      }
      if (side.valid()) hands = side.get();
    }
    for (Hand& hand : measure(rgb, std::vector<Roi>(rois.begin() + static_cast<std::ptrdiff_t>(measured), rois.end())))
      hands.push_back(std::move(hand));

    // One hand found twice (from tracking and a new palm, or two crops of one
    // hand) is kept once, the more certain one.
    std::stable_sort(hands.begin(), hands.end(), [](const Hand& a, const Hand& b) { return a.presence > b.presence; });
    std::vector<Hand> kept;
    for (Hand& h : hands) {
      bool duplicate = false;
      for (const Hand& k : kept) duplicate = duplicate || iou(h.box, k.box) > DUPLICATE_IOU;
      if (!duplicate && static_cast<int>(kept.size()) < options_.max_num_hands) kept.push_back(std::move(h));
    }

    HandsResult result;
    tracked_.clear();
    for (Hand& h : kept) {
      if (!options_.static_image_mode) tracked_.push_back(h.next);
      result.multi_hand_landmarks.push_back(std::move(h.landmarks));
      result.multi_hand_world_landmarks.push_back(std::move(h.world));
      result.multi_handedness.push_back({h.handedness});
    }
    return result;
  }

  void close() override {
    closed_ = true;
    tracked_.clear();
  }

  SolutionStats stats() const override { return {detector_runs_}; }

 private:
  static const char* palm_file(const HandsOptions& o) {
    return o.model_complexity == 0 ? "palm_detection_lite.tflite" : "palm_detection_full.tflite";
  }
  static const char* landmark_file(const HandsOptions& o) {
    return o.model_complexity == 0 ? "hand_landmark_lite.tflite" : "hand_landmark_full.tflite";
  }

  struct Hand {
    float presence;
    NormalizedLandmarkList landmarks;
    LandmarkList world;
    Classification handedness;
    Roi next;
    cv::Rect2f box;
  };

  // The hands in `rois`, in their order; crops without a hand are left out.
  // One call at a time: the landmark network has one input.
  std::vector<Hand> measure(const cv::Mat& rgb, const std::vector<Roi>& rois) {
    std::vector<Hand> hands;
    for (const Roi& roi : rois) {
      crop_input(pool_.get(), rgb, roi, 0.f, 1.f, landmarks_.input());
      const std::vector<std::vector<float>>& out = landmarks_.forward();
      Hand hand;
      hand.presence = out[presence_out_].at(0);
      if (hand.presence < options_.min_tracking_confidence) continue;
      const float left = out[handedness_out_].at(0);
      hand.handedness = left > 0.5f ? Classification{0, left, "Left"} : Classification{1, 1.f - left, "Right"};
      std::vector<cv::Point2f> pixels;
      hand.landmarks = project_landmarks(out[landmark_out_], 3, HAND_LANDMARK_COUNT, roi, LANDMARK_SIZE, rgb.size(), &pixels);
      hand.world = rotate_world(out[world_out_], HAND_LANDMARK_COUNT, roi.rotation);
      hand.box = cv::boundingRect(pixels);
      // The next frame's crop: wrist, thumb base and the knuckles, turned so that
      // the wrist-to-middle-knuckle line points up.
      static constexpr int PARTIAL[] = {0, 1, 2, 3, 5, 6, 9, 10, 13, 14, 17, 18};
      std::vector<cv::Point2f> partial;
      for (int i : PARTIAL) partial.push_back(pixels[i]);
      const cv::Point2f knuckles = ((pixels[5] + pixels[13]) / 2 + pixels[9]) / 2;
      hand.next = roi_around(partial, rotation_between(pixels[0], knuckles, static_cast<float>(M_PI / 2)), 2.0f, -0.1f);
      hands.push_back(std::move(hand));
    }
    return hands;
  }

  std::vector<Detection> detect_palms(const cv::Mat& rgb) {
    const Letterbox box = letterbox_input(rgb, 0.f, 1.f, palm_.input());
    const std::vector<std::vector<float>>& out = palm_.forward();
    return weighted_nms(decode_detections(out[0], out[1], anchors_, PALM_SIZE, 7, options_.min_detection_confidence, box),
                        PALM_NMS_IOU);
  }

  static bool overlaps(const Roi& roi, const std::vector<Roi>& others) {
    for (const Roi& o : others) {
      if (iou(roi_box(roi), roi_box(o)) > DUPLICATE_IOU) return true;
    }
    return false;
  }

  HandsOptions options_;
  TfliteNet palm_;
  TfliteNet landmarks_;
  std::shared_ptr<ComputePool> pool_;
  std::vector<cv::Point2f> anchors_;
  int landmark_out_ = 0, presence_out_ = 0, handedness_out_ = 0, world_out_ = 0;
  std::vector<Roi> tracked_;
  int detector_runs_ = 0;
  bool closed_ = false;
  // Last: it ends, and with it any task on it, before the networks it uses.
  ThreadPool side_{1, "hands"};
};

}  // namespace

std::unique_ptr<HandsSolution> make_hands(const HandsOptions& options) {
  return std::make_unique<Hands>(options);
}

}  // namespace corvane::vision
