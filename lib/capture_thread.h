#pragma once
// The capture thread and the hand-over of its frames to the frame loop.
//
// The camera is read on a thread of its own, so that neither the frame loop
// nor the view ever waits on the device: a read blocks until the camera has a
// frame, or for ever when it hangs, while the loop goes on answering keys.
// The loop takes the newest frame; older ones that it had no time for are
// dropped, so a processed frame is at most one camera period plus one frame's
// processing old. The hand-over keeps only the newest frame: it is there to
// never block the camera, not to buffer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/camera.h"

namespace corvane {

// The newest frame from the capture thread to the frame loop.
class FrameQueue {
 public:
  // Puts `frame` in; a frame still waiting there is dropped (counted). Nothing
  // after close().
  void push(CameraFrame frame);
  // Puts `frame` in once the one before was taken, so that none is dropped
  // and the loop sees them no faster than they come (a capture that waits for
  // its reader); false, the frame left out, when close() comes first.
  bool push_in_turn(CameraFrame frame);
  // The newest frame, waiting at most `timeout`; nullopt when none came (or
  // after close()).
  std::optional<CameraFrame> pop(std::chrono::milliseconds timeout);
  // Wakes every wait for good: pop gives what is there, then nothing.
  void close();
  // 0 or 1.
  size_t size() const;
  // Frames replaced before the loop took them.
  std::uint64_t dropped() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable came_;   // a frame came, or close()
  std::condition_variable taken_;  // the frame was taken, or close()
  std::optional<CameraFrame> frame_;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
};

class CaptureThread {
 public:
  // Gives the next frame; may block for as long as the device does.
  using Read = std::function<CameraFrame()>;

  enum class Pace {
    camera,     // reads on and on, as the camera delivers; the loop takes the newest
    on_demand,  // reads a frame each time the loop asks for one (realtime processing)
  };

  // Starts the thread. `read` runs on it alone and must own what it uses: a
  // read that never returns leaves the thread behind after stop(). `in_turn`
  // is asked on the thread after each read: true hands the frame over only
  // once the one before was taken. After a placeholder frame (no camera
  // picture to wait for) the thread waits `placeholder_period`.
  CaptureThread(Read read, std::function<bool()> in_turn, Pace pace, std::chrono::milliseconds placeholder_period);
  // stop(STOP_LIMIT).
  ~CaptureThread();
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // The newest frame, waiting at most `timeout`; nullopt when none came. On
  // demand, it first asks for a frame, unless one asked for is still coming.
  std::optional<CameraFrame> next(std::chrono::milliseconds timeout);
  // The error that ended the thread (a read threw); null while it runs.
  std::exception_ptr error() const;
  std::uint64_t dropped() const;

  // How long stop() waits, at most, for a read in progress by default.
  static constexpr std::chrono::milliseconds STOP_LIMIT{500};
  // Ends the thread, waiting at most `limit` for a read in progress. False
  // when a read still holds it: the thread is left to end by itself once the
  // read returns. Safe to call again.
  bool stop(std::chrono::milliseconds limit = STOP_LIMIT);

 private:
  struct State;
  static void body(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace corvane
