#pragma once
// What object-tracking tests need in place of the real detector and camera:
// a tiny Darknet network with known detections, and a camera that films a
// magenta "person" standing still beside a green "ball" that rolls to the right.

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/camera.h"

namespace corvane::testing {

// Class 0 answers red, class 1 green; class 2 never fires.
inline const std::vector<std::string> TINY_CLASSES = {"person", "ball", "kite"};
// The network looks at the picture in a grid of this many cells a side.
inline constexpr int TINY_GRID = 13;
// The confidence of a cell of pure red or pure green.
inline constexpr double TINY_CONFIDENCE = 0.9642;

// Writes "tinyYoloV4.cfg", "yolov4-tiny.weights" and "coco.names" (`names`,
// one a line) to `folder`. The network stretches the picture to 416 x 416,
// keeps the brightest value of each 32 x 32 cell per channel (a 13 x 13 grid),
// and scores every cell with one 1 x 1 convolution and a yolo layer with one
// 32 x 32 anchor: a cell with red and no green is a "person", one with green
// and no red a "ball", each with the box of exactly that cell. Blue plays no
// part, so the tracker's blue outline makes no detection.
inline void write_tiny_darknet(const std::filesystem::path& folder,
                               const std::vector<std::string>& names = TINY_CLASSES) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "tinyYoloV4.cfg") << "[net]\nwidth=416\nheight=416\nchannels=3\n\n"
                                              "[maxpool]\nsize=32\nstride=32\npadding=0\n\n"
                                              "[convolutional]\nsize=1\nstride=1\npad=0\nfilters=8\n"
                                              "activation=linear\n\n"
                                              "[yolo]\nmask=0\nanchors=32,32\nclasses=3\nnum=1\n";
  // Per output channel: tx, ty, tw, th (all 0: the cell's centre, the anchor's
  // size), objectness, then the three class scores. Inputs are R, G, B in 0..1.
  const float bias[8] = {0, 0, 0, 0, -4, -4, -4, -10};
  const float weights[8][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                               {8, 8, 8}, {8, -8, 0}, {-8, 8, 0}, {0, 0, 0}};
  std::ofstream out(folder / "yolov4-tiny.weights", std::ios::binary);
  const int32_t version[3] = {0, 2, 0};
  const uint64_t seen = 0;
  out.write(reinterpret_cast<const char*>(version), sizeof version);
  out.write(reinterpret_cast<const char*>(&seen), sizeof seen);
  out.write(reinterpret_cast<const char*>(bias), sizeof bias);
  out.write(reinterpret_cast<const char*>(weights), sizeof weights);
  std::ofstream list(folder / "coco.names");
  for (const std::string& name : names) list << name << "\n";
}

// The scene: a dark grey room, the magenta person at PERSON (red and blue, no
// green: a "person" to the network, a hue of its own to CamShift, where grey
// has the hue of red), the green ball
// BALL_SIZE wide starting at BALL_START and rolling BALL_STEP pixels right per
// frame. Every frame is drawn anew.
struct TrackingScene {
  static constexpr int WIDTH = 640, HEIGHT = 480;
  static inline const cv::Rect PERSON{100, 140, 120, 220};
  static constexpr int BALL_SIZE = 80;
  static inline const cv::Point BALL_START{360, 200};
  static constexpr int BALL_STEP = 4;

  static cv::Rect ball(int frame) {
    return {BALL_START.x + BALL_STEP * frame, BALL_START.y, BALL_SIZE, BALL_SIZE};
  }
  static cv::Mat frame(int index) {
    cv::Mat frame(HEIGHT, WIDTH, CV_8UC3, cv::Scalar(40, 40, 40));
    cv::rectangle(frame, PERSON, cv::Scalar(200, 0, 200), cv::FILLED);
    cv::rectangle(frame, ball(index), cv::Scalar(0, 220, 0), cv::FILLED);
    return frame;
  }
};

// Films the scene on cameras 0 to `cameras` - 1 (every open starts the film
// again), one frame per `pace`; after `last_frame` reads it calls `on_end` once
// and goes on filming until `stop_after` reads, when every read fails.
class TrackingSceneSource : public CaptureSource {
 public:
  std::function<void()> on_end;
  int last_frame = 200;
  int stop_after = std::numeric_limits<int>::max();
  int cameras = 1;
  std::chrono::milliseconds pace{0};
  std::atomic<int> reads{0};
  std::vector<int> opened;

  std::unique_ptr<Capture> open(int index) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      opened.push_back(index);
    }
    return std::make_unique<Film>(*this, index >= 0 && index < cameras);
  }
  bool probe(int index) override { return index >= 0 && index < cameras; }

 private:
  class Film : public Capture {
   public:
    Film(TrackingSceneSource& source, bool open) : source_(source), open_(open) {}
    bool is_opened() const override { return open_; }
    bool read(cv::Mat& frame) override {
      if (!open_ || source_.reads >= source_.stop_after) return false;
      if (source_.pace.count() > 0) std::this_thread::sleep_for(source_.pace);
      frame = TrackingScene::frame(next_++);
      if (++source_.reads == source_.last_frame && source_.on_end) source_.on_end();
      return true;
    }
    void set(int, double) override {}
    double get(int property) const override {
      if (property == cv::CAP_PROP_FRAME_WIDTH) return TrackingScene::WIDTH;
      if (property == cv::CAP_PROP_FRAME_HEIGHT) return TrackingScene::HEIGHT;
      return 0;
    }
    void release() override { open_ = false; }

   private:
    TrackingSceneSource& source_;
    bool open_;
    int next_ = 0;
  };
  std::mutex mu_;
};

}  // namespace corvane::testing
