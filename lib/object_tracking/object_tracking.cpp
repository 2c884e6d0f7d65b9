#include "lib/object_tracking/object_tracking.h"

#include <opencv2/core/ocl.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>

#include "lib/capture_thread.h"
#include "lib/common/clock.h"
#include "lib/common/errors.h"
#include "lib/common/json.h"
#include "lib/common/text.h"
#include "lib/logger.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

Logger& log() { return get_logger("lib.object_tracking.object_tracking"); }

std::string in_quotes(const fs::path& path) { return "'" + path.string() + "'"; }

std::string cv_message(const cv::Exception& e) { return e.err.empty() ? std::string(e.what()) : e.err; }

// A row of candidates needs the four box values, one value not read, and at
// least one class score.
constexpr int FIRST_SCORE = 5;

void check_output(const cv::Mat& output) {
  if (output.dims != 2 || output.type() != CV_32FC1 || output.cols < FIRST_SCORE + 1) {
    throw ValueError("A detector output must be rows of at least " + std::to_string(FIRST_SCORE + 1) +
                     " 32-bit floats, not an array of " + std::to_string(output.dims) + " dimensions, " +
                     std::to_string(output.cols) + " columns and type " + cv::typeToString(output.type()));
  }
}

// Darknet weights begin with three 32-bit version numbers and a count of
// images seen, 64 bits wide from version 0.2 on.
size_t darknet_header_size(std::ifstream& in) {
  int32_t version[3] = {0, 0, 0};
  in.read(reinterpret_cast<char*>(version), sizeof version);
  if (!in) return 0;
  bool wide = int64_t{version[0]} * 10 + version[1] >= 2 && version[0] < 1000 && version[1] < 1000;
  return sizeof version + (wide ? 8 : 4);
}

// A pixel value of the network's box, kept small enough that box corners and
// areas cannot overflow.
int to_pixel(double value) { return static_cast<int>(std::clamp(value, -32768.0, 32767.0)); }

std::vector<std::string> read_class_names(const fs::path& path) {
  std::string text;
  try {
    text = read_file_text(path);
  } catch (const OSError& e) {
    throw OSError(std::string("Object tracking: ") + e.what());
  }
  std::vector<std::string> names;  // one a line; a blank line gives an empty name
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t first = line.find_first_not_of(" \t\f\v");
    size_t last = line.find_last_not_of(" \t\f\v");
    names.push_back(first == std::string::npos ? "" : line.substr(first, last - first + 1));
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return names;
}

}  // namespace

// ---------------------------------------------------------------- network

