#pragma once
// Camera frames made from a real face photograph (tests/fixtures/photos/
// grace_hopper.jpg) placed on a larger grey canvas along a scripted path, as a
// capture source for the engine. A step may also be a frame without a face.
// The frames come in order, one per read; after the last one the source keeps
// delivering it and calls `on_end` once.

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/camera.h"

#ifndef CORVANE_TEST_DATA
#define CORVANE_TEST_DATA CORVANE_SOURCE_DIR "/tests/fixtures"
#endif

namespace corvane::testing {

inline const cv::Mat& face_photo() {
  static const cv::Mat photo = cv::imread(std::string(CORVANE_TEST_DATA) + "/photos/grace_hopper.jpg");
  return photo;
}

struct FaceStep {
  cv::Point offset{0, 0};  // canvas pixels from the photo's resting place
  bool face = true;        // false: the bare canvas
  double angle = 0;        // the photo turned by this many degrees (counter-clockwise)
};

inline const cv::Scalar CANVAS_GREY(118, 122, 126);

// The photo scaled by `scale` on a `canvas` of grey, centred across and near
// the top, moved by `offset` and turned by `angle` degrees about its centre.
inline cv::Mat face_frame(cv::Point offset, bool face = true, double angle = 0, cv::Size canvas = {640, 480},
                          double scale = 0.7) {
  cv::Mat frame(canvas, CV_8UC3, CANVAS_GREY);
  if (!face) return frame;
  cv::Mat scaled;
  cv::resize(face_photo(), scaled, {}, scale, scale, cv::INTER_AREA);
  if (angle != 0) {
    cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(scaled.cols / 2.0f, scaled.rows / 2.0f), angle, 1.0);
    cv::warpAffine(scaled, scaled, turn, scaled.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, CANVAS_GREY);
  }
  cv::Rect place((canvas.width - scaled.cols) / 2 + offset.x, 30 + offset.y, scaled.cols, scaled.rows);
  cv::Rect visible = place & cv::Rect({0, 0}, canvas);
  scaled(cv::Rect(visible.tl() - place.tl(), visible.size())).copyTo(frame(visible));
  return frame;
}

// A straight run of `count` steps from `from` to `to` (both included).
inline std::vector<FaceStep> face_path(cv::Point from, cv::Point to, int count) {
  std::vector<FaceStep> steps;
  for (int i = 0; i < count; ++i) {
    double t = count == 1 ? 1.0 : static_cast<double>(i) / (count - 1);
    steps.push_back({cv::Point(cvRound(from.x + t * (to.x - from.x)), cvRound(from.y + t * (to.y - from.y)))});
  }
  return steps;
}

// Paths put together, in order.
inline std::vector<FaceStep> concat(std::initializer_list<std::vector<FaceStep>> parts) {
  std::vector<FaceStep> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// The face resting at `at` (turned by `angle` degrees) for `count` frames.
inline std::vector<FaceStep> hold(cv::Point at, int count, double angle = 0) {
  return std::vector<FaceStep>(count, FaceStep{at, true, angle});
}
inline std::vector<FaceStep> no_face(int count) { return std::vector<FaceStep>(count, FaceStep{{0, 0}, false}); }

class FaceFrameSource : public CaptureSource {
 public:
  explicit FaceFrameSource(std::vector<FaceStep> steps) : steps_(std::move(steps)) {}

  // Called on the reading thread before frame `index` is delivered.
  std::function<void(size_t index)> on_frame;
  // Called once, right after the last frame was delivered.
  std::function<void()> on_end;
  // The least time between two reads (a camera's frame period).
  std::chrono::milliseconds pace{0};
  // When set, a step with a face shows this BGR picture as it is instead (another photograph).
  cv::Mat picture;

  std::unique_ptr<Capture> open(int index) override;
  bool probe(int index) override { return index == 0; }

  size_t delivered() const {
    std::lock_guard lock(mu_);
    return next_;
  }

  // The next frame, in order; the last one again once the path has ended.
  cv::Mat next_frame() {
    if (pace.count() > 0) {
      auto now = std::chrono::steady_clock::now();
      if (last_read_ && now < *last_read_ + pace) std::this_thread::sleep_until(*last_read_ + pace);
      last_read_ = std::chrono::steady_clock::now();
    }
    size_t index;
    bool fresh;
    {
      std::lock_guard lock(mu_);
      index = std::min(next_, steps_.size() - 1);
      fresh = next_ < steps_.size();
      if (fresh) ++next_;
    }
    if (fresh && on_frame) on_frame(index);
    cv::Mat frame = !picture.empty() && steps_[index].face
                        ? picture.clone()
                        : face_frame(steps_[index].offset, steps_[index].face, steps_[index].angle);
    bool ended = false;
    {
      std::lock_guard lock(mu_);
      if (next_ == steps_.size() && !ended_) ended = ended_ = true;
    }
    if (ended && on_end) on_end();
    return frame;
  }

 private:
  std::vector<FaceStep> steps_;
  mutable std::mutex mu_;
  size_t next_ = 0;
  bool ended_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_read_;
};

class FaceFrameCapture : public Capture {
 public:
  explicit FaceFrameCapture(FaceFrameSource& source) : source_(source) {}
  bool is_opened() const override { return open_; }
  bool read(cv::Mat& frame) override {
    if (!open_) return false;
    frame = source_.next_frame();
    return true;
  }
  void set(int, double) override {}
  double get(int property) const override {
    if (property == cv::CAP_PROP_FRAME_WIDTH) return 640;
    if (property == cv::CAP_PROP_FRAME_HEIGHT) return 480;
    return 0;
  }
  void release() override { open_ = false; }

 private:
  FaceFrameSource& source_;
  bool open_ = true;
};

inline std::unique_ptr<Capture> FaceFrameSource::open(int index) {
  return index == 0 ? std::make_unique<FaceFrameCapture>(*this) : nullptr;
}

}  // namespace corvane::testing
