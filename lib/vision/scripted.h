#pragma once
// Scripted solutions for tests: each call of process() returns the next queued
// result (an empty result once the queue is used up) and records the frame it
// was given. Frames are checked like the real solutions check them.

#include <deque>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/common/errors.h"
#include "lib/vision/solutions.h"

namespace corvane::vision {

template <class Solution, class Result>
class ScriptedSolution : public Solution {
 public:
  struct Call {
    int rows = 0;
    int cols = 0;
    int type = 0;
  };

  void push(Result result) { queue_.emplace_back(std::move(result)); }
  // Queues a call that throws RuntimeError(message) instead of returning.
  void push_error(std::string message) { queue_.emplace_back(std::move(message)); }

  Result process(const cv::Mat& rgb) override {
    if (closed_) throw RuntimeError("landmark solution used after close()");
    check_rgb_frame(rgb);
    calls_.push_back({rgb.rows, rgb.cols, rgb.type()});
    if (queue_.empty()) return Result{};
    auto entry = std::move(queue_.front());
    queue_.pop_front();
    if (auto* message = std::get_if<std::string>(&entry)) throw RuntimeError(*message);
    return std::get<Result>(std::move(entry));
  }

  void close() override { closed_ = true; }

  const std::vector<Call>& calls() const { return calls_; }
  bool closed() const { return closed_; }
  size_t pending() const { return queue_.size(); }

 private:
  std::deque<std::variant<Result, std::string>> queue_;
  std::vector<Call> calls_;
  bool closed_ = false;
};

using ScriptedHands = ScriptedSolution<HandsSolution, HandsResult>;
using ScriptedFaceMesh = ScriptedSolution<FaceMeshSolution, FaceMeshResult>;
using ScriptedPose = ScriptedSolution<PoseSolution, PoseResult>;
using ScriptedHolistic = ScriptedSolution<HolisticSolution, HolisticResult>;

}  // namespace corvane::vision
