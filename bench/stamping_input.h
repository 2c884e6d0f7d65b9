#pragma once
// What the frame-to-pointer benchmarks share: the recording input layer,
// noting when each event leaves it, the desktop mouse over it with the
// game path's 0.1 s wait after each move on or off.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "bench/null_drivers.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/platform/input_recorder.h"

namespace corvane::bench {

using Clock = std::chrono::steady_clock;

// The recording input layer, noting when each event leaves it.
class StampingInput : public platform::InputRecorder {
 public:
  unsigned send_input(const std::vector<platform::Input>& inputs) override {
    unsigned sent = InputRecorder::send_input(inputs);
    {
      std::lock_guard lock(mu);
      last = Clock::now();
      ++moves;
    }
    cv.notify_all();
    return sent;
  }
  using InputRecorder::send_input;
  long long count() {
    std::lock_guard lock(mu);
    return moves;
  }
  // Waits for the event after `count` events; the time it left.
  Clock::time_point wait_after(long long count) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return moves > count; });
    return last;
  }
  // The same, giving up after `limit`: none when no event came.
  std::optional<Clock::time_point> wait_after(long long count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return moves > count; })) return std::nullopt;
    return last;
  }
  std::mutex mu;
  std::condition_variable cv;
  Clock::time_point last;
  long long moves = 0;
};

// The desktop mouse; for the cost runs, which process frames back to back
// rather than at the camera's rate, without the game path's 0.1 s wait after
// each move (the pool could not keep up, and its backlog would be measured).
class BenchMouse : public WindowsMouse {
 public:
  BenchMouse(bool waits, std::shared_ptr<platform::InputBackend> input)
      : WindowsMouse(0.2, std::move(input)), waits_(waits) {}
  void pause(double seconds) override {
    if (waits_) WindowsMouse::pause(seconds);
  }

 private:
  bool waits_;
};

}  // namespace corvane::bench
