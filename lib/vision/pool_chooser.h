#pragma once
// Whether a network's next inference computes on its pool or on the calling
// thread alone, from the times each way has lately taken. The pool is used
// only while it takes at most three quarters of the time alone: its helpers
// work or wait for the next layer through the whole inference, which about
// doubles the inference's CPU time, and a smaller gain is not worth that on a
// machine that runs all day (battery, heat, fans). The other way is timed now and then because the machine's load
// changes which one wins; that check is a slow inference when the other way
// is much slower (a pointer hitch), so it runs every 16th inference while the
// two are close, ever more rarely (down to one in 256) while one is clearly
// faster, and soon again once the chosen way's own time moves.

#include <algorithm>
#include <cmath>

namespace corvane::vision {

class PoolChooser {
 public:
  static constexpr unsigned MIN_INTERVAL = 16;
  static constexpr unsigned MAX_INTERVAL = 256;

  static constexpr double MOST_POOLED_SHARE = 0.75;  // of the time alone

  bool pool_pays() const { return pooled_ > 0 && alone_ > 0 && pooled_ <= MOST_POOLED_SHARE * alone_; }

  // Both ways first, then the chosen way, and the other at each check.
  bool next_pooled() const {
    if (pooled_ == 0) return true;
    if (alone_ == 0) return false;
    return (since_check_ + 1 >= interval_) != pool_pays();
  }

  void record(bool pooled, double seconds) {
    const bool check = pooled_ > 0 && alone_ > 0 && pooled != pool_pays();
    double& t = pooled ? pooled_ : alone_;
    // A check's time weighs more: the other way's average may be seconds old.
    t = t == 0 ? seconds : check ? (t + seconds) / 2 : 0.75 * t + 0.25 * seconds;
    if (pooled_ == 0 || alone_ == 0) return;
    if (check || baseline_ == 0) {
      since_check_ = 0;
      // Clear when the slower way takes half as long again as the faster.
      const bool clear = std::max(pooled_, alone_) >= 1.5 * std::min(pooled_, alone_);
      interval_ = clear ? std::min(2 * interval_, MAX_INTERVAL) : MIN_INTERVAL;
      baseline_ = chosen_time();
      return;
    }
    ++since_check_;
    // A load change shows first in the chosen way's own time.
    if (std::abs(chosen_time() - baseline_) > 0.5 * baseline_) interval_ = MIN_INTERVAL;
  }

  // Inferences between two checks of the other way, at present.
  unsigned interval() const { return interval_; }

 private:
  double chosen_time() const { return pool_pays() ? pooled_ : alone_; }

  // Recent inference times on the pool and alone (seconds, moving averages).
  double pooled_ = 0, alone_ = 0;
  // The chosen way's time at the last check.
  double baseline_ = 0;
  unsigned since_check_ = 0;
  unsigned interval_ = MIN_INTERVAL;
};

}  // namespace corvane::vision
