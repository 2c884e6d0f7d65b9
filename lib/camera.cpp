#include "lib/camera.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>

#include "lib/camera_replay.h"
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

class OpenCVCapture : public Capture, private BufferedFrames {
 public:
  explicit OpenCVCapture(int index) : cap_(index, cv::CAP_V4L2) {}
  bool is_opened() const override { return cap_.isOpened(); }
  // Buffers skipped are not decoded: only the frame handed out is.
  bool read(cv::Mat& frame) override {
    if (!cap_.isOpened()) return false;
    if (period_ == 0) {
      const double fps = cap_.get(cv::CAP_PROP_FPS);
      // As the replay does: a rate that is no number or infinite counts as none
      // (an infinite one gave a period of 0, asked for again on every read).
      period_ = std::isfinite(fps) && fps > 0 ? 1 / fps : 1.0 / 30;
    }
    return newest_.grab(*this, period_) && cap_.retrieve(frame);
  }
  void set(int property, double value) override {
    cap_.set(property, value);
    // A new mode may bring another rate and another delay.
    period_ = 0;
    newest_.reset();
  }
  double get(int property) const override { return cap_.get(property); }
  void release() override { cap_.release(); }

 private:
  bool grab() override { return cap_.grab(); }
  // The driver's time of the buffer; NaN before the first, for which it gives 0.
  double grabbed_at() const override {
    const double ms = cap_.get(cv::CAP_PROP_POS_MSEC);
    return ms > 0 ? ms / 1000 : std::nan("");
  }

  cv::VideoCapture cap_;
  double period_ = 0;  // seconds, from the device's frame rate
  NewestGrab newest_;
};

std::mutex g_source_mu;
std::shared_ptr<CaptureSource> g_source;

}  // namespace

bool NewestGrab::grab(BufferedFrames& device, double period, const Clock& clock) {
  for (int skipped = 0;; ++skipped) {
    const double asked = clock();
    if (!device.grab()) return false;
    const double now = clock();
    const double since = now - device.grabbed_at();  // NaN without a time
    if (now - asked >= period / 4) {
      if (!std::isnan(since)) delay_ = since;
      return true;
    }
    // NaN (no time, or no delay learnt yet) compares false: kept.
    const bool stale = since - delay_ > 1.5 * period;
    if (!stale || skipped == MAX_STALE_SKIPS) return true;
  }
}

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

std::shared_ptr<Capture> share_capture(std::unique_ptr<Capture> capture) {
  if (!capture) return nullptr;
  return std::shared_ptr<Capture>(capture.release(), [](Capture* cap) {
    try {
      if (cap->is_opened()) cap->release();
    } catch (...) {
      // A device that fails to close is gone all the same.
    }
    delete cap;
  });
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

Camera::Camera(std::shared_ptr<CaptureSource> source, Clock clock)
    : width(integer_setting(config(), "camera/width", std::nullopt, Range::closed(1, MAX_FRAME_SIDE))),
      height(integer_setting(config(), "camera/height", std::nullopt, Range::closed(1, MAX_FRAME_SIDE))),
      source_(std::move(source)),
      clock_(std::move(clock)) {
  camera_nr_ = integer_setting(config(), "camera/source", std::nullopt, Range::closed(0, MAX_CAMERA_INDEX));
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
  // Opening and the start-up read wait for the device: no lock meanwhile,
  // and no read sees the new capture before its check is done.
  std::shared_ptr<Capture> cap = share_capture(source_->open(camera_nr()));
  if (cap) {
    cap->set(cv::CAP_PROP_FRAME_WIDTH, width);
    cap->set(cv::CAP_PROP_FRAME_HEIGHT, height);
  }
  const bool ok = check(cap.get());
  std::shared_ptr<Capture> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = std::move(cap_);
    cap_ = std::move(cap);
    active_ = ok;
    set_up_ = true;
  }
  if (ok) log().info("Camera setup successful: " + std::to_string(camera_nr()));
}

namespace {

// What a user whose camera gives no picture can do about it.
std::string no_picture_advice(int nr, const std::vector<std::string>& sources) {
  const std::string camera = "Camera " + std::to_string(nr) + " gives no picture";
  const std::string setting = "\"camera/source\" in '" + config().path() + "'";
  if (sources.empty()) {
    return camera + " and no other camera opens: connect a camera and press its number (0 to " +
           std::to_string(MAX_CAMERA_INDEX) + ") in the view, or choose it with " + setting +
           "; to run without a camera, start the engine with " + CAMERA_SOURCE_VARIABLE +
           " set to a video file or a folder of pictures";
  }
  std::string keys;
  for (size_t i = 0; i < sources.size(); ++i) {
    keys += (i == 0 ? "" : i + 1 == sources.size() ? " or " : ", ") + sources[i];
  }
  return camera + ": press " + keys + " in the view to switch to a camera that opens, or choose one with " + setting;
}

}  // namespace