DarknetNetwork::DarknetNetwork(const fs::path& weights, const fs::path& cfg) {
  std::ifstream weights_in(weights, std::ios::binary);
  if (!weights_in) throw OSError("Object tracking: Cannot open file: " + in_quotes(weights));
  if (!std::ifstream(cfg)) throw OSError("Object tracking: Cannot open file: " + in_quotes(cfg));
  // The description alone first, so that an error names the file at fault.
  try {
    (void)cv::dnn::readNetFromDarknet(cfg.string());
  } catch (const cv::Exception& e) {
    throw ValueError("Object tracking: the file " + in_quotes(cfg) + " is not a Darknet network description (" +
                     cv_message(e) + ")");
  }
  try {
    net_ = cv::dnn::readNet(weights.string(), cfg.string());
  } catch (const cv::Exception& e) {
    throw ValueError("Object tracking: the file " + in_quotes(weights) + " holds no weights for the network " +
                     in_quotes(cfg) + " (" + cv_message(e) + ")");
  }
  // OpenCV reads a cut-off weights file without complaint and leaves the rest
  // of the network unset: compare the file with what the description needs.
  size_t floats = 0;
  for (const std::string& name : net_.getLayerNames()) {
    cv::Ptr<cv::dnn::Layer> layer = net_.getLayer(name);
    if (layer->type == "Convolution" || layer->type == "BatchNorm" || layer->type == "InnerProduct") {
      for (const cv::Mat& blob : layer->blobs) floats += blob.total();
    }
  }
  size_t needed = darknet_header_size(weights_in) + floats * sizeof(float);
  std::error_code ec;
  auto size = static_cast<size_t>(fs::file_size(weights, ec));
  if (ec || size < needed) {
    throw ValueError("Object tracking: the file " + in_quotes(weights) + " is too short for the network " + in_quotes(cfg) +
                     ": " + std::to_string(ec ? 0 : size) + " bytes, the network needs " + std::to_string(needed));
  }

  // The engine keeps OpenCV on each calling thread (run_engine); this network
  // is the one OpenCV computation large enough to pay for its workers.
  cv::setNumThreads(-1);
  net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  if (cv::ocl::useOpenCL()) {
    net_.setPreferableTarget(cv::dnn::DNN_TARGET_OPENCL);
  } else {
    static std::once_flag once;
    std::call_once(once, [] { log().warning("OpenCL is not available: the object detector runs on the CPU"); });
    net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  }
  output_layers_ = net_.getUnconnectedOutLayersNames();

  // One pass over a black picture sets the network up and tells how many
  // classes its rows score.
  cv::Mat blank(ObjectTracking::BLOB_SIZE, ObjectTracking::BLOB_SIZE, CV_8UC3, cv::Scalar::all(0));
  std::vector<cv::Mat> outputs;
  try {
    outputs = forward(cv::dnn::blobFromImage(blank, ObjectTracking::BLOB_SCALE,
                                             cv::Size(ObjectTracking::BLOB_SIZE, ObjectTracking::BLOB_SIZE),
                                             cv::Scalar(), true, false));
    if (outputs.empty()) throw ValueError("the network has no output");
    for (const cv::Mat& output : outputs) {
      check_output(output);
      class_count_ = std::max(class_count_, output.cols - FIRST_SCORE);
    }
  } catch (const cv::Exception& e) {
    throw ValueError("Object tracking: the network " + in_quotes(cfg) + " does not run (" + cv_message(e) + ")");
  } catch (const ValueError& e) {
    throw ValueError("Object tracking: the network " + in_quotes(cfg) + " is not a detector: " + e.what());
  }
}

std::vector<cv::Mat> DarknetNetwork::forward(const cv::Mat& blob) {
  net_.setInput(blob);
  std::vector<cv::Mat> outputs;
  net_.forward(outputs, output_layers_);
  return outputs;
}

// ---------------------------------------------------------------- pure steps

Candidates parse_candidates(const std::vector<cv::Mat>& outputs, cv::Size frame_size) {
  Candidates out;
  const double width = frame_size.width, height = frame_size.height;
  for (const cv::Mat& output : outputs) {
    check_output(output);
    // The best score of every row in one vectorised pass; the winning class
    // is looked for only in the few rows above the threshold.
    const int classes = output.cols - FIRST_SCORE;
    cv::Mat best;
    cv::reduce(output.colRange(FIRST_SCORE, output.cols), best, 1, cv::REDUCE_MAX);
    for (int r = 0; r < output.rows; ++r) {
      const float confidence = best.at<float>(r);
      if (!(confidence > 0.5)) continue;
      const float* row = output.ptr<float>(r);
      const float* scores = row + FIRST_SCORE;
      const int class_id = static_cast<int>(std::find(scores, scores + classes, confidence) - scores);  // the lowest on ties
      // A box the network could not compute is no detection.
      if (!std::isfinite(row[0]) || !std::isfinite(row[1]) || !std::isfinite(row[2]) || !std::isfinite(row[3])) continue;
      int center_x = to_pixel(row[0] * width);
      int center_y = to_pixel(row[1] * height);
      int w = to_pixel(row[2] * width);
      int h = to_pixel(row[3] * height);
      int x = to_pixel(center_x - w / 2.0);
      int y = to_pixel(center_y - h / 2.0);
      out.boxes.emplace_back(x, y, w, h);
      out.confidences.push_back(confidence);
      out.class_ids.push_back(class_id);
    }
  }
  return out;
}

