#include "lib/camera.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>

#include "lib/common/arith.h"
#include "lib/common/json.h"
#include "lib/config.h"
#include "lib/logger.h"

namespace corvane {

namespace {

Logger& log() {
  static Logger& logger = get_logger("lib.camera");
  return logger;
}

class OpenCVCapture : public Capture {
 public:
  explicit OpenCVCapture(int index) : cap_(index, cv::CAP_V4L2) {}
  bool is_opened() const override { return cap_.isOpened(); }
  bool read(cv::Mat& frame) override { return cap_.isOpened() && cap_.read(frame); }
  void set(int property, double value) override { cap_.set(property, value); }
  double get(int property) const override { return cap_.get(property); }
  void release() override { cap_.release(); }

 private:
  cv::VideoCapture cap_;
};

std::mutex g_source_mu;
std::shared_ptr<CaptureSource> g_source;


}  // namespace

std::unique_ptr<Capture> OpenCVCaptureSource::open(int index) {
  // A missing device is reported by the camera itself; OpenCV's own warnings
  // about it would only repeat that.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  return std::make_unique<OpenCVCapture>(index);
}

bool OpenCVCaptureSource::probe(int index) {
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
  cv::VideoCapture cap(index, cv::CAP_V4L2);
  bool opened = cap.isOpened();
  cap.release();
  return opened;
}

std::shared_ptr<CaptureSource> capture_source() {
  std::lock_guard<std::mutex> lock(g_source_mu);
  if (!g_source) g_source = std::make_shared<OpenCVCaptureSource>();
  return g_source;
}

void install_capture_source(std::shared_ptr<CaptureSource> source) {
  std::lock_guard<std::mutex> lock(g_source_mu);
  g_source = std::move(source);
}

void put_centered_text(cv::Mat& image, const std::string& text, int y, int font, double font_scale,
                       const cv::Scalar& color, int thickness, int line) {
  int baseline = 0;
  cv::Size size = cv::getTextSize(text, font, font_scale, thickness, &baseline);
  int x = floor_div(image.cols - size.width, 2);
  cv::putText(image, text, cv::Point(x, y), font, font_scale, color, thickness, line);
}

Camera::Camera(std::shared_ptr<CaptureSource> source)
    : width(integer_setting(config(), "camera/width", std::nullopt, Range::closed(1, MAX_FRAME_SIDE))),
      height(integer_setting(config(), "camera/height", std::nullopt, Range::closed(1, MAX_FRAME_SIDE))),
      source_(std::move(source)) {
  camera_nr_ = integer_setting(config(), "camera/source", std::nullopt);
  low_light_ = truthy(config().get("view/low_light"));
  min_brightness_ = low_light_ ? number_setting(config(), "view/brightness_threshold", std::nullopt) : 0.0;
  black_image_ = cv::Mat::zeros(height, width, CV_8UC3);
  error_frame_ = create_error_frame();
  log().info("Camera initialised");
}

Camera::~Camera() {
  try {
    close();
  } catch (...) {
  }
}

cv::Mat Camera::create_error_frame() const {
  cv::Mat frame = cv::Mat::zeros(height, width, CV_8UC3);
  put_centered_text(frame, "Error encountered when reading the camera.", 230);
  put_centered_text(frame, "Please restart Corvane.", 255);
  cv::Mat mirrored;
  cv::flip(frame, mirrored, 1);
  return mirrored;
}

void Camera::setup() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  cap_ = source_->open(camera_nr_);
  cap_->set(cv::CAP_PROP_FRAME_WIDTH, width);
  cap_->set(cv::CAP_PROP_FRAME_HEIGHT, height);
  black_image_ = cv::Mat::zeros(height, width, CV_8UC3);
  active_ = check();
  if (active_) log().info("Camera setup successful: " + std::to_string(camera_nr_));
}

bool Camera::check() {
  cv::Mat frame;
  if (cap_->read(frame) && !frame.empty()) {
    print_line("Successfully read camera " + std::to_string(camera_nr_) + " at startup");
    return true;
  }
  print_line("Error: could not read camera at startup. Checking cameras...");
  sources_.clear();  // list what this check found, not earlier ones
  std::vector<int> found;
  for (int index = 9; index >= 0; --index) {
    if (source_->probe(index)) {
      found.push_back(index);
    } else {
      std::string line = "Unable to open camera " + std::to_string(index);
      print_line(line);
      log().info(line);
    }
  }
  std::sort(found.begin(), found.end());
  Json list = Json::array();
  for (int index : found) {
    sources_.push_back(std::to_string(index));
    list.push_back(std::to_string(index));
  }
  // The label ends in a space and one more separates it from the list: two in all.
  print_line("Detected sources:  " + repr_text(list));
  config().set("camera/suggested_sources", list);
  draw_camera_sources();
  return false;
}

