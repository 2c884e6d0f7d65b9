#include "lib/vision/tflite_net.h"

#include <flatbuffers/flexbuffers.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "lib/common/errors.h"
#include "lib/vision/custom_layers.h"
#include "lib/vision/kernels.h"

namespace corvane::vision {
namespace {

using cv::dnn::DictValue;
using cv::dnn::LayerParams;
namespace tfl = tflite;

// Where a tensor of the model lives in the network.
struct Ref {
  int layer = -1;
  int output = 0;
};

DictValue int_list(const std::vector<int>& v) { return DictValue::arrayInt(v.data(), static_cast<int>(v.size())); }

class Builder {
 public:
  Builder(const TfliteModel& model, cv::dnn::Net& net, std::vector<int> outputs)
      : m_(model), net_(net), outputs_(std::move(outputs)) {}

  void build() {
    if (m_.inputs.size() != 1) fail_model("has " + std::to_string(m_.inputs.size()) + " inputs, expected 1");
    const tfl::Tensor& in = m_.tensors[m_.inputs[0]];
    if (in.shape.size() != 4 || in.shape[0] != 1) fail_model("input '" + in.name + "' is not 1 x H x W x C");
    net_.setInputsNames({"input"});
    refs_[m_.inputs[0]] = Ref{0, 0};
    // Only the operators that the wanted outputs depend on.
    std::set<int> needed(outputs_.begin(), outputs_.end());
    std::vector<bool> used(m_.operators.size(), false);
    for (size_t i = m_.operators.size(); i-- > 0;) {
      const tfl::Operator& op = m_.operators[i];
      for (int t : op.outputs) used[i] = used[i] || needed.count(t);
      if (used[i]) needed.insert(op.inputs.begin(), op.inputs.end());
    }
    for (size_t i = 0; i < m_.operators.size(); ++i) {
      if (!used[i]) continue;
      for (int t : m_.operators[i].inputs) readers_[t].push_back(static_cast<int>(i));
    }
    for (size_t i = 0; i < m_.operators.size(); ++i) {
      if (!used[i]) continue;
      const tfl::Operator& op = m_.operators[i];
      if (fused_.count(&op)) {
        refs_[op.outputs.at(0)] = refs_.at(op.inputs.at(0));  // the layer making its input did it
      } else {
        add_operator(op);
      }
    }
    for (int out : outputs_) {
      if (!refs_.count(out)) fail_model("output '" + m_.tensors[out].name + "' is not computed");
    }
  }

  Ref ref(int tensor) const { return refs_.at(tensor); }

 private:
  [[noreturn]] void fail_model(const std::string& why) const { throw ValueError("model " + m_.name + " " + why); }
  [[noreturn]] void fail(const tfl::Operator& op, const std::string& why) const {
    const std::string out = op.outputs.empty() ? std::string("?") : m_.tensors[op.outputs[0]].name;
    throw ValueError("model " + m_.name + ": operator " + m_.operator_name(op) + " (output '" + out + "'): " + why);
  }

  const tfl::Tensor& tensor(int i) const { return m_.tensors[i]; }
  const std::vector<int>& shape(int i) const { return m_.tensors[i].shape; }
  static bool is4d(const std::vector<int>& s) { return s.size() == 4; }

  // Constant value of a tensor (own data or folded earlier), or null.
  const std::vector<float>* constant(int i) {
    if (auto it = folded_.find(i); it != folded_.end()) return &it->second;
    if (auto c = m_.constant(i)) return &(folded_[i] = std::move(*c));
    return nullptr;
  }
  const std::vector<float>& need_constant(const tfl::Operator& op, int input) {
    if (input >= static_cast<int>(op.inputs.size()) || op.inputs[input] < 0) fail(op, "missing input " + std::to_string(input));
    const std::vector<float>* c = constant(op.inputs[input]);
    if (!c) fail(op, "input '" + tensor(op.inputs[input]).name + "' must be constant");
    return *c;
  }
  Ref input(const tfl::Operator& op, int k) {
    if (k >= static_cast<int>(op.inputs.size()) || op.inputs[k] < 0) fail(op, "missing input " + std::to_string(k));
    auto it = refs_.find(op.inputs[k]);
    if (it == refs_.end()) fail(op, "input '" + tensor(op.inputs[k]).name + "' is not computed before it is used");
    return it->second;
  }