std::vector<int> keep_candidates(const Candidates& candidates) {
  std::vector<int> indexes;
  cv::dnn::NMSBoxes(candidates.boxes, candidates.confidences, 0.5f, 0.4f, indexes);
  return indexes;
}

cv::Mat hue_model(const cv::Mat& region) {
  cv::Mat hsv, mask, hist;
  cv::cvtColor(region, hsv, cv::COLOR_BGR2HSV);
  cv::inRange(hsv, cv::Scalar(0, 60, 32), cv::Scalar(180, 255, 255), mask);
  const int channels[] = {0};
  const int bins[] = {180};
  const float range[] = {0, 180};
  const float* ranges[] = {range};
  cv::calcHist(&hsv, 1, channels, mask, hist, 1, bins, ranges);
  cv::normalize(hist, hist, 0, 255, cv::NORM_MINMAX);
  return hist;
}

std::string confidence_text(double confidence) {
  // Fixed notation with two decimals rounds the exact binary value, half to
  // even, as rounding to two decimals does.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, confidence, std::chars_format::fixed, 2);
  if (ec != std::errc()) return float_text(confidence);
  double rounded = 0;
  std::from_chars(buf, end, rounded);
  return float_text(rounded);
}

// ---------------------------------------------------------------- the tracker

struct ObjectTracking::Loaded {
  std::unique_ptr<DetectionNetwork> net;
  std::vector<std::string> classes;
  std::string names_file;  // for messages; empty when the names were given
};

ObjectTracking::Loaded ObjectTracking::load_files(const fs::path& folder) {
  const fs::path names = folder / NAMES_FILE;
  const fs::path weights = folder / WEIGHTS_FILE;
  const fs::path cfg = folder / CFG_FILE;
  std::string missing;
  for (const fs::path& file : {names, cfg, weights}) {
    std::error_code ec;
    if (!fs::exists(file, ec)) missing += (missing.empty() ? "" : ", ") + in_quotes(file);
  }
  if (!missing.empty()) {
    throw FileNotFoundError("Object tracking is on, but its detector files are missing: " + missing +
                            ". Put the class names, the network description and its weights in " + in_quotes(folder) +
                            " (see the README), or set \"object_tracking\" to false.");
  }
  Loaded loaded;
  loaded.classes = read_class_names(names);
  loaded.net = std::make_unique<DarknetNetwork>(weights, cfg);
  loaded.names_file = names.string();
  return loaded;
}

ObjectTracking::ObjectTracking(std::shared_ptr<CaptureSource> capture, std::shared_ptr<platform::WindowBackend> window,
                               const fs::path& folder, std::optional<uint64_t> seed)
    : ObjectTracking(load_files(folder), std::move(capture), std::move(window), seed) {}

ObjectTracking::ObjectTracking(std::unique_ptr<DetectionNetwork> net, std::vector<std::string> classes,
                               std::shared_ptr<CaptureSource> capture, std::shared_ptr<platform::WindowBackend> window,
                               std::optional<uint64_t> seed)
    : ObjectTracking(Loaded{std::move(net), std::move(classes), ""}, std::move(capture), std::move(window), seed) {}

ObjectTracking::ObjectTracking(Loaded loaded, std::shared_ptr<CaptureSource> capture,
                               std::shared_ptr<platform::WindowBackend> window, std::optional<uint64_t> seed)
    : net_(std::move(loaded.net)),
      classes_(std::move(loaded.classes)),
      capture_(std::move(capture)),
      window_(std::move(window)),
      rng_(seed ? *seed : std::random_device()()) {
  // Every class the network can name needs a label and a colour.
  if (static_cast<int>(classes_.size()) < net_->class_count()) {
    std::string file = loaded.names_file.empty() ? "given" : in_quotes(loaded.names_file);
    throw ValueError("Object tracking: the class names file " + file + " has " + std::to_string(classes_.size()) +
                     " names, but the network scores " + std::to_string(net_->class_count()) + " classes");
  }
  // The tracker's windows and key polls belong to the thread that builds it.
  platform::gui_calls().bind_current_thread();
}

