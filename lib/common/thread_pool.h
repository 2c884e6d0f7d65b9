#pragma once
// A fixed pool of worker threads, a completion-ordered result queue over it,
// and a strand that runs its tasks one after another on the pool.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/common/errors.h"
#include "lib/common/thread_name.h"

namespace corvane {

// Idle workers wait on a condition variable: a pool without tasks takes no CPU.
class ThreadPool {
 public:
  // With a `name`, the workers are named "<name> 1", "<name> 2", ... (see thread_name.h).
  explicit ThreadPool(size_t workers, std::string name = {}) {
    if (workers == 0) workers = 1;
    threads_.reserve(workers);
    try {
      for (size_t i = 0; i < workers; ++i) {
        threads_.emplace_back([this, name = name.empty() ? name : name + " " + std::to_string(i + 1)] {
          if (!name.empty()) name_this_thread(name);
          work();
        });
      }
    } catch (...) {
      // A thread that could not start: those started end first, so that the
      // error reaches the caller instead of ending the process.
      shutdown();
      throw;
    }
  }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool() { shutdown(); }

  // Queues `fn`; the future carries its result or its exception. Tasks run in
  // submission order as workers become free. Throws RuntimeError after shutdown.
  template <class F>
  auto submit(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    std::future<R> result = task->get_future();
    post([task] { (*task)(); });
    return result;
  }

  // Queues a task whose outcome nobody looks at. Exceptions are swallowed.
  void post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) throw RuntimeError("cannot schedule new futures after shutdown");
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

  // Stops accepting tasks, lets the workers finish every queued and running
  // task, and joins them. Safe to call more than once.
  void shutdown() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id()) {
          t.detach();  // a task shutting down its own pool must not join itself
        } else {
          t.join();
        }
      }
    }
  }

  size_t size() const { return threads_.size(); }

  // Waits until no task is queued or running, tasks posted by running tasks
  // included; false when `limit` passed first. The engine never waits on its
  // own pools; tests use it to see the work of the frames so far finished.
  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && running_ == 0; });
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      std::function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      lock.unlock();
      try {
        fn();
      } catch (...) {
        // Fire-and-forget tasks end silently; submit() keeps its exception in the future.
      }
      fn = nullptr;  // what the task holds goes before the lock: its end may post again
      lock.lock();
      if (--running_ == 0 && queue_.empty()) idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;  // the last running task ended with nothing queued
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Results of tasks submitted through it, handed out in the order in which the
// tasks complete. next() rethrows a task's exception.
template <class T>
class CompletionQueue {
 public:
  explicit CompletionQueue(ThreadPool& pool) : pool_(pool), state_(std::make_shared<State>()) {}

  // Throws as ThreadPool::post does; the task then does not count as pending.
  void submit(std::function<T()> fn) {
    auto state = state_;
    pool_.post([state, fn = std::move(fn)] {
      Outcome outcome;
      try {
        outcome.value = std::make_unique<T>(fn());
      } catch (...) {
        outcome.error = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(state->mu);
        state->done.push_back(std::move(outcome));
      }
      state->cv.notify_one();
    });
    ++pending_;
  }

  size_t pending() const { return pending_; }

  // Waits for the next completed task (as long as it takes).
  T next() {
    if (pending_ == 0) throw RuntimeError("no pending task");
    std::unique_lock<std::mutex> lock(state_->mu);
    state_->cv.wait(lock, [this] { return !state_->done.empty(); });
    Outcome outcome = std::move(state_->done.front());
    state_->done.pop_front();
    --pending_;
    lock.unlock();
    if (outcome.error) std::rethrow_exception(outcome.error);
    return std::move(*outcome.value);
  }

 private:
  struct Outcome {
    std::unique_ptr<T> value;
    std::exception_ptr error;
  };
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Outcome> done;
  };
  ThreadPool& pool_;
  std::shared_ptr<State> state_;  // outlives this queue while tasks still run
  size_t pending_ = 0;
};

// Runs its tasks one at a time, in posting order, on a pool's workers. Tasks of
// different strands still run in parallel. Used so that a pose's release can
// never overtake its own earlier hold.
class Strand {
 public:
  explicit Strand(ThreadPool& pool) : pool_(&pool), state_(std::make_shared<State>()) {}

  // Runs `fn` after every task posted before it: at once on the calling thread
  // when the strand is idle (its exception then reaches the caller), otherwise
  // queued behind the pending tasks. Tasks posted while it runs inline wait for it.
  void run_after_pending(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      if (state_->running) {
        state_->queue.push_back({std::move(fn), false});
        return;
      }
      state_->running = true;
    }
    try {
      fn();
    } catch (...) {
      resume();
      throw;
    }
    resume();
  }

  void post(std::function<void()> fn) { enqueue(std::move(fn), false); }

  // The coalescing form of post, for actions that block for a while on every
  // frame: at most one such action waits behind the running one, and a newer
  // one replaces it (the last intent wins, no backlog builds up). It goes to
  // the end of the queue, so it never overtakes a release queued before it;
  // tasks queued with post or run_after_pending are never dropped.
  void post_latest(std::function<void()> fn) { enqueue(std::move(fn), true); }

 private:
  struct Task {
    std::function<void()> fn;
    bool replaceable;
  };
  struct State {
    std::mutex mu;
    std::deque<Task> queue;
    bool running = false;
  };

  void enqueue(std::function<void()> fn, bool replaceable) {
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      if (replaceable) {
        std::erase_if(state_->queue, [](const Task& t) { return t.replaceable; });
      }
      state_->queue.push_back({std::move(fn), replaceable});
      if (!state_->running) {
        state_->running = true;
        start = true;
      }
    }
    if (start) {
      auto state = state_;
      try {
        pool_->post([state] { drain(state); });
      } catch (...) {
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->queue.clear();
        state_->running = false;
        throw;
      }
    }
  }

  // After an inline run: hands what was queued meanwhile to the pool, or goes idle.
  void resume() {
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      if (state_->queue.empty()) {
        state_->running = false;
        return;
      }
    }
    auto state = state_;
    try {
      pool_->post([state] { drain(state); });
    } catch (...) {
      // The pool has stopped: run what is left here rather than lose a release.
      drain(state);
    }
  }

  static void drain(const std::shared_ptr<State>& state) {
    while (true) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(state->mu);
        if (state->queue.empty()) {
          state->running = false;
          return;
        }
        fn = std::move(state->queue.front().fn);
        state->queue.pop_front();
      }
      try {
        fn();
      } catch (...) {
        // An action that fails ends that action only.
      }
    }
  }

  ThreadPool* pool_;
  std::shared_ptr<State> state_;
};

}  // namespace corvane
