#pragma once
// The object tracker, for users who share the camera's view with others. At
// start-up the user drags a box around the person to follow; CamShift follows
// that region's colours from frame to frame, and an object detector covers
// every detection that does not touch the followed region with an opaque
// patch, so the landmark modules and the view see only the chosen person and
// what touches them.
//
// Everything runs on the main (GUI) thread. The camera, the windows and the
// detector network come in from outside, so tests script them; the steps in
// between (colour model, parsing of the network's rows, drawing, overlap test)
// are pure functions.

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "lib/camera.h"
#include "lib/platform/window.h"

namespace corvane {

// The detector: one input blob to one array per output layer. Each row of an
// array is one candidate: centre x, centre y, width and height as fractions of
// the frame, a value not read here, then one score per class.
class DetectionNetwork {
 public:
  virtual ~DetectionNetwork() = default;
  virtual std::vector<cv::Mat> forward(const cv::Mat& blob) = 0;
  // The number of class scores in each row.
  virtual int class_count() const = 0;
};

// A Darknet network (description and weights) read with OpenCV's DNN module,
// on OpenCV's own back end, on an OpenCL device where there is one. Every
// failure names the file at fault: a missing or unreadable file, a description
// that is not Darknet, weights shorter than the description needs, or outputs
// that are not candidate rows.
class DarknetNetwork : public DetectionNetwork {
 public:
  DarknetNetwork(const std::filesystem::path& weights, const std::filesystem::path& cfg);
  std::vector<cv::Mat> forward(const cv::Mat& blob) override;
  int class_count() const override { return class_count_; }
  const std::vector<std::string>& output_layers() const { return output_layers_; }

 private:
  cv::dnn::Net net_;
  std::vector<std::string> output_layers_;
  int class_count_ = 0;
};

// ---------------------------------------------------------------- pure steps

// The network's candidates above the confidence threshold, in reading order
// (output by output, row by row).
struct Candidates {
  std::vector<cv::Rect> boxes;  // x, y may be negative; a box may reach past the frame
  std::vector<float> confidences;
  std::vector<int> class_ids;
};

// Rows whose winning class score (the lowest class on ties) is above 0.5, as
// boxes in pixels of a frame of `frame_size`. ValueError for an array that is
// not 2-D 32-bit float rows of at least six values.
Candidates parse_candidates(const std::vector<cv::Mat>& outputs, cv::Size frame_size);

// The positions of the candidates that non-maximum suppression keeps (score
// 0.5, overlap 0.4, all classes together), highest confidence first.
std::vector<int> keep_candidates(const Candidates& candidates);

// The colour model of a BGR region: a 180 x 1 float histogram of the hues of
// its pixels with saturation >= 60 and value >= 32, scaled to 0..255 (all
// zero when no pixel counts).
cv::Mat hue_model(const cv::Mat& region);

// A confidence rounded to two decimals, in the shortest form that reads back
// as that value: 0.87, 0.9, 1.0.
std::string confidence_text(double confidence);

// ---------------------------------------------------------------- the tracker

class ObjectTracking {
 public:
  static constexpr const char* SELECT_WINDOW = "Select Face to Track";
  static constexpr const char* INSTRUCTION = "Press 's' to select tracking person frame and press Enter";
  static constexpr const char* FOLDER = "data/yolo";
  static constexpr const char* NAMES_FILE = "coco.names";
  static constexpr const char* WEIGHTS_FILE = "yolov4-tiny.weights";
  static constexpr const char* CFG_FILE = "tinyYoloV4.cfg";
  static constexpr int BLOB_SIZE = 416;
  static constexpr double BLOB_SCALE = 0.00392;
  static constexpr int KEY_WAIT_MS = 30;
  // While camera 0 keeps its next picture waiting this long, the selection
  // window still polls (its close button, the console interrupt).
  static constexpr double IDLE_POLL = 0.25;

  // Reads the class names and the Darknet network from `folder`. Every missing
  // file is named in one FileNotFoundError; a names file with fewer names than
  // the network has classes is a ValueError naming the file and both counts.
  // Camera 0 comes from `capture`, the windows from `window`; `seed` fixes the
  // patch colours (random when none).
  explicit ObjectTracking(std::shared_ptr<CaptureSource> capture = capture_source(),
                          std::shared_ptr<platform::WindowBackend> window = platform::window_backend(),
                          const std::filesystem::path& folder = FOLDER, std::optional<uint64_t> seed = std::nullopt);
  // With a network and class names given.
  ObjectTracking(std::unique_ptr<DetectionNetwork> net, std::vector<std::string> classes,
                 std::shared_ptr<CaptureSource> capture, std::shared_ptr<platform::WindowBackend> window,
                 std::optional<uint64_t> seed = std::nullopt);