// ---------------------------------------------------------------- selection

void ObjectTracking::clustering(const std::function<bool()>& stop) {
  // Released when the selection is over, or by a read still waiting on the device after it.
  std::shared_ptr<Capture> cap = share_capture(capture_->open(0));
  if (cap == nullptr || !cap->is_opened()) {
    throw RuntimeError("Object tracking: camera 0 does not open, so the person to track cannot be selected");
  }
  auto selection = select_face_to_track(cap, stop);
  if (stop && stop()) return;
  if (!selection) {
    throw RuntimeError("Object tracking: camera 0 gave no picture, so the person to track cannot be selected");
  }
  const auto& [region, frame] = *selection;
  if (region.empty()) {
    throw RuntimeError(
        "Object tracking: no person to track was selected. Start again, press 's' in the window \"" +
        std::string(SELECT_WINDOW) + "\", drag a box around the person and press Enter");
  }
  roi_hist_ = hue_model(frame(region));
  term_crit_ = cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 10, 1);
  track_window_ = region;
}

std::optional<std::pair<cv::Rect, cv::Mat>> ObjectTracking::select_face_to_track(std::shared_ptr<Capture> cap,
                                                                                 const std::function<bool()>& stop) {
  // The user answers it with keys ('s', Enter): it takes the focus when shown.
  platform::WindowOptions options;
  options.activate = true;
  platform::Window window(SELECT_WINDOW, options, window_);  // destroyed on every way out
  // Read on a thread of its own, one frame for each picture shown, so that a
  // camera that keeps its picture waiting leaves the window and the console
  // interrupt answering.
  CaptureThread reader(
      [cap] {
        CameraFrame got;
        got.placeholder = !cap->read(got.image) || got.image.empty();
        return got;
      },
      nullptr, CaptureThread::Pace::on_demand, std::chrono::milliseconds(0));
  double waiting_since = monotonic_seconds();
  for (;;) {
    if (stop && stop()) return std::nullopt;
    if (std::exception_ptr error = reader.error()) std::rethrow_exception(error);
    std::optional<CameraFrame> next = reader.next(std::chrono::milliseconds(100));
    if (!next) {
      if (monotonic_seconds() - waiting_since >= IDLE_POLL) {
        waiting_since = monotonic_seconds();
        window.poll_key(1);  // without a picture there is nothing to select on
        if (!window.visible()) return std::make_pair(cv::Rect(), cv::Mat());
      }
      continue;
    }
    waiting_since = monotonic_seconds();
    if (next->placeholder) return std::nullopt;
    cv::Mat frame = next->image;
    cv::putText(frame, INSTRUCTION, cv::Point(10, 30), cv::FONT_HERSHEY_SIMPLEX, 0.7, cv::Scalar(255, 255, 255), 2,
                cv::LINE_AA);
    window.show(frame);
    int key = window.poll_key(1) & 0xFF;
    if (key == 's') return std::make_pair(select_region(window, frame, stop), frame);
    // A closed window would never come back: it cancels the selection.
    if (!window.visible()) return std::make_pair(cv::Rect(), frame);
  }
}

