#include "lib/camera_replay.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/common/errors.h"
#include "lib/common/json.h"
#include "lib/config.h"
#include "lib/logger.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

class SteadyReplayClock : public ReplayClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_until(time_point when) override { std::this_thread::sleep_until(when); }
};

// A video, read front to back; frames that are not asked for are decoded and
// dropped, and the end starts the file over.
class VideoFrames : public ReplayFrames {
 public:
  explicit VideoFrames(fs::path path) : path_(std::move(path)) { cap_.open(path_.string(), cv::CAP_FFMPEG); }

  bool read(long long number, cv::Mat& frame) override {
    for (; next_ < number; ++next_)
      if (!grab()) return false;
    if (!grab()) return false;
    ++next_;
    return cap_.retrieve(frame);
  }

 private:
  bool grab() {
    if (cap_.isOpened() && cap_.grab()) return true;
    cap_.open(path_.string(), cv::CAP_FFMPEG);
    return cap_.isOpened() && cap_.grab();
  }

  fs::path path_;
  cv::VideoCapture cap_;
  long long next_ = 0;  // the number of the frame the next grab gives
};

// Pictures read when their turn comes; only the frames handed out are decoded.
class PictureFrames : public ReplayFrames {
 public:
  explicit PictureFrames(std::vector<fs::path> pictures) : pictures_(std::move(pictures)) {}

  bool read(long long number, cv::Mat& frame) override {
    frame = cv::imread(pictures_[static_cast<size_t>(number) % pictures_.size()].string(), cv::IMREAD_COLOR);
    return !frame.empty();
  }

 private:
  std::vector<fs::path> pictures_;
};

// Frames decoded once and held: a read copies one (the camera may draw into
// what it hands out) and decodes nothing.
class HeldFrames : public ReplayFrames {
 public:
  explicit HeldFrames(std::shared_ptr<const std::vector<cv::Mat>> frames) : frames_(std::move(frames)) {}

  bool read(long long number, cv::Mat& frame) override {
    (*frames_)[static_cast<size_t>(number % static_cast<long long>(frames_->size()))].copyTo(frame);
    return true;
  }

 private:
  std::shared_ptr<const std::vector<cv::Mat>> frames_;
};

class ReplayCapture : public Capture {
 public:
  // `free_skips`: frames can be left out without decoding them (held frames,
  // pictures), so a late read can have the frame due now.
  ReplayCapture(std::unique_ptr<ReplayFrames> frames, std::shared_ptr<ReplayClock> clock, double fps, cv::Size size,
                ReplayPace pace, bool free_skips)
      : frames_(std::move(frames)), clock_(std::move(clock)), fps_(fps), pace_(pace), free_skips_(free_skips),
        size_(size) {}

  bool is_opened() const override { return frames_ != nullptr; }
  bool waits_for_reader() const override { return pace_ == ReplayPace::frames; }

  bool read(cv::Mat& frame) override {
    if (!frames_) return false;
    long long number = 0;
    if (origin_ && pace_ == ReplayPace::frames) {
      // The next frame, one period after the one before at the soonest.
      number = last_ + 1;
      handed_ = std::max(clock_->now(), handed_ + period());
      clock_->sleep_until(handed_);
    } else if (origin_ && free_skips_) {
      // The frame due now, or the next one when it was already handed out.
      number = std::max(last_ + 1, due_at(clock_->now()));
      clock_->sleep_until(due(number));
    } else if (origin_) {
      // The next frame, when it is due or at once when that has passed.
      // Catching up by the frame due now would mean decoding every frame in
      // between, which puts a slow decoder further behind with each read;
      // this way a read never costs more than one frame's decoding.
      number = last_ + 1;
      clock_->sleep_until(due(number));
    }
    last_ = number;
    const bool read = frames_->read(number, frame) && !frame.empty();
    // The first read gets the first frame at once; the others are due from the moment it was had.
    if (!origin_) handed_ = *(origin_ = clock_->now());
    if (!read) return false;
    size_ = frame.size();
    return true;
  }

  void set(int, double) override {}