  Ref add(const std::string& type, LayerParams& p, const std::vector<Ref>& inputs) {
    const std::string name = "l" + std::to_string(counter_++) + "_" + type;
    p.name = name;
    p.type = type;
    const int id = net_.addLayer(name, type, p);
    for (size_t k = 0; k < inputs.size(); ++k) net_.connect(inputs[k].layer, inputs[k].output, id, static_cast<int>(k));
    return Ref{id, 0};
  }
  Ref add1(const std::string& type, LayerParams p, Ref in) { return add(type, p, {in}); }

  Ref activation(const tfl::Operator& op, Ref r) {
    LayerParams p;
    switch (op.activation) {
      case tfl::ACT_NONE: return r;
      case tfl::ACT_RELU: return add1("ReLU", p, r);
      case tfl::ACT_RELU6:
        p.set("min_value", 0.f);
        p.set("max_value", 6.f);
        return add1("ReLU6", p, r);
      default: fail(op, "unsupported fused activation " + std::to_string(op.activation));
    }
  }

  Ref permute(Ref r, const std::vector<int>& order) {
    LayerParams p;
    p.set("order", int_list(order));
    return add1("Permute", p, r);
  }
  Ref reshape(Ref r, const std::vector<int>& dims) {
    LayerParams p;
    p.set("dim", int_list(dims));
    return add1("Reshape", p, r);
  }

  void set_output(const tfl::Operator& op, Ref r) { refs_[op.outputs.at(0)] = r; }

  // The format's SAME rule: the extra padding pixel goes after.
  static int pad_before(int in, int out, int stride, int kernel, int padding) {
    if (padding != tfl::PAD_SAME) return 0;
    return std::max((out - 1) * stride + kernel - in, 0) / 2;
  }

  // The fused activation of `op` for the layers that apply it in their own kernel.
  kernels::Act fused_kernel_activation(const tfl::Operator& op) const {
    switch (op.activation) {
      case tfl::ACT_NONE: return kernels::Act::NONE;
      case tfl::ACT_RELU: return kernels::Act::RELU;
      case tfl::ACT_RELU6: return kernels::Act::RELU6;
      default: fail(op, "unsupported fused activation " + std::to_string(op.activation));
    }
  }

  // A PRELU that is the only reader of `tensor`, fused into the layer making it.
  const tfl::Operator* sole_prelu_reader(int tensor) const {
    auto it = readers_.find(tensor);
    if (it == readers_.end() || it->second.size() != 1 || is_model_output(tensor)) return nullptr;
    const tfl::Operator& op = m_.operators[it->second[0]];
    if (op.code != tfl::PRELU || op.inputs.size() < 2 || op.inputs[0] != tensor) return nullptr;
    return &op;
  }
  bool is_model_output(int tensor) const {
    return std::find(outputs_.begin(), outputs_.end(), tensor) != outputs_.end();
  }

  // Takes the sole PRELU reader of `op`'s output into the layer making it, when
  // `op` has no activation of its own and the PRELU has one constant slope per
  // channel: `act` becomes PRELU and the slopes are returned (empty otherwise).
  cv::Mat fuse_prelu(const tfl::Operator& op, int channels, kernels::Act& act) {
    if (act != kernels::Act::NONE) return {};
    const tfl::Operator* prelu = sole_prelu_reader(op.outputs[0]);
    if (!prelu) return {};
    const std::vector<float>* a = constant(prelu->inputs[1]);
    if (!a || static_cast<int>(a->size()) != channels) return {};
    act = kernels::Act::PRELU;
    fused_.insert(prelu);
    return cv::Mat(1, channels, CV_32F, const_cast<float*>(a->data())).clone();
  }