cv::Rect ObjectTracking::select_region(platform::Window& window, const cv::Mat& frame,
                                       const std::function<bool()>& stop) {
  // Dragged from a corner; the pointer is held inside the picture.
  struct Drag {
    bool drawing = false;
    cv::Point start;
    cv::Rect box;
  };
  auto drag = std::make_shared<Drag>();
  const int cols = frame.cols, rows = frame.rows;
  window.set_mouse_callback([drag, cols, rows](int event, int x, int y, int) {
    cv::Point p(std::clamp(x, 0, cols), std::clamp(y, 0, rows));
    if (event == platform::LBUTTON_DOWN) {
      *drag = {true, p, cv::Rect(p, p)};
    } else if (drag->drawing && (event == platform::MOUSE_MOVE || event == platform::LBUTTON_UP)) {
      drag->box = cv::Rect(drag->start, p);
      drag->drawing = event != platform::LBUTTON_UP;
    }
  });
  for (;;) {
    if (stop && stop()) return {};
    cv::Mat shown = frame.clone();
    if (const cv::Rect box = drag->box; box.area() > 0) {
      cv::rectangle(shown, box, cv::Scalar(255, 0, 0), 2);
      cv::Point center(box.x + box.width / 2, box.y + box.height / 2);
      cv::line(shown, {box.x, center.y}, {box.x + box.width, center.y}, cv::Scalar(255, 0, 0), 1);
      cv::line(shown, {center.x, box.y}, {center.x, box.y + box.height}, cv::Scalar(255, 0, 0), 1);
    }
    window.show(shown);
    int key = window.poll_key(30);
    if (key == 13 || key == ' ') return drag->box;  // as the pointer left it, also during this poll
    if (key == 27 || key == 'c' || !window.visible()) return {};
  }
}

// ---------------------------------------------------------------- per frame

std::optional<cv::RotatedRect> ObjectTracking::shift(const cv::Mat& frame) {
  if (roi_hist_.empty() || !term_crit_ || !track_window_) return std::nullopt;
  cv::Rect window = *track_window_ & cv::Rect(0, 0, frame.cols, frame.rows);
  if (window.empty()) return std::nullopt;
  cv::Mat hsv, back_projection;
  cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
  const int channels[] = {0};
  const float range[] = {0, 180};
  const float* ranges[] = {range};
  cv::calcBackProject(&hsv, 1, channels, roi_hist_, back_projection, ranges, 1);
  cv::RotatedRect box = cv::CamShift(back_projection, window, *term_crit_);
  // A target that left the picture gives an empty window: keep the last one.
  if (!window.empty()) track_window_ = window;
  return box;
}

void ObjectTracking::cam_shift_tracking(cv::Mat& frame) {
  std::optional<cv::RotatedRect> box = shift(frame);
  if (!box || box->size.area() <= 0) return;
  cv::Point2f corners[4];
  box->points(corners);
  std::vector<cv::Point> polygon;
  for (const cv::Point2f& c : corners) polygon.emplace_back(static_cast<int>(c.x), static_cast<int>(c.y));
  cv::polylines(frame, polygon, true, cv::Scalar(255), 2);
}

cv::Mat ObjectTracking::processObjectTracking(cv::Mat frame) {
  int key = platform::poll_key(*window_, KEY_WAIT_MS);
  if (key != -1) key_ = key;
  if (roi_hist_.empty() || !term_crit_) return frame;
  shift(frame);
  return processDetection(frame);
}

cv::Mat ObjectTracking::processDetection(cv::Mat resized_frame) {
  cv::Mat blob = cv::dnn::blobFromImage(resized_frame, BLOB_SCALE, cv::Size(BLOB_SIZE, BLOB_SIZE), cv::Scalar(), true,
                                        false);
  draw_detections(resized_frame, net_->forward(blob));
  return resized_frame;
}

