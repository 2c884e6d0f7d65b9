#pragma once
// A measure of a landmark set computed on its first successful read and kept
// for the object's life. Person data is read by the frame loop and the action
// pool at once without locks, so the first read computes under this member's
// own mutex and publishes with release/acquire; later reads take no lock. A
// computation that throws stores nothing, and the next read tries again.
// Copies start empty: a copy (such as one scaled for drawing) must compute its
// measures from its own points.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace corvane {

template <class T>
class Cached {
 public:
  Cached() = default;
  Cached(const Cached&) {}
  Cached& operator=(const Cached&) {
    value_.reset();
    ready_.store(false, std::memory_order_relaxed);
    return *this;
  }

  template <class Compute>
  const T& get(Compute&& compute) const {
    if (ready_.load(std::memory_order_acquire)) return *value_;
    std::lock_guard<std::mutex> lock(mu_);
    if (!ready_.load(std::memory_order_relaxed)) {
      value_.emplace(std::forward<Compute>(compute)());
      ready_.store(true, std::memory_order_release);
    }
    return *value_;
  }

  bool ready() const { return ready_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mu_;
  mutable std::atomic<bool> ready_{false};
  mutable std::optional<T> value_;
};

}  // namespace corvane