  void conv(const tfl::Operator& op, bool depthwise) {
    const auto& in_s = shape(op.inputs.at(0));
    const auto& w_s = shape(op.inputs.at(1));
    const auto& out_s = shape(op.outputs[0]);
    if (!is4d(in_s) || !is4d(w_s) || !is4d(out_s)) fail(op, "expects 4-D input, weights and output");
    if (op.dilation_w != 1 || op.dilation_h != 1) fail(op, "dilation is not supported");
    if (op.stride_w < 1 || op.stride_h < 1) fail(op, "bad stride");
    const std::vector<float>& w = need_constant(op, 1);
    const int kh = w_s[1], kw = w_s[2], in_c = in_s[3], out_c = out_s[3];
    // A spatial padding before this layer is done by the layer itself.
    int extra_top = 0, extra_left = 0;
    if (auto it = folded_pads_.find(op.inputs[0]); it != folded_pads_.end()) {
      extra_top = it->second.top;
      extra_left = it->second.left;
    }
    LayerParams p;
    cv::Mat packed, transposed;
    if (depthwise) {
      if (w_s[0] != 1 || w_s[3] != out_c || out_c != in_c) fail(op, "only a depth multiplier of 1 is supported");
      packed = cv::Mat(1, static_cast<int>(w.size()), CV_32F, const_cast<float*>(w.data())).clone();  // KH x KW x C
    } else {
      if (w_s[0] != out_c || w_s[3] != in_c) fail(op, "weights do not match the input and output channels");
      const int k = kh * kw * in_c;
      // The file holds N x K; the kernels read column panels, and N x K when N is small.
      std::vector<float> panels = kernels::pack_weights(w.data(), out_c, k);
      packed = cv::Mat(1, static_cast<int>(panels.size()), CV_32F, panels.data()).clone();
      if (out_c < 8) transposed = cv::Mat(out_c, k, CV_32F, const_cast<float*>(w.data())).clone();
    }
    p.set("kernel_h", kh);
    p.set("kernel_w", kw);
    p.set("stride_h", op.stride_h);
    p.set("stride_w", op.stride_w);
    p.set("pad_top", pad_before(in_s[1], out_s[1], op.stride_h, kh, op.padding) + extra_top);
    p.set("pad_left", pad_before(in_s[2], out_s[2], op.stride_w, kw, op.padding) + extra_left);
    p.set("depthwise", depthwise);
    p.set("out_shape", int_list(out_s));
    cv::Mat bias;
    if (op.inputs.size() > 2 && op.inputs[2] >= 0) {
      const std::vector<float>& b = need_constant(op, 2);
      if (static_cast<int>(b.size()) != out_c) fail(op, "bias size does not match the output channels");
      bias = cv::Mat(1, out_c, CV_32F, const_cast<float*>(b.data())).clone();
    }
    kernels::Act act = fused_kernel_activation(op);
    cv::Mat alpha = fuse_prelu(op, out_c, act);
    p.set("act", static_cast<int>(act));
    p.blobs = {packed, transposed, bias, alpha};
    set_output(op, add1(CONV_LAYER, p, input(op, 0)));
  }

