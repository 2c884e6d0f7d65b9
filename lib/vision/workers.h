#pragma once
// A small fork-join group of worker threads owned by one network, so that each
// solution runs with a thread count of its own, side by side with the others.
// Helpers spin briefly between the layers of one inference and sleep between
// inferences.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::vision {

class WorkerGroup {
 public:
  // `threads` counts the calling thread; threads - 1 helpers are started.
  explicit WorkerGroup(int threads);
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  int threads() const { return static_cast<int>(helpers_.size()) + 1; }

  // Calls body(begin, end) over stripes of [0, n) on the caller and the
  // helpers, and returns when all are done. One caller at a time.
  void run(int n, const std::function<void(int, int)>& body);

  // The group of the inference running on this thread, or null.
  static WorkerGroup* current();

  // Makes `group` current on this thread while it lives.
  class Scope {
   public:
    explicit Scope(WorkerGroup* group);
    ~Scope();

   private:
    WorkerGroup* previous_;
  };

 private:
  void work_stripes();
  void helper();

  std::vector<std::thread> helpers_;
  std::mutex mu_;
  std::condition_variable wake_, done_;
  const std::function<void(int, int)>* body_ = nullptr;
  int n_ = 0, stripe_ = 1;
  std::atomic<int> next_{0};
  std::atomic<unsigned> generation_{0};
  int busy_ = 0;
  bool stop_ = false;
};

}  // namespace corvane::vision
