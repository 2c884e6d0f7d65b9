// Face mesh: face detection on the letterboxed frame, the face landmark model
// on a rotated crop, and in video mode tracking from the previous mesh. With
// refined landmarks the attention model's lip, eye and iris points replace or
// extend the mesh to 478 points.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>

#include "lib/common/errors.h"
#include "lib/vision/attention_ops.h"
#include "lib/vision/geometry.h"
#include "lib/vision/model_files.h"
#include "lib/vision/solution_support.h"
#include "lib/vision/solutions.h"

namespace corvane::vision {
namespace {

constexpr int DETECTOR_SIZE = 128;
constexpr int LANDMARK_SIZE = 192;
constexpr float NMS_IOU = 0.3f;
// Applied twice in process(): between crops before the landmark model runs, and between mesh boxes
// after it.
constexpr float SAME_FACE_IOU = 0.5f;
// Mesh points that set a tracked crop's rotation: the outer corners of both eyes.
constexpr int EYE_CORNER_A = 33;
constexpr int EYE_CORNER_B = 263;
// Iris depth is the mean depth of this many eye contour points, the first ones
// of each eye's refinement list.
constexpr int IRIS_DEPTH_POINTS = 16;

// Which mesh point each refined point replaces, read from the attention
// model's own crop operators (keyed by their left rotation point).
struct Refinement {
  std::vector<int> lips, left_eye, right_eye;
};

// Collects the point lists in operator order, so entry i of a list names the mesh point that the
// model's refined point i replaces. Lists sharing a left rotation point are joined end to end.
Refinement read_refinement(const TfliteModel& model) {
  std::map<int, std::vector<int>> subsets;
  for (const tflite::Operator& op : model.operators) {
    if (op.code != tflite::CUSTOM || op.custom_code != "Landmarks2TransformMatrix" || op.custom_options.empty()) continue;
    attention::CropOptions crop;
    try {
      crop = attention::read_crop_options(op.custom_options);
    } catch (const ValueError&) {
      continue;  // the check below names the model
    }
    std::vector<int>& v = subsets[crop.left_rotation];
    v.insert(v.end(), crop.subset.begin(), crop.subset.end());
  }
  // A crop the loop did not find gives an empty list here, which then fails the size check.
  Refinement r{subsets[61], subsets[33], subsets[362]};
  auto valid = [](const std::vector<int>& v, size_t n) {
    // The range check matters because refine() uses these numbers as mesh indexes without checking
    // them again.
    return v.size() == n && std::all_of(v.begin(), v.end(), [](int i) { return i >= 0 && i < FACE_LANDMARK_COUNT; });
  };
  if (!valid(r.lips, 80) || !valid(r.left_eye, 71) || !valid(r.right_eye, 71)) {
    throw ValueError("model " + model.name + " does not describe its lip and eye refinement as expected");
  }
  return r;
}

// Each process() call gathers crops, from tracking and then from the detector, and runs the
// landmark model on one crop after another. Faces that pass become the result and, in video mode,
// the crops for the next call, so frames of one video must arrive in order.
class FaceMesh final : public FaceMeshSolution {
 public:
  // The strides give 896 anchors: 16 x 16 cells with 2 each at stride 8, then 8 x 8 cells with 6
  // each for the three layers of stride 16. decode_detections() returns nothing if the detector
  // has fewer scores than anchors.
  explicit FaceMesh(const FaceMeshOptions& options)
      : options_(options),
        detector_(load_model(options.model_dir, "face_detection_short_range.tflite")),
        landmarks_(load_landmarks(options)),
        anchors_(ssd_anchors(DETECTOR_SIZE, {8, 16, 16, 16})) {
    if (options.max_num_faces < 1) throw ValueError("max_num_faces must be at least 1");
    if (options.refine_landmarks) {
      mesh_out_ = landmarks_.output_index("output_mesh_identity");
      flag_out_ = landmarks_.output_index("conv_faceflag");
      lips_out_ = landmarks_.output_index("output_lips");
      left_eye_out_ = landmarks_.output_index("output_left_eye");
      right_eye_out_ = landmarks_.output_index("output_right_eye");
      left_iris_out_ = landmarks_.output_index("output_left_iris");
      right_iris_out_ = landmarks_.output_index("output_right_iris");
    } else {
      mesh_out_ = landmarks_.output_index("conv2d_21");
      flag_out_ = landmarks_.output_index("conv2d_31");
    }
    pool_ = solution_pool(options.num_threads);
    prepare(detector_, pool_);
    prepare(landmarks_, pool_);
  }

