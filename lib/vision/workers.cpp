/*
 * Splits a loop over 0..n into stripes that the calling thread and sleeping helper threads claim
 * from a shared counter. run() publishes the loop under the mutex and bumps a generation number;
 * helpers notice the new number, work until no stripes remain and check out through a busy count.
 * The loop fields are shared by the whole group, so one run() must finish before another starts.
 */
#include "lib/vision/workers.h"

#include <algorithm>
#include <chrono>

namespace corvane::vision {

namespace {
thread_local WorkerGroup* current_group = nullptr;
// How long a helper keeps looking for the next layer's work before it sleeps.
constexpr auto SPIN = std::chrono::microseconds(200);
}  // namespace

WorkerGroup::WorkerGroup(int threads) {
  for (int i = 1; i < threads; ++i) helpers_.emplace_back([this] { helper(); });
}

WorkerGroup::~WorkerGroup() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    // Changed under the mutex so that a helper about to sleep cannot miss it.
    generation_.fetch_add(1);
  }
  wake_.notify_all();
  for (auto& t : helpers_) t.join();
}

WorkerGroup* WorkerGroup::current() { return current_group; }

WorkerGroup::Scope::Scope(WorkerGroup* group) : previous_(current_group) { current_group = group; }
WorkerGroup::Scope::~Scope() { current_group = previous_; }

void WorkerGroup::work_stripes() {
  while (true) {
    const int begin = next_.fetch_add(stripe_);
    if (begin >= n_) return;
    (*body_)(begin, std::min(n_, begin + stripe_));
  }
}

void WorkerGroup::run(int n, const std::function<void(int, int)>& body) {
  // An empty loop still calls body once, with (0, 0).
  if (helpers_.empty() || n <= 1) {
    body(0, n);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    body_ = &body;
    n_ = n;
    // Several stripes per thread even out uneven speeds: n = 100 with threads() = 4 gives stripes
    // of 8, the last one 96..100.
    stripe_ = std::max(1, n / (threads() * 3));
    next_.store(0);
    busy_ = static_cast<int>(helpers_.size());
    generation_.fetch_add(1);
  }
  wake_.notify_all();
  work_stripes();
  std::unique_lock<std::mutex> lock(mu_);
  // Waits even for helpers that got no stripe, since body and the loop fields must stay valid
  // until the last one leaves work_stripes().
  done_.wait(lock, [this] { return busy_ == 0; });
  body_ = nullptr;
}

void WorkerGroup::helper() {
  unsigned seen = 0;
  while (true) {
    // Spin a little for the next layer, then sleep until woken.
    const auto until = std::chrono::steady_clock::now() + SPIN;
    while (generation_.load() == seen && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, [&] { return generation_.load() != seen; });
      seen = generation_.load();
      if (stop_) return;
    }
    work_stripes();
    {
      std::lock_guard<std::mutex> lock(mu_);
      --busy_;
    }
    done_.notify_one();
  }
}

}  // namespace corvane::vision
