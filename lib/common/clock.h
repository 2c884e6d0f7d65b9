#pragma once
// Time sources. Timed logic that tests must drive (smoothers, sound hold-off)
// takes a Clock, which defaults to the monotonic clock in seconds.

#include <chrono>
#include <functional>

namespace corvane {

// Seconds on the monotonic clock (any fixed origin, never going back).
inline double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

using Clock = std::function<double()>;

}  // namespace corvane