  void pool(const tfl::Operator& op) {
    if (op.code != tfl::MAX_POOL_2D) fail(op, "unsupported operator");
    const auto& in_s = shape(op.inputs.at(0));
    const auto& out_s = shape(op.outputs[0]);
    if (!is4d(in_s) || !is4d(out_s) || op.filter_h < 1 || op.filter_w < 1) fail(op, "bad pooling shape");
    LayerParams p;
    p.set("kernel_h", op.filter_h);
    p.set("kernel_w", op.filter_w);
    p.set("stride_h", op.stride_h);
    p.set("stride_w", op.stride_w);
    p.set("pad_top", pad_before(in_s[1], out_s[1], op.stride_h, op.filter_h, op.padding));
    p.set("pad_left", pad_before(in_s[2], out_s[2], op.stride_w, op.filter_w, op.padding));
    p.set("out_shape", int_list(out_s));
    set_output(op, activation(op, add1(MAX_POOL_LAYER, p, input(op, 0))));
  }

  // ADD or MUL: two computed tensors of one shape, or one tensor and a constant.
  void binary(const tfl::Operator& op) {
    const bool is_add = op.code == tfl::ADD;
    const std::vector<float>* c0 = constant(op.inputs.at(0));
    const std::vector<float>* c1 = constant(op.inputs.at(1));
    if (c0 && c1) fail(op, "both inputs are constant");
    if (!c0 && !c1) {
      if (is_add) return add_tensors(op);
      if (shape(op.inputs[0]) != shape(op.inputs[1])) fail(op, "broadcasting between computed tensors is not supported");
      LayerParams p;
      p.set("operation", "prod");
      set_output(op, activation(op, add("Eltwise", p, {input(op, 0), input(op, 1)})));
      return;
    }
    const int var = c0 ? 1 : 0;
    const std::vector<float>& c = c0 ? *c0 : *c1;
    const auto& s = shape(op.inputs[var]);
    Ref x = input(op, var);
    LayerParams p;
    if (c.size() == 1) {
      p.set("power", 1.f);
      p.set(is_add ? "shift" : "scale", c[0]);
      set_output(op, activation(op, add1("Power", p, x)));
    } else if (!is_add && c.size() == element_count(s)) {
      p.blobs.push_back(cv::Mat(1, static_cast<int>(c.size()), CV_32F, const_cast<float*>(c.data())).clone());
      set_output(op, activation(op, add1(MUL_CONST_LAYER, p, x)));
    } else {
      fail(op, "constant of " + std::to_string(c.size()) + " elements cannot be broadcast here");
    }
  }

  void add_tensors(const tfl::Operator& op) {
    const auto& out_s = shape(op.outputs[0]);
    std::vector<int> sa = shape(op.inputs[0]), sb = shape(op.inputs[1]);
    for (int k = 0; k < 2; ++k) {
      if (auto it = folded_pads_.find(op.inputs[k]); it != folded_pads_.end()) (k ? sb : sa) = it->second.source_shape;
    }
    auto same_but_channels = [&](const std::vector<int>& s) {
      return s.size() == out_s.size() && std::equal(s.begin(), s.end() - 1, out_s.begin()) && s.back() <= out_s.back();
    };
    if (shape(op.inputs[0]) != shape(op.inputs[1]) || !same_but_channels(sa) || !same_but_channels(sb)) {
      fail(op, "broadcasting between computed tensors is not supported");
    }
    kernels::Act act = fused_kernel_activation(op);
    LayerParams p;
    p.set("out_shape", int_list(out_s));
    if (cv::Mat alpha = fuse_prelu(op, out_s.back(), act); !alpha.empty()) p.blobs.push_back(alpha);
    p.set("act", static_cast<int>(act));
    set_output(op, add(ADD_LAYER, p, {input(op, 0), input(op, 1)}));
  }

  void prelu(const tfl::Operator& op) {
    const auto& s = shape(op.inputs.at(0));
    const std::vector<float>& a = need_constant(op, 1);
    if (s.empty() || static_cast<int>(a.size()) != s.back()) fail(op, "alpha must hold one value per channel");
    LayerParams p;
    p.set("out_shape", int_list(shape(op.outputs[0])));
    p.blobs.push_back(cv::Mat(1, static_cast<int>(a.size()), CV_32F, const_cast<float*>(a.data())).clone());
    set_output(op, add1(PRELU_LAYER, p, input(op, 0)));
  }