  double get(int property) const override {
    if (property == cv::CAP_PROP_FRAME_WIDTH) return size_.width;
    if (property == cv::CAP_PROP_FRAME_HEIGHT) return size_.height;
    if (property == cv::CAP_PROP_FPS) return fps_;
    return 0;
  }

  void release() override { frames_.reset(); }

 private:
  std::chrono::nanoseconds period() const { return std::chrono::nanoseconds(std::llround(1e9 / fps_)); }
  // When frame `number` is due; whole nanoseconds, so that due and due_at agree.
  ReplayClock::time_point due(long long number) const {
    return *origin_ + std::chrono::nanoseconds(std::llround(static_cast<double>(number) * 1e9 / fps_));
  }
  // The last frame due at `t`.
  long long due_at(ReplayClock::time_point t) const {
    const double elapsed = std::chrono::duration<double>(t - *origin_).count();
    long long number = static_cast<long long>(std::floor(elapsed * fps_));
    while (due(number + 1) <= t) ++number;
    while (number > 0 && due(number) > t) --number;
    return number;
  }

  std::unique_ptr<ReplayFrames> frames_;
  std::shared_ptr<ReplayClock> clock_;
  const double fps_;
  const ReplayPace pace_;
  const bool free_skips_;
  cv::Size size_;
  // When frame 0 was handed out (the first read); frame n is due n periods later.
  std::optional<ReplayClock::time_point> origin_;
  ReplayClock::time_point handed_;  // when the last frame was handed out (paced by frames)
  long long last_ = 0;
};

size_t bytes_of(const cv::Mat& frame) { return frame.total() * frame.elemSize(); }

std::string named(const fs::path& path) {
  return "The camera replay source '" + path.string() + "' (" + CAMERA_SOURCE_VARIABLE + ")";
}

// "camera/fps": a positive number, DEFAULT_REPLAY_FPS when not set.
double configured_fps() {
  const Json value = config().get("camera/fps");
  if (value.is_null()) return DEFAULT_REPLAY_FPS;
  if (!is_number(value) || !std::isfinite(as_double(value)) || as_double(value) <= 0) {
    throw ValueError("The setting \"camera/fps\" must be a positive number of frames per second, not " +
                     repr_text(value));
  }
  return as_double(value);
}

// The files of `folder` that OpenCV reads as pictures, sorted by name.
std::vector<fs::path> pictures_in(const fs::path& folder) {
  std::vector<fs::path> pictures;
  try {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      if (entry.is_regular_file() && cv::haveImageReader(entry.path().string())) pictures.push_back(entry.path());
    }
  } catch (const fs::filesystem_error& e) {
    throw OSError(named(folder) + " cannot be read: " + e.code().message());
  }
  std::sort(pictures.begin(), pictures.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return pictures;
}

std::string fps_text(double fps) {
  std::ostringstream text;
  text << fps;
  return text.str();
}

}  // namespace

std::shared_ptr<ReplayClock> steady_replay_clock() {
  static const std::shared_ptr<ReplayClock> clock = std::make_shared<SteadyReplayClock>();
  return clock;
}

ReplayCaptureSource::ReplayCaptureSource(const fs::path& path, std::shared_ptr<ReplayClock> clock, ReplayPace pace,
                                         std::size_t memory_limit)
    : path_(path), clock_(std::move(clock)), pace_(pace) {
  std::error_code ec;
  const fs::file_status status = fs::status(path_, ec);
  if (status.type() == fs::file_type::not_found) throw FileNotFoundError(named(path_) + " does not exist");
  if (ec) throw OSError(named(path_) + " cannot be read: " + ec.message());
  cv::Mat first;
  if (fs::is_directory(status)) {
    pictures_ = pictures_in(path_);
    if (pictures_.empty()) throw ValueError(named(path_) + " is a folder without pictures");
    first = cv::imread(pictures_.front().string(), cv::IMREAD_COLOR);
    if (first.empty()) throw ValueError(named(path_) + ": its picture '" + pictures_.front().string() + "' cannot be read");
    fps_ = configured_fps();
  } else if (fs::is_regular_file(status)) {
    if (!std::ifstream(path_, std::ios::binary)) throw OSError(named(path_) + " cannot be read: " + std::strerror(errno));
    // FFmpeg would play a single picture as a video; a folder is the way to replay pictures.
    if (cv::haveImageReader(path_.string())) {
      throw ValueError(named(path_) + " is a picture, not a video; replay a folder of pictures instead");
    }
    cv::VideoCapture video(path_.string(), cv::CAP_FFMPEG);
    if (!video.isOpened() || !video.read(first) || first.empty()) {
      throw ValueError(named(path_) + " is not a video that can be read");
    }
    const double rate = video.get(cv::CAP_PROP_FPS);
    fps_ = std::isfinite(rate) && rate > 0 ? rate : configured_fps();
  } else {
    throw ValueError(named(path_) + " is neither a video file nor a folder of pictures");
  }
  first_size_ = first.size();
  held_ = hold_frames(memory_limit);
}