bool Camera::check(Capture* cap) {
  const int nr = camera_nr();
  cv::Mat black = cv::Mat::zeros(height, width, CV_8UC3);
  cv::Mat frame;
  if (cap != nullptr && cap->read(frame) && !frame.empty()) {
    print_line("Successfully read camera " + std::to_string(nr) + " at startup");
    std::lock_guard<std::mutex> lock(mu_);
    black_image_ = black;
    return true;
  }
  print_line("Error: could not read camera at startup. Checking cameras...");
  std::vector<int> found;
  for (int index = MAX_CAMERA_INDEX; index >= 0; --index) {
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
  std::vector<std::string> sources;  // what this check found, not earlier ones
  for (int index : found) {
    sources.push_back(std::to_string(index));
    list.push_back(std::to_string(index));
  }
  // The label ends in a space and one more separates it from the list: two in all.
  print_line("Detected sources:  " + repr_text(list));
  print_line(no_picture_advice(nr, sources));
  config().set("camera/suggested_sources", list);
  std::lock_guard<std::mutex> lock(mu_);
  sources_ = std::move(sources);
  draw_camera_sources(black);
  black_image_ = black;
  return false;
}

void Camera::draw_camera_sources(cv::Mat& image) const {
  if (sources_.empty()) {
    put_centered_text(image, "No cameras detected", 240);
  } else {
    std::string joined;
    for (size_t i = 0; i < sources_.size(); ++i) joined += (i ? ", " : "") + sources_[i];
    put_centered_text(image, "Camera " + std::to_string(camera_nr_) + " not found.", 185);
    put_centered_text(image, "Suggested camera numbers: " + joined, 210);
    put_centered_text(image, "Please press a number shown above", 270);
    put_centered_text(image, "to switch between cameras.", 295);
  }
  cv::Mat mirrored;
  cv::flip(image, mirrored, 1);
  image = mirrored;
}

CameraFrame Camera::read() {
  std::shared_ptr<Capture> cap;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!active_) {
      cv::Mat black = black_image_;
      lock.unlock();
      return {black, clock_(), true};
    }
    cap = cap_;
  }
  // The wait for the device, with no lock held: a switch, the release, the
  // frame loop and the view go on meanwhile.
  cv::Mat frame;
  const bool ok = cap->read(frame) && !frame.empty();
  const double captured = clock_();
  if (!ok) return {error_frame_, captured, true};
  if (low_light_) low_light(frame);
  if (resize_needed(*cap)) frame = crop_image(frame);
  return {frame, captured, false};
}

bool Camera::resize_needed(const Capture& cap) const {
  return cap.get(cv::CAP_PROP_FRAME_WIDTH) != static_cast<double>(width) ||
         cap.get(cv::CAP_PROP_FRAME_HEIGHT) != static_cast<double>(height);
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
  CropGeometry geometry;
  {
    // Kept per delivered size: a read of the previous camera that ends after
    // a switch, or a camera that changes its mode, brings another size.
    std::lock_guard<std::mutex> lock(mu_);
    if (!geometry_ || geometry_->first != image.size()) {
      geometry_.emplace(image.size(), crop_geometry(image.size(), {width, height}));
    }
    geometry = geometry_->second;
  }
  cv::Mat resized;
  cv::resize(image, resized, geometry.resized);
  return resized(geometry.roi);
}

bool Camera::would_switch_to(int index) const {
  return index >= 0 && index <= MAX_CAMERA_INDEX && index != camera_nr();
}

bool Camera::change_camera(int index) {
  if (!would_switch_to(index)) return false;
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
  close();
  {
    std::lock_guard<std::mutex> lock(mu_);
    camera_nr_ = index;
  }
  setup();
  config().set("camera/source", index);
}

void Camera::close() {
  std::shared_ptr<Capture> cap;
  {
    std::lock_guard<std::mutex> lock(mu_);
    active_ = false;
    cap = std::move(cap_);
  }
  // Released here, or by a read still waiting on it once that returns.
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

cv::Mat Camera::black_image() const {
  std::lock_guard<std::mutex> lock(mu_);
  return black_image_;
}

CameraFrame Camera::black_frame() const { return {black_image(), clock_(), true}; }

bool Camera::active() const {
  std::lock_guard<std::mutex> lock(mu_);
  return active_;
}

bool Camera::has_been_set_up() const {
  std::lock_guard<std::mutex> lock(mu_);
  return set_up_;
}

bool Camera::waits_for_reader() const {
  std::lock_guard<std::mutex> lock(mu_);
  return active_ && cap_ && cap_->waits_for_reader();
}

int Camera::camera_nr() const {
  std::lock_guard<std::mutex> lock(mu_);
  return camera_nr_;
}

std::vector<std::string> Camera::sources() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sources_;
}

}  // namespace corvane