  void pad(const tfl::Operator& op) {
    const auto& s = shape(op.inputs.at(0));
    const std::vector<float>& pads = need_constant(op, 1);
    if (pads.size() != s.size() * 2) fail(op, "paddings do not match the rank");
    for (float v : pads) {
      if (!(v >= 0 && v <= 1e6f)) fail(op, "bad padding");
    }
    if (foldable_pad(op, pads)) {
      folded_pads_[op.outputs[0]] = FoldedPad{static_cast<int>(pads[2]), static_cast<int>(pads[4]), s};
      return set_output(op, input(op, 0));
    }
    LayerParams p;
    std::vector<int> amounts;
    for (float v : pads) amounts.push_back(static_cast<int>(v));
    p.set("paddings", int_list(amounts));
    p.set("value", 0.f);
    set_output(op, add1("Padding", p, input(op, 0)));
  }

  // A padding whose every reader can do it: convolutions with VALID padding
  // for a spatial padding, sums for a channel padding at the end.
  bool foldable_pad(const tfl::Operator& op, const std::vector<float>& pads) {
    const int out = op.outputs.at(0);
    auto it = readers_.find(out);
    if (pads.size() != 8 || is_model_output(out) || it == readers_.end() || it->second.empty()) return false;
    const bool spatial = pads[0] == 0 && pads[1] == 0 && pads[6] == 0 && pads[7] == 0;
    const bool channels_after = pads[0] == 0 && pads[1] == 0 && pads[2] == 0 && pads[3] == 0 && pads[4] == 0 &&
                                pads[5] == 0 && pads[6] == 0;
    for (int reader : it->second) {
      const tfl::Operator& r = m_.operators[reader];
      const bool conv = (r.code == tfl::CONV_2D || r.code == tfl::DEPTHWISE_CONV_2D) && r.padding == tfl::PAD_VALID &&
                        r.inputs.at(0) == out;
      const bool sum = r.code == tfl::ADD && constant(r.inputs.at(0)) == nullptr && constant(r.inputs.at(1)) == nullptr;
      if (!((spatial && conv) || (channels_after && sum))) return false;
    }
    return true;
  }

  void reshape_op(const tfl::Operator& op) {
    const auto& out_s = shape(op.outputs[0]);
    if (element_count(shape(op.inputs.at(0))) != element_count(out_s)) fail(op, "element counts differ");
    set_output(op, reshape(input(op, 0), out_s));
  }

  void concat(const tfl::Operator& op) {
    const auto& s = shape(op.outputs[0]);
    const int axis = op.axis < 0 ? op.axis + static_cast<int>(s.size()) : op.axis;
    if (axis < 0 || axis >= static_cast<int>(s.size())) fail(op, "bad axis");
    std::vector<Ref> ins;
    for (size_t k = 0; k < op.inputs.size(); ++k) ins.push_back(input(op, static_cast<int>(k)));
    LayerParams p;
    p.set("axis", axis);
    set_output(op, activation(op, add("Concat", p, ins)));
  }

  void resize(const tfl::Operator& op) {
    const auto& out_s = shape(op.outputs[0]);
    if (!is4d(out_s) || !is4d(shape(op.inputs.at(0)))) fail(op, "expects a 4-D tensor");
    LayerParams p;
    p.set("out_shape", int_list(out_s));
    p.set("align_corners", op.align_corners);
    p.set("half_pixel_centers", op.half_pixel_centers);
    set_output(op, add1(RESIZE_LAYER, p, input(op, 0)));
  }