  // Opens camera 0, lets the user select the person to follow and builds the
  // colour model. RuntimeError when camera 0 does not open or gives no frame,
  // or when the selection is cancelled or empty. Returns without a selection
  // once `stop` holds (the console interrupt).
  void clustering(const std::function<bool()>& stop = {});

  // The live picture with the instruction in the selection window until s is
  // pressed, then the region dragged on the picture last shown: (region,
  // frame); none when a frame cannot be read. The region is (0, 0, 0, 0) when
  // the selection is cancelled (c, Esc, the window closed) or confirmed
  // without dragging.
  std::optional<std::pair<cv::Rect, cv::Mat>> select_face_to_track(std::shared_ptr<Capture> cap,
                                                                   const std::function<bool()>& stop = {});

  // One CamShift step on `frame`; draws the found rotated box into it.
  void cam_shift_tracking(cv::Mat& frame);

  // The per-frame entry: a 30 ms key poll, a second CamShift step, then the
  // detection (processDetection). Returns `frame`, drawn on in place.
  cv::Mat processObjectTracking(cv::Mat frame);

  // Runs the detector over the whole frame and draws the tracking box, the
  // detections touching it and the masked patches (draw_detections).
  cv::Mat processDetection(cv::Mat resized_frame);

  // The drawing half of processDetection, given the network's outputs.
  void draw_detections(cv::Mat& frame, const std::vector<cv::Mat>& outputs);

  // The key the last 30 ms poll returned (-1 for none), handed over once: the
  // frame loop handles it as its own.
  int take_key();

  void update_bbox_memory_cache(int class_id, const cv::Rect& bbox);
  std::optional<cv::Rect> retrieve_bbox_from_cache(int class_id) const;

  static void drawTrackingBox(cv::Mat& frame, int x_track, int y_track, int w_track, int h_track);
  static void drawDetectedBox(cv::Mat& frame, int x, int y, int w, int h, const std::string& label,
                              const std::string& confidence, const cv::Scalar& color);
  static void drawBlurredBox(cv::Mat& frame, int x, int y, int w, int h, const cv::Scalar& color,
                             const std::string& label, const std::string& confidence);
  // Boxes (x, y, w, h) that overlap or touch along an edge or at a corner.
  static bool is_intersecting(const cv::Rect& box1, const cv::Rect& box2);

  const std::vector<std::string>& classes() const { return classes_; }
  const cv::Mat& roi_hist() const { return roi_hist_; }
  const std::optional<cv::TermCriteria>& term_crit() const { return term_crit_; }
  const std::optional<cv::Rect>& track_window() const { return track_window_; }
  // Sets the tracking state as a selection would (tests, benchmarks).
  void set_target(const cv::Mat& roi_hist, const cv::Rect& track_window);

 private:
  struct Loaded;
  static Loaded load_files(const std::filesystem::path& folder);
  ObjectTracking(Loaded loaded, std::shared_ptr<CaptureSource> capture,
                 std::shared_ptr<platform::WindowBackend> window, std::optional<uint64_t> seed);

  // Back projection and CamShift from the window clipped to the frame. An
  // empty clipped or resulting window leaves track_window as it was.
  std::optional<cv::RotatedRect> shift(const cv::Mat& frame);
  // The region the user drags on `frame` in the selection window.
  cv::Rect select_region(platform::Window& window, const cv::Mat& frame, const std::function<bool()>& stop);

  std::unique_ptr<DetectionNetwork> net_;
  std::vector<std::string> classes_;
  std::map<int, cv::Rect> bbox_memory_cache_;
  cv::Mat roi_hist_;  // empty until a selection
  std::optional<cv::TermCriteria> term_crit_;
  std::optional<cv::Rect> track_window_;
  std::shared_ptr<CaptureSource> capture_;
  std::shared_ptr<platform::WindowBackend> window_;
  std::mt19937_64 rng_;
  cv::Mat colors_;  // one row per class name, refilled every frame
  int key_ = -1;
};

}  // namespace corvane
