#include "lib/capture_thread.h"

#include "lib/common/thread_name.h"

namespace corvane {

// ---------------------------------------------------------------- frame queue

void FrameQueue::push(CameraFrame frame) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    if (frame_) ++dropped_;
    frame_ = std::move(frame);
  }
  came_.notify_one();
}

bool FrameQueue::push_in_turn(CameraFrame frame) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    taken_.wait(lock, [&] { return closed_ || !frame_; });
    if (closed_) return false;
    frame_ = std::move(frame);
  }
  came_.notify_one();
  return true;
}

std::optional<CameraFrame> FrameQueue::pop(std::chrono::milliseconds timeout) {
  std::optional<CameraFrame> frame;
  {
    std::unique_lock<std::mutex> lock(mu_);
    came_.wait_for(lock, timeout, [&] { return closed_ || frame_.has_value(); });
    frame.swap(frame_);
  }
  if (frame) taken_.notify_all();
  return frame;
}

void FrameQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  came_.notify_all();
  taken_.notify_all();
}

size_t FrameQueue::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frame_ ? 1 : 0;
}

std::uint64_t FrameQueue::dropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

// ---------------------------------------------------------------- capture thread

// Everything the thread touches: it may outlive the CaptureThread.
struct CaptureThread::State {
  Read read;
  std::function<bool()> in_turn;
  Pace pace;
  std::chrono::milliseconds placeholder_period;
  FrameQueue queue;

  std::mutex mu;
  std::condition_variable wake;      // a request, or the stop
  std::condition_variable finished;  // the thread ended
  bool stopping = false;
  bool requested = false;  // on demand: the loop waits for a frame not yet read
  bool coming = false;     // on demand: a frame asked for is being read or waits in the queue
  bool done = false;
  std::exception_ptr error;
};

CaptureThread::CaptureThread(Read read, std::function<bool()> in_turn, Pace pace,
                             std::chrono::milliseconds placeholder_period)
    : state_(std::make_shared<State>()) {
  state_->read = std::move(read);
  state_->in_turn = std::move(in_turn);
  state_->pace = pace;
  state_->placeholder_period = placeholder_period;
  thread_ = std::thread([state = state_] { body(state); });
}

CaptureThread::~CaptureThread() { stop(); }

void CaptureThread::body(const std::shared_ptr<State>& state) {
  name_this_thread("capture");
  State& s = *state;
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(s.mu);
        if (s.pace == Pace::on_demand) s.wake.wait(lock, [&] { return s.stopping || s.requested; });
        if (s.stopping) break;
        s.requested = false;
      }
      CameraFrame frame = s.read();
      const bool placeholder = frame.placeholder;
      if (s.in_turn && s.in_turn()) {
        if (!s.queue.push_in_turn(std::move(frame))) break;
      } else {
        s.queue.push(std::move(frame));
      }
      if (placeholder) {
        // No camera picture to wait for: keep a frame rate instead of spinning.
        std::unique_lock<std::mutex> lock(s.mu);
        s.wake.wait_for(lock, s.placeholder_period, [&] { return s.stopping; });
      }
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(s.mu);
    s.error = std::current_exception();
  }
  s.queue.close();  // the loop stops waiting for frames that will not come
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.done = true;
  }
  s.finished.notify_all();
}

std::optional<CameraFrame> CaptureThread::next(std::chrono::milliseconds timeout) {
  if (state_->pace == Pace::on_demand) {
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      if (!state_->coming) state_->requested = state_->coming = true;
    }
    state_->wake.notify_all();
  }
  std::optional<CameraFrame> frame = state_->queue.pop(timeout);
  if (frame && state_->pace == Pace::on_demand) {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->coming = false;
  }
  return frame;
}

std::exception_ptr CaptureThread::error() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->error;
}

std::uint64_t CaptureThread::dropped() const { return state_->queue.dropped(); }

bool CaptureThread::stop(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    state_->stopping = true;
    state_->wake.notify_all();
    state_->queue.close();
    ended = state_->finished.wait_for(lock, limit, [&] { return state_->done; });
  }
  if (ended) {
    thread_.join();
  } else {
    // Stuck in a read of a device that does not answer: it owns what it
    // uses, and ends once the read returns (or with the process).
    thread_.detach();
  }
  return ended;
}

}  // namespace corvane