  void fully_connected(const tfl::Operator& op) {
    const auto& in_s = shape(op.inputs.at(0));
    const auto& w_s = shape(op.inputs.at(1));
    if (w_s.size() != 2) fail(op, "weights must be 2-D");
    const std::vector<float>& w = need_constant(op, 1);
    const int out_n = w_s[0], in_n = w_s[1];
    if (element_count(in_s) != static_cast<size_t>(in_n)) fail(op, "batched input is not supported");
    LayerParams p;
    p.set("num_output", out_n);
    p.set("axis", 1);
    p.blobs.push_back(cv::Mat(out_n, in_n, CV_32F, const_cast<float*>(w.data())).clone());
    const bool has_bias = op.inputs.size() > 2 && op.inputs[2] >= 0;
    p.set("bias_term", has_bias);
    if (has_bias) {
      const std::vector<float>& b = need_constant(op, 2);
      if (static_cast<int>(b.size()) != out_n) fail(op, "bias size does not match the outputs");
      p.blobs.push_back(cv::Mat(1, out_n, CV_32F, const_cast<float*>(b.data())).clone());
    }
    Ref x = reshape(input(op, 0), {1, in_n});
    set_output(op, activation(op, add1("InnerProduct", p, x)));
  }

  void mean(const tfl::Operator& op) {
    const auto& s = shape(op.inputs.at(0));
    const std::vector<float>& axes = need_constant(op, 1);
    if (!is4d(s) || axes.size() != 2 || std::min(axes[0], axes[1]) != 1 || std::max(axes[0], axes[1]) != 2) {
      fail(op, "only the mean over height and width is supported");
    }
    LayerParams p;
    p.set("out_shape", int_list(shape(op.outputs[0])));
    set_output(op, add1(MEAN_LAYER, p, input(op, 0)));
  }

  void depth_to_space(const tfl::Operator& op) {
    const auto& s = shape(op.inputs.at(0));
    const int b = op.block_size;
    if (!is4d(s) || b < 1 || s[3] % (b * b) != 0) fail(op, "bad block size or shape");
    LayerParams p;
    p.set("block_size", b);
    p.set("out_shape", int_list({1, s[1] * b, s[2] * b, s[3] / (b * b)}));
    set_output(op, add1(DEPTH_TO_SPACE_LAYER, p, input(op, 0)));
  }

  void strided_slice(const tfl::Operator& op) {
    const auto& s = shape(op.inputs.at(0));
    const std::vector<float>& begin = need_constant(op, 1);
    const std::vector<float>& end = need_constant(op, 2);
    const std::vector<float>& strides = need_constant(op, 3);
    bool identity = op.ellipsis_mask == 0 && op.new_axis_mask == 0 && op.shrink_axis_mask == 0 &&
                    begin.size() == s.size() && end.size() == s.size() && strides.size() == s.size();
    for (size_t i = 0; identity && i < s.size(); ++i) {
      const bool from_start = (op.begin_mask >> i & 1) || begin[i] == 0;
      const bool to_end = (op.end_mask >> i & 1) || end[i] >= s[i];
      identity = from_start && to_end && strides[i] == 1;
    }
    if (!identity) fail(op, "only a slice that keeps the whole tensor is supported");
    set_output(op, input(op, 0));
  }

