#pragma once
// A TFLite model turned into an OpenCV DNN network (CPU). Constant weights are
// folded to float32 at load (float16 and sparse storage included). Tensors keep
// the model's channels-last (NHWC) layout: convolutions, pooling, resizing and
// the attention face model's three custom operators run as layers of our own
// (custom_layers.h), the layout-free steps as OpenCV's layers.

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/vision/tflite_model.h"
#include "lib/vision/workers.h"

namespace corvane::vision {

class TfliteNet {
 public:
  // Builds the network for the named outputs (all when none are named), and
  // only the part of the model they need. Throws ValueError naming the model
  // and the operator or tensor it cannot take, KeyError for an unknown output.
  explicit TfliteNet(const TfliteModel& model, const std::vector<std::string>& outputs = {});
  static TfliteNet load(const std::filesystem::path& path) { return TfliteNet(read_tflite(path)); }

  // Runs the compute layers on `threads` threads (the caller included). One
  // thread, the default, computes on the calling thread alone.
  void set_threads(int threads);

  int input_height() const { return input_shape_[1]; }
  int input_width() const { return input_shape_[2]; }
  int input_channels() const { return input_shape_[3]; }

  // Runs one inference. `input` is H x W of CV_32FC(channels), already scaled
  // as the model expects. Returns the built outputs in the model's order, each
  // as a flat float vector in the model's own (NHWC) element order.
  std::vector<std::vector<float>> forward(const cv::Mat& input);

  const std::vector<std::string>& output_names() const { return output_names_; }
  const std::vector<std::vector<int>>& output_shapes() const { return output_shapes_; }
  // Index of the output of that name; throws KeyError when there is none.
  int output_index(const std::string& name) const;

 private:
  std::string model_name_;
  cv::dnn::Net net_;
  std::vector<int> input_shape_;
  std::vector<std::string> output_names_;
  std::vector<std::vector<int>> output_shapes_;
  std::vector<std::string> output_layers_;
  std::vector<int> output_layer_ids_;
  std::unique_ptr<WorkerGroup> workers_;
};

}  // namespace corvane::vision
