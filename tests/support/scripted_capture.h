#pragma once
// A capture source for tests: which indexes open, what size each camera
// reports and delivers, and which reads fail.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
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

// A camera-like capture: a read blocks until the camera's next frame is due,
// as a V4L2 device does, on the camera's own beat (a late read gets the frame
// due now; the ones in between are gone), and returns a fresh frame without
// any decoding. `frame(n)` makes frame n; `delivered(n)` hears when frame n
// was handed out (on the reading thread). From a `stalled` frame number on,
// reads block until unstall(), as a camera that stopped answering.
class PacedCaptureSource : public CaptureSource {
 public:
  PacedCaptureSource(double fps, std::function<cv::Mat(long long)> frame) : fps_(fps), frame_(std::move(frame)) {}
  ~PacedCaptureSource() override { unstall(); }
  // A read stalled returns (false) now, and later reads go on. The camera
  // holds its source, so a test whose engine left a stalled read behind
  // calls this to let it end.
  void unstall() {
    {
      std::lock_guard<std::mutex> lock(stall_->mu);
      stall_->over = true;
    }
    stall_->cv.notify_all();
  }

  std::function<void(long long)> delivered;
  std::optional<long long> stalled;

  std::unique_ptr<Capture> open(int) override { return std::make_unique<Paced>(*this); }
  bool probe(int index) override { return index == 0; }

 private:
  struct Stall {
    std::mutex mu;
    std::condition_variable cv;
    bool over = false;
  };

  class Paced : public Capture {
   public:
    explicit Paced(PacedCaptureSource& source) : source_(source), stall_(source.stall_) {}
    bool is_opened() const override { return open_; }
    bool read(cv::Mat& frame) override {
      using namespace std::chrono;
      const auto now = steady_clock::now();
      if (!start_) start_ = now;
      const auto period = duration_cast<steady_clock::duration>(duration<double>(1.0 / source_.fps_));
      const long long due_now = (now - *start_) / period;
      const long long number = next_ == 0 ? 0 : std::max(next_, due_now + 1);
      if (source_.stalled && number >= *source_.stalled) {
        std::unique_lock<std::mutex> lock(stall_->mu);
        if (!stall_->over) {
          stall_->cv.wait(lock, [&] { return stall_->over; });
          return false;
        }
      }
      std::this_thread::sleep_until(*start_ + number * period);
      next_ = number + 1;
      frame = source_.frame_(number);
      size_ = frame.size();
      if (source_.delivered) source_.delivered(number);
      return true;
    }
    void set(int, double) override {}
    double get(int property) const override {
      return property == cv::CAP_PROP_FRAME_WIDTH ? size_.width : property == cv::CAP_PROP_FRAME_HEIGHT ? size_.height : 0;
    }
    void release() override { open_ = false; }

   private:
    PacedCaptureSource& source_;
    std::shared_ptr<Stall> stall_;
    std::optional<std::chrono::steady_clock::time_point> start_;
    long long next_ = 0;
    cv::Size size_;
    bool open_ = true;
  };

  const double fps_;
  std::function<cv::Mat(long long)> frame_;
  std::shared_ptr<Stall> stall_ = std::make_shared<Stall>();
};

}  // namespace corvane::testing