  void custom(const tfl::Operator& op) {
    flexbuffers::Map opts = flexbuffers::Map::EmptyMap();
    if (!op.custom_options.empty()) {
      if (!flexbuffers::VerifyBuffer(op.custom_options.data(), op.custom_options.size())) fail(op, "malformed options");
      opts = flexbuffers::GetRoot(op.custom_options).AsMap();
    }
    auto need = [&](const char* key) {
      flexbuffers::Reference r = opts[key];
      if (r.IsNull()) fail(op, std::string("option '") + key + "' is missing");
      return r;
    };
    LayerParams p;
    if (op.custom_code == "Landmarks2TransformMatrix") {
      flexbuffers::TypedVector idx = need("subset_idxs").AsTypedVector();
      std::vector<int> subset;
      for (size_t i = 0; i < idx.size(); ++i) subset.push_back(idx[i].AsInt32());
      if (subset.empty()) fail(op, "empty landmark subset");
      p.set("subset_idxs", int_list(subset));
      p.set("left_rotation_idx", need("left_rotation_idx").AsInt32());
      p.set("right_rotation_idx", need("right_rotation_idx").AsInt32());
      p.set("target_rotation_radians", need("target_rotation_radians").AsFloat());
      p.set("output_width", need("output_width").AsInt32());
      p.set("output_height", need("output_height").AsInt32());
      p.set("scale_x", need("scale_x").AsFloat());
      p.set("scale_y", need("scale_y").AsFloat());
      const auto& s = shape(op.inputs[0]);
      if (s.empty() || s.back() != 3) fail(op, "expects landmarks with 3 components");
      set_output(op, add1(LANDMARKS_TO_MATRIX_LAYER, p, input(op, 0)));
    } else if (op.custom_code == "TransformTensorBilinear") {
      p.set("output_width", need("output_width").AsInt32());
      p.set("output_height", need("output_height").AsInt32());
      if (!is4d(shape(op.inputs[0]))) fail(op, "expects a 4-D feature map");
      set_output(op, add(TRANSFORM_TENSOR_LAYER, p, {input(op, 0), input(op, 1)}));
    } else if (op.custom_code == "TransformLandmarks") {
      const auto& s = shape(op.inputs[0]);
      if (s.size() != 3 || s[2] < 2) fail(op, "expects 1 x N x 2 landmarks");
      set_output(op, add(TRANSFORM_LANDMARKS_LAYER, p, {input(op, 0), input(op, 1)}));
    } else {
      fail(op, "unsupported custom operator");
    }
  }

  void add_operator(const tfl::Operator& op) {
    if (op.outputs.size() != 1) fail(op, "expects one output");
    for (int i : op.outputs) {
      if (i < 0) fail(op, "missing output");
    }
    const tfl::Tensor& out = tensor(op.outputs[0]);
    if (out.type != tfl::FLOAT32 && op.code != tfl::DEQUANTIZE && op.code != tfl::DENSIFY) {
      fail(op, "output '" + out.name + "' is not float32");
    }
    switch (op.code) {
      case tfl::DEQUANTIZE:
      case tfl::DENSIFY: {
        // Constant folding: weights stored as float16 or sparse become float32.
        const std::vector<float>* c = constant(op.inputs.at(0));
        if (!c) fail(op, "only constant inputs are supported");
        if (c->size() != element_count(out.shape)) fail(op, "folded size does not match '" + out.name + "'");
        folded_[op.outputs[0]] = *c;
        return;
      }
      case tfl::CONV_2D: return conv(op, false);
      case tfl::DEPTHWISE_CONV_2D: return conv(op, true);
      case tfl::MAX_POOL_2D:
      case tfl::AVERAGE_POOL_2D: return pool(op);
      case tfl::ADD:
      case tfl::MUL: return binary(op);
      case tfl::PRELU: return prelu(op);
      case tfl::RELU: {
        LayerParams p;
        return set_output(op, add1("ReLU", p, input(op, 0)));
      }
      case tfl::RELU6: {
        tfl::Operator a = op;
        a.activation = tfl::ACT_RELU6;
        return set_output(op, activation(a, input(op, 0)));
      }
      case tfl::LOGISTIC: {
        LayerParams p;
        return set_output(op, add1("Sigmoid", p, input(op, 0)));
      }
      case tfl::PAD: return pad(op);
      case tfl::RESHAPE: return reshape_op(op);
      case tfl::CONCATENATION: return concat(op);
      case tfl::RESIZE_BILINEAR: return resize(op);
      case tfl::FULLY_CONNECTED: return fully_connected(op);
      case tfl::MEAN: return mean(op);
      case tfl::DEPTH_TO_SPACE: return depth_to_space(op);
      case tfl::STRIDED_SLICE: return strided_slice(op);
      case tfl::CUSTOM: return custom(op);
      default: fail(op, "unsupported operator");
    }
  }