  FaceMeshResult process(const cv::Mat& rgb) override {
    if (closed_) throw RuntimeError("the face mesh solution was used after close()");
    check_rgb_frame(rgb);
    std::vector<Roi> rois;
    if (!options_.static_image_mode) rois = tracked_;
    // In video mode the detector rests only while every slot is tracked: with max_num_faces at 2
    // and one face in view, it runs on each frame.
    if (options_.static_image_mode || static_cast<int>(rois.size()) < options_.max_num_faces) {
      ++detector_runs_;
      const Letterbox box = letterbox_input(rgb, -1.f, 1.f, detector_.input());
      const std::vector<std::vector<float>>& out = detector_.forward();
      for (const Detection& d : weighted_nms(decode_detections(out[0], out[1], anchors_, DETECTOR_SIZE, 6,
                                                               options_.min_detection_confidence, box),
                                             NMS_IOU)) {
        // weighted_nms() returns the highest scores first, so the free slots go to the most
        // confident faces.
        if (static_cast<int>(rois.size()) >= options_.max_num_faces) break;
        // The crop is a square of 1.5 times the box's longer side, turned so that the line from
        // keypoint 0 to keypoint 1 lies level in it. A box of 80 x 60 gives a side of 120.
        const Roi roi = make_roi((d.box.tl() + d.box.br()) / 2, d.box.width, d.box.height,
                                 rotation_between(d.keypoints[0], d.keypoints[1], 0.f), 1.5f);
        bool same = false;
        // Tracked crops come first in the list, so a detection of a face already followed is
        // dropped and the tracked crop stays.
        for (const Roi& r : rois) same = same || iou(roi_box(r), roi_box(roi)) > SAME_FACE_IOU;
        if (!same) rois.push_back(roi);
      }
    }

    FaceMeshResult result;
    // The old crops are already copied into rois. The list is rebuilt from accepted faces only, so
    // a face that fails below has to be detected again.
    tracked_.clear();
    std::vector<cv::Rect2f> kept_boxes;
    for (const Roi& roi : rois) {
      crop_input(pool_.get(), rgb, roi, 0.f, 1.f, landmarks_.input());
      const std::vector<std::vector<float>>& out = landmarks_.forward();
      // This threshold also applies to crops fresh from the detector, and in static image mode.
      if (sigmoid(out[flag_out_].at(0)) < options_.min_tracking_confidence) continue;
      std::vector<cv::Point2f> pixels;
      NormalizedLandmarkList mesh =
          project_landmarks(out[mesh_out_], 3, FACE_LANDMARK_COUNT, roi, LANDMARK_SIZE, rgb.size(), &pixels);
      const cv::Rect2f box = cv::boundingRect(pixels);
      bool duplicate = false;
      // Crops that overlapped too little to be merged earlier can still settle on one face. The
      // earlier crop wins, and the later one is neither returned nor tracked.
      for (const cv::Rect2f& k : kept_boxes) duplicate = duplicate || iou(box, k) > SAME_FACE_IOU;
      if (duplicate) continue;
      kept_boxes.push_back(box);
      if (options_.refine_landmarks) refine(out, roi, rgb.size(), mesh);
      if (!options_.static_image_mode) {
        // The next crop comes from the box and eye corners of the plain mesh, since refine()
        // changes only the normalized list and not these pixels.
        tracked_.push_back(make_roi((box.tl() + box.br()) / 2, box.width, box.height,
                                    rotation_between(pixels[EYE_CORNER_A], pixels[EYE_CORNER_B], 0.f), 1.5f));
      }
      result.multi_face_landmarks.push_back(std::move(mesh));
    }
    return result;
  }

  SolutionStats stats() const override { return {detector_runs_}; }

  void close() override {
    closed_ = true;
    tracked_.clear();
  }

 private:
  // Runs inside the constructor's initializer list and also fills refinement_, so a model with
  // unexpected lists throws before its network is built.
  TfliteNet load_landmarks(const FaceMeshOptions& options) {
    if (!options.refine_landmarks) return load_model(options.model_dir, "face_landmark.tflite");
    TfliteModel model = read_model(options.model_dir, "face_landmark_with_attention.tflite");
    refinement_ = read_refinement(model);
    return TfliteNet(model);
  }

  // Lips and eyes take the attention model's x and y and keep the mesh depth;
  // the irises get the mean depth of their eye's contour.
  void refine(const std::vector<std::vector<float>>& out, const Roi& roi, cv::Size frame, NormalizedLandmarkList& mesh) const {
    auto place = [&](const std::vector<float>& values, const std::vector<int>& targets) {
      // The lists' lengths set how many points are read from each output: 80 for the lips and 71
      // for each eye.
      NormalizedLandmarkList pts = project_xy(values, static_cast<int>(targets.size()), roi, frame);
      for (size_t i = 0; i < targets.size(); ++i) {
        mesh[targets[i]].x = pts[i].x;
        mesh[targets[i]].y = pts[i].y;
      }
    };
    place(out[lips_out_], refinement_.lips);
    place(out[left_eye_out_], refinement_.left_eye);
    place(out[right_eye_out_], refinement_.right_eye);
    auto iris = [&](const std::vector<float>& values, const std::vector<int>& eye) {
      float z = 0.f;
      // place() left z alone, so this averages the depths of the base mesh.
      for (int i = 0; i < IRIS_DEPTH_POINTS; ++i) z += mesh[eye[i]].z;
      z /= IRIS_DEPTH_POINTS;
      for (NormalizedLandmark p : project_xy(values, 5, roi, frame)) {
        p.z = z;
        // Appending fixes the order: five left iris points directly after the base mesh, then five
        // right ones.
        mesh.push_back(p);
      }
    };
    iris(out[left_iris_out_], refinement_.left_eye);
    iris(out[right_iris_out_], refinement_.right_eye);
  }

  static NormalizedLandmarkList project_xy(const std::vector<float>& values, int count, const Roi& roi, cv::Size frame) {
    return project_landmarks(values, 2, count, roi, LANDMARK_SIZE, frame, nullptr);
  }

  FaceMeshOptions options_;
  // Must stay declared before landmarks_: members are initialized in declaration order, and
  // load_landmarks() writes this one while landmarks_ is being initialized.
  Refinement refinement_;
  TfliteNet detector_;
  TfliteNet landmarks_;
  std::shared_ptr<ComputePool> pool_;
  std::vector<cv::Point2f> anchors_;
  // The lip, eye and iris indexes stay 0 without refined landmarks, and only refine() reads them.
  int mesh_out_ = 0, flag_out_ = 0, lips_out_ = 0, left_eye_out_ = 0, right_eye_out_ = 0, left_iris_out_ = 0,
      right_iris_out_ = 0;
  std::vector<Roi> tracked_;
  int detector_runs_ = 0;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<FaceMeshSolution> make_face_mesh(const FaceMeshOptions& options) {
  return std::make_unique<FaceMesh>(options);
}

}  // namespace corvane::vision
