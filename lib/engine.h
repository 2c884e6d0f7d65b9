#pragma once
// The engine's main object and main routine: start-up from the command line,
// the frame loop with its capture thread and key handling, and shut-down.

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/camera.h"
#include "lib/common/clock.h"
#include "lib/processor.h"
#include "lib/view/view.h"

namespace corvane {

class ObjectTracking;

// Frames from the capture thread to the frame loop: at most `capacity`,
// dropping the oldest when full.
class FrameQueue {
 public:
  explicit FrameQueue(size_t capacity = 10) : capacity_(capacity) {}
  void push_drop_oldest(cv::Mat frame);
  // Adds `frame` once every frame before it was taken, so that none is dropped
  // and the frame loop sees them no faster than they come; false (the frame
  // left out) when `stop` turns true while it waits.
  bool push_in_turn(cv::Mat frame, const std::function<bool()>& stop);
  // The oldest frame, waiting at most `timeout`; nullopt when none came.
  std::optional<cv::Mat> pop(std::chrono::milliseconds timeout);
  size_t size() const;

 private:
  size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;     // a frame came
  std::condition_variable taken_;  // a frame was taken
  std::deque<cv::Mat> frames_;
};

class Corvane {
 public:
  // Pace of the capture thread when it has no camera picture to wait for.
  static constexpr std::chrono::milliseconds FRAME_PERIOD{33};

  // Builds camera, view and processor and hands view and processor to the
  // mode controller, then, with "object_tracking" on, the object tracker
  // (which reads its detector files and uses the same capture and window
  // backend). The arguments let tests put fakes in place.
  explicit Corvane(std::shared_ptr<CaptureSource> capture = capture_source(),
                   std::shared_ptr<platform::WindowBackend> window = platform::window_backend(),
                   ModuleFactory modules = Processor::default_module_factory);
  ~Corvane();
  Corvane(const Corvane&) = delete;
  Corvane& operator=(const Corvane&) = delete;

  void setup();
  // The frame loop; returns when the close event is set and the capture thread has ended.
  void run();
  // Closes camera, view and processor (each attempted), sets the close event,
  // then throws the first error met.
  void close();

  cv::Mat read_camera();
  cv::Mat get_realtime_image();
  void capture_loop(FrameQueue& queue);
  void handle_flags();
  void handle_key(int key);

  // The R key's reload: the configuration files are read again and the
  // configured mode rebuilt, as one transaction. A configuration that cannot
  // be read or parsed, or whose mode cannot be built, is reported and the
  // running configuration and mode stay. While another program holds the
  // configuration's lock the frame loop keeps running and tries again each
  // frame: it says so after RELOAD_WAIT_MESSAGE seconds and gives up after
  // RELOAD_GIVE_UP seconds.
  static constexpr double RELOAD_WAIT_MESSAGE = 2.0;
  static constexpr double RELOAD_GIVE_UP = 30.0;
  bool reload_pending() const { return reload_.has_value(); }
  // The clock of the reload's wait (tests drive it).
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  bool close_requested() const { return close_event_.load(); }
  void request_close();
  Camera& camera() { return *camera_; }
  View& view() { return *view_; }
  Processor& processor() { return *processor_; }
  ObjectTracking* object_tracker() { return object_tracker_.get(); }

 private:
  void continue_reload();

  struct PendingReload {
    double asked;
    bool said_waiting = false;
  };
  std::optional<PendingReload> reload_;
  Clock clock_ = monotonic_seconds;

  std::unique_ptr<Camera> camera_;
  std::unique_ptr<View> view_;
  std::unique_ptr<Processor> processor_;
  std::atomic<bool> close_event_{false};
  std::mutex close_mu_;
  std::condition_variable close_cv_;
  std::atomic<bool> capture_failed_{false};
  std::exception_ptr capture_error_;
  std::unique_ptr<ObjectTracking> object_tracker_;  // none unless "object_tracking" is on
};

// The console interrupt (Ctrl+C in the terminal), a request to end (SIGTERM)
// and the terminal going away (SIGHUP): set by the signal handler, read by
// the frame loop, which then stops as on Esc. Before the main routine runs,
// these signals end the start with status 1.
void install_interrupt_handler();
bool interrupted();
void reset_interrupt();

// The main routine: logging, the main object in its scope, the status lines.
void engine_main();

// The whole program: command line, working directory, configuration, units,
// main routine. Returns the exit status (0, 1 or 2).
int run_engine(int argc, char** argv);

}  // namespace corvane