  const TfliteModel& m_;
  cv::dnn::Net& net_;
  std::vector<int> outputs_;  // tensors the network hands out
  std::map<int, Ref> refs_;
  std::map<int, std::vector<float>> folded_;
  std::map<int, std::vector<int>> readers_;  // tensor -> operators reading it
  std::set<const tfl::Operator*> fused_;     // operators done by an earlier layer
  struct FoldedPad {
    int top, left;
    std::vector<int> source_shape;
  };
  std::map<int, FoldedPad> folded_pads_;  // padded tensor -> padding its readers do
  int counter_ = 0;
};

}  // namespace

TfliteNet::TfliteNet(const TfliteModel& model, const std::vector<std::string>& outputs) : model_name_(model.name) {
  register_custom_layers();
  std::vector<int> wanted;
  for (int out : model.outputs) {
    if (outputs.empty() || std::find(outputs.begin(), outputs.end(), model.tensors[out].name) != outputs.end()) {
      wanted.push_back(out);
    }
  }
  for (const std::string& name : outputs) {
    bool found = false;
    for (int out : wanted) found = found || model.tensors[out].name == name;
    if (!found) throw KeyError(name, "model " + model.name + " has no output '" + name + "'");
  }
  Builder builder(model, net_, wanted);
  try {
    builder.build();
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {  // OpenCV's own checks, or an index the file got wrong
    throw ValueError("model " + model.name + " could not be built: " + e.what());
  }
  input_shape_ = model.tensors[model.inputs[0]].shape;
  for (int out : wanted) {
    const Ref r = builder.ref(out);
    output_names_.push_back(model.tensors[out].name);
    output_shapes_.push_back(model.tensors[out].shape);
    output_layer_ids_.push_back(r.layer);
    output_layers_.push_back(net_.getLayer(r.layer)->name);
  }
  net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

void TfliteNet::set_threads(int threads) {
  if (threads < 1) throw ValueError("a network needs at least one thread");
  workers_ = threads > 1 ? std::make_unique<WorkerGroup>(threads) : nullptr;
}

int TfliteNet::output_index(const std::string& name) const {
  for (size_t i = 0; i < output_names_.size(); ++i) {
    if (output_names_[i] == name) return static_cast<int>(i);
  }
  throw KeyError(name, "model " + model_name_ + " has no output '" + name + "'");
}

std::vector<std::vector<float>> TfliteNet::forward(const cv::Mat& input) {
  if (input.rows != input_height() || input.cols != input_width() || input.type() != CV_32FC(input_channels())) {
    throw ValueError("model " + model_name_ + " expects a " + std::to_string(input_width()) + "x" +
                     std::to_string(input_height()) + " float input");
  }
  cv::Mat continuous = input.isContinuous() ? input : input.clone();
  const int dims[4] = {1, input.rows, input.cols, input_channels()};
  net_.setInput(cv::Mat(4, dims, CV_32F, continuous.data));
  std::vector<std::vector<cv::Mat>> blobs;
  std::vector<cv::String> names(output_layers_.begin(), output_layers_.end());
  {
    WorkerGroup::Scope scope(workers_.get());
    net_.forward(blobs, names);
  }
  std::vector<std::vector<float>> outputs;
  for (size_t i = 0; i < output_shapes_.size(); ++i) {
    const cv::Mat& blob = blobs.at(i).at(0);
    const std::vector<int>& s = output_shapes_[i];
    std::vector<float> v(element_count(s));
    if (blob.total() != v.size()) throw RuntimeError("model " + model_name_ + ": output size mismatch");
    const float* src = blob.ptr<float>();
    std::copy(src, src + v.size(), v.begin());
    outputs.push_back(std::move(v));
  }
  return outputs;
}

}  // namespace corvane::vision