void Camera::draw_camera_sources() {
  if (sources_.empty()) {
    put_centered_text(black_image_, "No cameras detected", 240);
  } else {
    std::string joined;
    for (size_t i = 0; i < sources_.size(); ++i) joined += (i ? ", " : "") + sources_[i];
    put_centered_text(black_image_, "Camera " + std::to_string(camera_nr_) + " not found.", 185);
    put_centered_text(black_image_, "Suggested camera numbers: " + joined, 210);
    put_centered_text(black_image_, "Please press a number shown above", 270);
    put_centered_text(black_image_, "to switch between cameras.", 295);
  }
  cv::Mat mirrored;
  cv::flip(black_image_, mirrored, 1);
  black_image_ = mirrored;
}

cv::Mat Camera::read() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!active_) return black_image_;
  cv::Mat frame;
  if (!cap_->read(frame) || frame.empty()) return error_frame_;
  if (low_light_) low_light(frame);
  if (resize_needed()) frame = crop_image(frame);
  return frame;
}

bool Camera::resize_needed() const {
  return cap_->get(cv::CAP_PROP_FRAME_WIDTH) != static_cast<double>(width) ||
         cap_->get(cv::CAP_PROP_FRAME_HEIGHT) != static_cast<double>(height);
}

Camera::CropGeometry Camera::crop_geometry(cv::Size in, cv::Size out) {
  if (in.width <= 0 || in.height <= 0) throw ValueError("cannot crop an empty frame");
  int resize_width = static_cast<int>(static_cast<double>(in.width) * out.height / in.height);
  if (resize_width >= out.width) {
    int start_x = static_cast<int>(static_cast<double>(resize_width - out.width) / 2);
    return {{resize_width, out.height}, {start_x, 0, out.width, out.height}};
  }
  // Narrower than the output: cover the width and keep the middle rows.
  int resize_height = static_cast<int>(std::ceil(static_cast<double>(in.height) * out.width / in.width));
  if (resize_height < out.height) resize_height = out.height;
  int start_y = static_cast<int>(static_cast<double>(resize_height - out.height) / 2);
  return {{out.width, resize_height}, {0, start_y, out.width, out.height}};
}

cv::Mat Camera::crop_image(const cv::Mat& image) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!geometry_) geometry_ = crop_geometry(image.size(), {width, height});
  cv::Mat resized;
  cv::resize(image, resized, geometry_->resized);
  return resized(geometry_->roi);
}

bool Camera::change_camera(int index) {
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (index < 0 || index > 9 || index == camera_nr_) return false;
  }
  print_line("Attempting change camera to " + std::to_string(index));
  if (!source_->probe(index)) {
    print_line("Camera " + std::to_string(index) + " could not be opened; the camera stays as it was");
    return false;
  }
  init_new_camera(index);
  // The new camera's start-up check has said whether it gives pictures.
  print_line(active() ? "Switched to camera " + std::to_string(index)
                      : "Switched to camera " + std::to_string(index) + ", which gives no picture");
  return true;
}

void Camera::init_new_camera(int index) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  close();
  camera_nr_ = index;
  geometry_.reset();  // the new camera may deliver another size
  setup();
  config().set("camera/source", index);
}

void Camera::close() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  active_ = false;
  if (cap_ && cap_->is_opened()) cap_->release();
}

void Camera::low_light(cv::Mat& frame) const {
  // Mirroring does not change the mean, so a bright enough frame is left
  // untouched instead of being flipped twice every frame.
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  double brightness = cv::mean(grey)[0];
  if (!(brightness < min_brightness_)) return;
  // Written on the mirrored picture, so that it reads right in the mirrored view.
  cv::flip(frame, frame, 1);
  put_centered_text(frame, "Your camera may be disconnected", 230);
  put_centered_text(frame, "or there is not enough light around you.", 255);
  cv::flip(frame, frame, 1);
}

bool Camera::is_placeholder(const cv::Mat& frame) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return frame.data == black_image_.data || frame.data == error_frame_.data;
}

cv::Mat Camera::black_image() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return black_image_;
}

bool Camera::active() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return active_;
}

bool Camera::waits_for_reader() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return active_ && cap_ && cap_->waits_for_reader();
}

int Camera::camera_nr() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return camera_nr_;
}

std::vector<std::string> Camera::sources() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return sources_;
}

}  // namespace corvane
