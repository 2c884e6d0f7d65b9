#pragma once
// Layer types of our own, registered with OpenCV's layer factory once.

#include <opencv2/core.hpp>

#include <vector>

namespace corvane::vision {

// The matrices of a layer's inputs or outputs.
inline std::vector<cv::Mat> layer_mats(cv::InputArrayOfArrays arrays) {
  std::vector<cv::Mat> mats;
  arrays.getMatVector(mats);
  return mats;
}

inline constexpr const char* LANDMARKS_TO_MATRIX_LAYER = "CorvaneLandmarks2TransformMatrix";
inline constexpr const char* TRANSFORM_TENSOR_LAYER = "CorvaneTransformTensorBilinear";
inline constexpr const char* TRANSFORM_LANDMARKS_LAYER = "CorvaneTransformLandmarks";
inline constexpr const char* MUL_CONST_LAYER = "CorvaneMulConst";
// Channels-last compute layers (nhwc_layers.cpp).
inline constexpr const char* CONV_LAYER = "CorvaneConv";
inline constexpr const char* MAX_POOL_LAYER = "CorvaneMaxPool";
inline constexpr const char* RESIZE_LAYER = "CorvaneResize";
inline constexpr const char* MEAN_LAYER = "CorvaneMean";
inline constexpr const char* PRELU_LAYER = "CorvanePReLU";
inline constexpr const char* ADD_LAYER = "CorvaneAdd";
inline constexpr const char* DEPTH_TO_SPACE_LAYER = "CorvaneDepthToSpace";

// Registers the layer types above; safe to call from any thread, any number of times.
void register_custom_layers();
void register_nhwc_layers();  // called by register_custom_layers()

}  // namespace corvane::vision