std::shared_ptr<const std::vector<cv::Mat>> ReplayCaptureSource::hold_frames(std::size_t limit) const {
  auto frames = std::make_shared<std::vector<cv::Mat>>();
  size_t bytes = 0;
  auto keep = [&](cv::Mat frame) {
    bytes += bytes_of(frame);
    if (bytes > limit) return false;
    frames->push_back(std::move(frame));
    return true;
  };
  const size_t first_bytes = first_size_.area() * size_t{3};
  if (!pictures_.empty()) {
    if (first_bytes * pictures_.size() > limit) return nullptr;
    for (const fs::path& picture : pictures_) {
      cv::Mat frame = cv::imread(picture.string(), cv::IMREAD_COLOR);
      // A picture that cannot be read is met when its turn comes, as without holding.
      if (frame.empty() || !keep(std::move(frame))) return nullptr;
    }
    return frames;
  }
  cv::VideoCapture video(path_.string(), cv::CAP_FFMPEG);
  const double count = video.get(cv::CAP_PROP_FRAME_COUNT);
  if (std::isfinite(count) && count > 0 && first_bytes * count > static_cast<double>(limit)) return nullptr;
  for (cv::Mat frame; video.read(frame) && !frame.empty(); frame = cv::Mat()) {
    if (!keep(frame)) return nullptr;
  }
  if (frames->empty()) return nullptr;
  return frames;
}

std::unique_ptr<ReplayFrames> ReplayCaptureSource::make_frames() const {
  if (held_) return std::make_unique<HeldFrames>(held_);
  if (!pictures_.empty()) return std::make_unique<PictureFrames>(pictures_);
  return std::make_unique<VideoFrames>(path_);
}

std::unique_ptr<Capture> ReplayCaptureSource::open(int) {
  return std::make_unique<ReplayCapture>(make_frames(), clock_, fps_, first_size_, pace_,
                                         held_ != nullptr || !pictures_.empty());
}

std::optional<fs::path> camera_replay_path() {
  const char* value = std::getenv(CAMERA_SOURCE_VARIABLE);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::absolute(value).lexically_normal();
}

ReplayPace camera_replay_pace() {
  const char* value = std::getenv(REPLAY_PACE_VARIABLE);
  if (value == nullptr || *value == '\0' || std::string(value) == "camera") return ReplayPace::camera;
  if (std::string(value) == "frames") return ReplayPace::frames;
  throw ValueError(std::string(REPLAY_PACE_VARIABLE) + " must be \"camera\" or \"frames\", not " +
                   repr_text(Json(std::string(value))));
}

void install_camera_replay(const fs::path& path, ReplayPace pace) {
  auto source = std::make_shared<ReplayCaptureSource>(path, steady_replay_clock(), pace);
  const std::string what = source->pictures().empty()
                               ? std::string("a video")
                               : std::to_string(source->pictures().size()) + " picture(s)";
  print_line("Replaying '" + path.string() + "' instead of the camera: " + what + " at " + fps_text(source->fps()) +
             " frames per second" + (pace == ReplayPace::frames ? ", every frame in turn" : ""));
  install_capture_source(std::move(source));
}

}  // namespace corvane