void ObjectTracking::draw_detections(cv::Mat& frame, const std::vector<cv::Mat>& outputs) {
  Candidates candidates = parse_candidates(outputs, frame.size());
  std::vector<int> indexes = keep_candidates(candidates);
  // Fresh colours every frame, one row per class name, each in [0, 255).
  colors_.create(static_cast<int>(classes_.size()), 3, CV_64F);
  std::uniform_real_distribution<double> channel(0.0, 255.0);
  for (auto it = colors_.begin<double>(); it != colors_.end<double>(); ++it) {
    *it = std::min(channel(rng_), std::nextafter(255.0, 0.0));
  }
  if (indexes.empty() || !track_window_) return;
  const cv::Rect track = *track_window_;
  for (int i : indexes) {
    const cv::Rect& box = candidates.boxes[static_cast<size_t>(i)];
    const std::string& label = classes_.at(static_cast<size_t>(candidates.class_ids[static_cast<size_t>(i)]));
    const std::string confidence = confidence_text(candidates.confidences[static_cast<size_t>(i)]);
    // A candidate takes the colour row of its position; positions past the
    // table wrap around.
    const double* row = colors_.ptr<double>(i % colors_.rows);
    const cv::Scalar color(row[0], row[1], row[2]);
    drawTrackingBox(frame, track.x, track.y, track.width, track.height);
    if (is_intersecting(box, track)) {
      drawDetectedBox(frame, box.x, box.y, box.width, box.height, label, confidence, color);
    } else {
      drawBlurredBox(frame, box.x, box.y, box.width, box.height, color, label, confidence);
    }
  }
}

int ObjectTracking::take_key() { return std::exchange(key_, -1); }

void ObjectTracking::update_bbox_memory_cache(int class_id, const cv::Rect& bbox) { bbox_memory_cache_[class_id] = bbox; }

std::optional<cv::Rect> ObjectTracking::retrieve_bbox_from_cache(int class_id) const {
  auto it = bbox_memory_cache_.find(class_id);
  if (it == bbox_memory_cache_.end()) return std::nullopt;
  return it->second;
}

void ObjectTracking::set_target(const cv::Mat& roi_hist, const cv::Rect& track_window) {
  roi_hist_ = roi_hist.clone();
  term_crit_ = cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 10, 1);
  track_window_ = track_window;
}

// ---------------------------------------------------------------- drawing

void ObjectTracking::drawTrackingBox(cv::Mat& frame, int x_track, int y_track, int w_track, int h_track) {
  cv::rectangle(frame, cv::Point(x_track, y_track), cv::Point(x_track + w_track, y_track + h_track),
                cv::Scalar(255, 0, 0), 2);
  cv::putText(frame, "TRACKING", cv::Point(x_track + 10, y_track - 3), cv::FONT_HERSHEY_PLAIN, 1.5,
              cv::Scalar(255, 255, 0), 2, cv::LINE_AA);
}

void ObjectTracking::drawDetectedBox(cv::Mat& frame, int x, int y, int w, int h, const std::string& label,
                                     const std::string& confidence, const cv::Scalar& color) {
  cv::rectangle(frame, cv::Point(x, y), cv::Point(x + w, y + h), color, 2);
  cv::putText(frame, label + " " + confidence, cv::Point(x, y + 30), cv::FONT_HERSHEY_PLAIN, 1, color, 1, cv::LINE_AA);
}

void ObjectTracking::drawBlurredBox(cv::Mat& frame, int x, int y, int w, int h, const cv::Scalar& color,
                                    const std::string& label, const std::string& confidence) {
  const int x1 = std::max(0, x), y1 = std::max(0, y);
  const int x2 = std::min(frame.cols, x + w), y2 = std::min(frame.rows, y + h);
  const cv::Scalar black(0, 0, 0);
  cv::rectangle(frame, cv::Point(x, y), cv::Point(x + w, y + h), black, 2);
  cv::putText(frame, label + " " + confidence, cv::Point(x, y + 30), cv::FONT_HERSHEY_PLAIN, 1, black, 1, cv::LINE_AA);
  if (x2 <= x1 || y2 <= y1) return;
  // The patch colour is truncated to whole values (254.7 gives 254).
  const cv::Scalar patch(static_cast<int>(color[0]), static_cast<int>(color[1]), static_cast<int>(color[2]));
  frame(cv::Rect(x1, y1, x2 - x1, y2 - y1)).setTo(patch);
}

bool ObjectTracking::is_intersecting(const cv::Rect& box1, const cv::Rect& box2) {
  return !(box1.x + box1.width < box2.x || box2.x + box2.width < box1.x || box1.y + box1.height < box2.y ||
           box2.y + box2.height < box1.y);
}

}  // namespace corvane
