#pragma once
// A TFLite model run on the CPU by XNNPACK. At load the model becomes one
// XNNPACK subgraph per stretch of operators the library takes, with the
// weights folded to float32 (float16 and sparse storage included) and packed
// once. What XNNPACK lacks runs between those stretches as our own code: the
// attention face model's three operators, and concatenations, which become
// free when their parts can be written side by side in place.

#include <opencv2/core.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/vision/tflite_model.h"

namespace corvane::vision {

// Threads that compute the layers of one network at a time: the calling
// thread and threads - 1 helpers, which sleep between inferences. Networks
// may share one, also from several threads: a loop that finds the helpers
// busy with another thread's runs on its own caller.
class ComputePool {
 public:
  // Throws ValueError for fewer than two threads (one thread needs no pool).
  explicit ComputePool(int threads);
  ~ComputePool();
  ComputePool(const ComputePool&) = delete;
  ComputePool& operator=(const ComputePool&) = delete;

  int threads() const { return threads_; }
  void* handle() const { return pool_; }
  // While set, the calling thread's loops run on it alone, on any pool (no
  // helper wakes).
  static void set_solo_here(bool solo);

 private:
  int threads_;
  void* pool_;
};

// A pool for `threads` threads, or null for one thread (the caller alone).
std::shared_ptr<ComputePool> make_compute_pool(int threads);

class TfliteNet {
 public:
  // Builds the network for the named outputs (all when none are named), and
  // only the part of the model they need. Throws ValueError naming the model
  // and the operator or tensor it cannot take, KeyError for an unknown
  // output, RuntimeError when XNNPACK cannot run on this processor.
  explicit TfliteNet(const TfliteModel& model, const std::vector<std::string>& outputs = {});
  static TfliteNet load(const std::filesystem::path& path) { return TfliteNet(read_tflite(path)); }
  ~TfliteNet();
  TfliteNet(TfliteNet&&) noexcept;
  TfliteNet& operator=(TfliteNet&&) noexcept;

  // Computes on the pool's threads; null (the default) computes on the
  // calling thread alone. With a pool, each inference runs either on the
  // pool or on the calling thread alone, by the times each way has lately
  // taken (PoolChooser): the pool is used only while it takes at most three
  // quarters of the time alone, so that more threads never make a network
  // slower, also when the machine's load changes, and its helper's CPU time
  // buys a real gain.
  void set_pool(std::shared_ptr<ComputePool> pool);
  void set_threads(int threads) { set_pool(make_compute_pool(threads)); }
  // Threads the network currently computes on (1 when the pool does not pay).
  int threads() const;

  int input_height() const { return input_shape_[1]; }
  int input_width() const { return input_shape_[2]; }
  int input_channels() const { return input_shape_[3]; }

  // The input tensor, H x W of CV_32FC(channels): fill it, then forward().
  cv::Mat input();

  // Runs one inference on the input tensor. Returns the built outputs in the
  // model's order, each a flat float vector in the model's own (NHWC) element
  // order; they hold until the next forward().
  const std::vector<std::vector<float>>& forward();
  // Copies `input` (H x W of CV_32FC(channels), scaled as the model expects)
  // into the input tensor and runs forward().
  const std::vector<std::vector<float>>& forward(const cv::Mat& input);

  const std::vector<std::string>& output_names() const { return output_names_; }
  const std::vector<std::vector<int>>& output_shapes() const { return output_shapes_; }
  // Index of the output of that name; throws KeyError when there is none.
  int output_index(const std::string& name) const;

  struct Impl;

 private:
  std::string model_name_;
  std::vector<int> input_shape_;
  std::vector<std::string> output_names_;
  std::vector<std::vector<int>> output_shapes_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::vision
