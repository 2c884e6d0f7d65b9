#pragma once
// A reader of the TFLite model format (a FlatBuffer with the identifier
// "TFL3"): tensors, operators with their options, and constant data. Every
// table and vector is verified before it is read, so a malformed or truncated
// file gives a ValueError naming the file and the part that is broken.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::vision {

namespace tflite {

enum TensorType : int { FLOAT32 = 0, FLOAT16 = 1, INT32 = 2, UINT8 = 3, INT64 = 4, INT8 = 9 };

// Builtin operator codes of the format.
enum BuiltinOp : int {
  ADD = 0,
  AVERAGE_POOL_2D = 1,
  CONCATENATION = 2,
  CONV_2D = 3,
  DEPTHWISE_CONV_2D = 4,
  DEPTH_TO_SPACE = 5,
  DEQUANTIZE = 6,
  FULLY_CONNECTED = 9,
  LOGISTIC = 14,
  MAX_POOL_2D = 17,
  MUL = 18,
  RELU = 19,
  RELU6 = 21,
  RESHAPE = 22,
  RESIZE_BILINEAR = 23,
  CUSTOM = 32,
  PAD = 34,
  MEAN = 40,
  STRIDED_SLICE = 45,
  PRELU = 54,
  DENSIFY = 124,
};

enum Activation : int { ACT_NONE = 0, ACT_RELU = 1, ACT_RELU_N1_TO_1 = 2, ACT_RELU6 = 3, ACT_TANH = 4 };
enum Padding : int { PAD_SAME = 0, PAD_VALID = 1 };

// Sparse storage of a constant (the format's sparsity parameters).
struct Sparsity {
  struct Dim {
    bool sparse = false;  // CSR when true, dense otherwise
    int dense_size = 0;
    std::vector<int> segments;
    std::vector<int> indices;
  };
  std::vector<int> traversal_order;
  std::vector<int> block_map;
  std::vector<Dim> dims;
};

struct Tensor {
  std::string name;
  std::vector<int> shape;
  int type = FLOAT32;
  // Constant data inside the file, or null for a computed tensor.
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::optional<Sparsity> sparsity;
};

struct Operator {
  int code = 0;             // BuiltinOp
  std::string custom_code;  // for CUSTOM
  std::vector<int> inputs;  // tensor indices; -1 for an omitted optional input
  std::vector<int> outputs;
  // Options, filled for the operators that have them.
  int padding = PAD_SAME;
  int stride_w = 1, stride_h = 1;
  int dilation_w = 1, dilation_h = 1;
  int depth_multiplier = 1;
  int activation = ACT_NONE;
  int filter_w = 0, filter_h = 0;
  int axis = 0;
  bool keep_dims = false;
  bool align_corners = false;
  bool half_pixel_centers = false;
  int block_size = 0;
  int begin_mask = 0, end_mask = 0, ellipsis_mask = 0, new_axis_mask = 0, shrink_axis_mask = 0;
  std::vector<int> new_shape;
  std::vector<uint8_t> custom_options;  // FlexBuffers
};

}  // namespace tflite

// A parsed model. It owns the file's bytes; tensors point into them.
struct TfliteModel {
  std::string name;  // file name, for messages
  std::vector<uint8_t> bytes;
  std::vector<tflite::Tensor> tensors;
  std::vector<tflite::Operator> operators;
  std::vector<int> inputs;
  std::vector<int> outputs;

  // Operator name for messages ("CONV_2D", or the custom code).
  std::string operator_name(const tflite::Operator& op) const;
  // Float32 value of a constant tensor: float32, float16 and int32 data, sparse
  // data densified. Empty optional when the tensor has no data of its own.
  std::optional<std::vector<float>> constant(int tensor) const;
};

// Parses `bytes` (moved into the model). Throws ValueError naming `name`.
TfliteModel parse_tflite(std::vector<uint8_t> bytes, const std::string& name);
// Reads and parses a file. Throws FileNotFoundError/OSError/ValueError.
TfliteModel read_tflite(const std::filesystem::path& path);

// Number of elements of a shape (1 for a scalar).
size_t element_count(const std::vector<int>& shape);

}  // namespace corvane::vision
