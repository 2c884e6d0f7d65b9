#pragma once
// The engine's main object and main routine: start-up from the command line,
// the frame loop with its capture thread and key handling, and shut-down.

#include <opencv2/core.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/camera.h"
#include "lib/capture_thread.h"
#include "lib/common/clock.h"
#include "lib/processor.h"
#include "lib/view/view.h"

namespace corvane {

class ObjectTracking;

class Corvane {
 public:
  // Pace of the capture thread when it has no camera picture to wait for.
  static constexpr std::chrono::milliseconds FRAME_PERIOD{33};
  // How long the loop waits for a frame before it looks at the close event again.
  static constexpr std::chrono::milliseconds FRAME_WAIT{100};
  // Without frames for this long (a camera that stopped delivering), the
  // loop still answers the view's keys and gives the poses their ticks, so
  // that Escape ends the engine and a held key comes up after its grace.
  // One wait's length: the ticks then come every 0.1 s, so the release is
  // at most that late.
  static constexpr double IDLE_PASS = 0.1;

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
  // The frame loop; returns when the close event is set and the capture
  // thread has ended (or, stuck in a read of a camera that does not answer,
  // was left behind after CaptureThread::STOP_LIMIT).
  //
  // The capture thread reads the camera whatever the loop does, and the loop
  // takes the newest frame; with "realtime_processing" or object tracking it
  // reads a frame each time the loop asks for one, so every frame is read
  // when it is wanted. Either way no read ever holds the loop.
  void run();
  // Closes camera, view and processor (each attempted), sets the close event,
  // then throws the first error met.
  void close();

  void handle_flags();
  void handle_key(int key);
  // The keys of one poll: Escape, Ctrl+C or Ctrl+Q among them ends the loop
  // and the others are dropped; otherwise each is handled in turn (the
  // window-closed test with each, -1 for none polled included).
  void handle_keys(const std::vector<int>& keys);
  // Appends `polled` (the code a key poll returned, -1 for none) and the keys
  // that poll found behind it.
  void add_polled_keys(int polled, std::vector<int>& keys);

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
  // Frames the capture thread replaced before the loop took them, in the last run.
  std::uint64_t dropped_frames() const { return dropped_frames_; }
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

  // What the capture thread reads: it owns all of it, since a read that never
  // returns keeps it past the engine's end.
  CaptureThread::Read capture_reader() const;
  // A pass without a frame: the view's keys, the flags and the poses' ticks.
  void idle_pass();
  void end_capture(CaptureThread& capture);

  std::shared_ptr<Camera> camera_;
  // Whether the mode needs the camera, as the capture thread reads it.
  std::shared_ptr<std::atomic<bool>> camera_wanted_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<View> view_;
  std::unique_ptr<Processor> processor_;
  std::atomic<bool> close_event_{false};
  std::unique_ptr<ObjectTracking> object_tracker_;  // none unless "object_tracking" is on
  double last_pass_ = 0;  // when the loop last polled the view's keys
  std::uint64_t dropped_frames_ = 0;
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
