#pragma once
// A capture source for tests: which indexes open, what size each camera
// reports and delivers, and which reads fail.

#include <map>
#include <mutex>
#include <vector>

#include <opencv2/videoio.hpp>

#include "lib/camera.h"

namespace corvane::testing {

struct ScriptedCamera {
  cv::Size size{640, 480};      // delivered and reported
  bool readable = true;         // reads succeed
  int failing_reads = 0;        // this many reads fail first
  bool throws = false;          // reads throw (a broken driver)
  cv::Scalar colour{10, 20, 30};
};

class ScriptedCaptureSource : public CaptureSource {
 public:
  std::map<int, ScriptedCamera> cameras;  // indexes that open
  std::vector<int> opened;                // indexes opened, in order
  std::vector<int> probed;
  int reads = 0;

  std::unique_ptr<Capture> open(int index) override;
  bool probe(int index) override {
    std::lock_guard<std::mutex> lock(mu);
    probed.push_back(index);
    return cameras.count(index) != 0;
  }

  std::mutex mu;
};

class ScriptedCapture : public Capture {
 public:
  ScriptedCapture(ScriptedCaptureSource& source, int index) : source_(source), index_(index) {}
  bool is_opened() const override { return open_; }
  bool read(cv::Mat& frame) override {
    std::lock_guard<std::mutex> lock(source_.mu);
    ++source_.reads;
    auto it = source_.cameras.find(index_);
    if (!open_ || it == source_.cameras.end() || !it->second.readable) return false;
    if (it->second.throws) throw OSError("the capture device stopped answering");
    if (it->second.failing_reads > 0) {
      --it->second.failing_reads;
      return false;
    }
    frame = cv::Mat(it->second.size, CV_8UC3, it->second.colour);
    return true;
  }
  void set(int, double) override {}
  double get(int property) const override {
    auto it = source_.cameras.find(index_);
    if (it == source_.cameras.end()) return 0;
    if (property == cv::CAP_PROP_FRAME_WIDTH) return it->second.size.width;
    if (property == cv::CAP_PROP_FRAME_HEIGHT) return it->second.size.height;
    return 0;
  }
  void release() override { open_ = false; }

 private:
  ScriptedCaptureSource& source_;
  int index_;
  bool open_ = true;
};

inline std::unique_ptr<Capture> ScriptedCaptureSource::open(int index) {
  std::lock_guard<std::mutex> lock(mu);
  opened.push_back(index);
  return std::make_unique<ScriptedCapture>(*this, index);
}

}  // namespace corvane::testing
