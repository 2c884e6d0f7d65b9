#pragma once
// Waiting, bounded, for what another thread does.
#include <chrono>
#include <thread>

namespace corvane::testing {

// Whether `holds` comes true within `limit` (polled every millisecond).
template <class Pred>
bool eventually(Pred holds, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace corvane::testing
