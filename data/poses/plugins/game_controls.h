#pragma once
// What the game-controller poses share.

#include <atomic>
#include <exception>
#include <string>

#include "lib/logger.h"

namespace corvane::plugins {

// A warning that is logged the first time only: a release that fails in a
// check would otherwise fail, and be reported, on every frame.
class WarnOnce {
 public:
  explicit WarnOnce(std::string what) : what_(std::move(what)) {}
  void operator()(const std::exception& e) {
    if (!done_.exchange(true)) get_logger("poses").warning(what_ + ": " + e.what());
  }

 private:
  const std::string what_;
  std::atomic<bool> done_{false};
};

}  // namespace corvane::plugins
