// Custom OpenCV DNN layers for what OpenCV 4.6 lacks: the attention face
// model's three operators (crop of a feature map around a landmark subset and
// the way back), and an elementwise product with a same-shaped constant.
#include "lib/vision/custom_layers.h"

#include <opencv2/dnn/layer.details.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace corvane::vision {
namespace {

using cv::Mat;
using cv::dnn::LayerParams;
using cv::dnn::MatShape;

std::vector<int> int_array(const LayerParams& p, const std::string& key) {
  std::vector<int> out;
  if (!p.has(key)) return out;
  const cv::dnn::DictValue& v = p.get(key);
  for (int i = 0; i < v.size(); ++i) out.push_back(v.get<int>(i));
  return out;
}

// Landmarks (1 x N x 3, in feature-map pixels) to a 4x4 matrix that maps a
// point of the output crop (output_width x output_height) to the feature map:
// the crop is the bounding box of the subset in a frame rotated so that the
// line from the left to the right rotation landmark lies at the target angle,
// scaled by scale_x/scale_y.
class Landmarks2TransformMatrixLayer : public cv::dnn::Layer {
 public:
  explicit Landmarks2TransformMatrixLayer(const LayerParams& p) {
    setParamsFrom(p);
    subset_ = int_array(p, "subset_idxs");
    left_ = p.get<int>("left_rotation_idx");
    right_ = p.get<int>("right_rotation_idx");
    target_ = p.get<float>("target_rotation_radians", 0.f);
    out_w_ = p.get<int>("output_width");
    out_h_ = p.get<int>("output_height");
    scale_x_ = p.get<float>("scale_x", 1.f);
    scale_y_ = p.get<float>("scale_y", 1.f);
  }
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& p) { return cv::makePtr<Landmarks2TransformMatrixLayer>(p); }

  bool getMemoryShapes(const std::vector<MatShape>& inputs, int, std::vector<MatShape>& outputs,
                       std::vector<MatShape>&) const override {
    outputs.assign(1, MatShape{1, 4, 4});
    return false;
  }

  void forward(cv::InputArrayOfArrays in, cv::OutputArrayOfArrays out, cv::OutputArrayOfArrays) override {
    std::vector<Mat> inputs = layer_mats(in), outputs = layer_mats(out);
    const float* lm = inputs[0].ptr<float>();
    const int n = static_cast<int>(inputs[0].total() / 3);
    auto at = [&](int i) {
      i = std::clamp(i, 0, n - 1);
      return cv::Point2f(lm[3 * i], lm[3 * i + 1]);
    };
    const cv::Point2f l = at(left_), r = at(right_);
    const float rotation = target_ - std::atan2(r.y - l.y, r.x - l.x);
    const float c = std::cos(rotation), s = std::sin(rotation);
    float min_x = 1e30f, min_y = 1e30f, max_x = -1e30f, max_y = -1e30f;
    for (int idx : subset_) {
      const cv::Point2f p = at(idx);
      const float x = p.x * c - p.y * s, y = p.x * s + p.y * c;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
    const float rcx = (min_x + max_x) / 2, rcy = (min_y + max_y) / 2;
    // Centre back in the feature map's frame (rotate by -rotation).
    const float cx = rcx * c + rcy * s, cy = -rcx * s + rcy * c;
    const float w = (max_x - min_x) * scale_x_, h = (max_y - min_y) * scale_y_;
    const float sx = w / out_w_, sy = h / out_h_;
    float* m = outputs[0].ptr<float>();
    std::fill(m, m + 16, 0.f);
    // input = centre + R(-rotation) * ((u, v) * scale - size / 2)
    m[0] = c * sx;
    m[1] = s * sy;
    m[3] = cx - c * w / 2 - s * h / 2;
    m[4] = -s * sx;
    m[5] = c * sy;
    m[7] = cy + s * w / 2 - c * h / 2;
    m[10] = 1.f;
    m[15] = 1.f;
  }

 private:
  std::vector<int> subset_;
  int left_ = 0, right_ = 0;
  float target_ = 0.f;
  int out_w_ = 1, out_h_ = 1;
  float scale_x_ = 1.f, scale_y_ = 1.f;
};

// Samples an NHWC feature map at the matrix-mapped centres of the output
// pixels, bilinearly, with zeros outside the map.
class TransformTensorBilinearLayer : public cv::dnn::Layer {
 public:
  explicit TransformTensorBilinearLayer(const LayerParams& p) {
    setParamsFrom(p);
    out_w_ = p.get<int>("output_width");
    out_h_ = p.get<int>("output_height");
  }
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& p) { return cv::makePtr<TransformTensorBilinearLayer>(p); }

  bool getMemoryShapes(const std::vector<MatShape>& inputs, int, std::vector<MatShape>& outputs,
                       std::vector<MatShape>&) const override {
    outputs.assign(1, MatShape{inputs[0][0], out_h_, out_w_, inputs[0][3]});
    return false;
  }

  void forward(cv::InputArrayOfArrays in, cv::OutputArrayOfArrays out, cv::OutputArrayOfArrays) override {
    std::vector<Mat> inputs = layer_mats(in), outputs = layer_mats(out);
    const Mat& src = inputs[0];
    const float* m = inputs[1].ptr<float>();
    const int h = src.size[1], w = src.size[2], channels = src.size[3];
    const float* s = src.ptr<float>();
    float* d = outputs[0].ptr<float>();
    for (int v = 0; v < out_h_; ++v) {
      for (int u = 0; u < out_w_; ++u) {
        const float fu = u + 0.5f, fv = v + 0.5f;
        const float x = m[0] * fu + m[1] * fv + m[3] - 0.5f;
        const float y = m[4] * fu + m[5] * fv + m[7] - 0.5f;
        float* o = d + (static_cast<size_t>(v) * out_w_ + u) * channels;
        std::fill(o, o + channels, 0.f);
        // A crop far outside the map (or of damaged landmarks) samples nothing.
        if (!(std::abs(x) < 1e6f && std::abs(y) < 1e6f)) continue;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float ax = x - x0, ay = y - y0;
        const float wts[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
        const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
        for (int k = 0; k < 4; ++k) {
          if (xs[k] < 0 || ys[k] < 0 || xs[k] >= w || ys[k] >= h || wts[k] == 0.f) continue;
          const float* p = s + (static_cast<size_t>(ys[k]) * w + xs[k]) * channels;
          for (int ch = 0; ch < channels; ++ch) o[ch] += wts[k] * p[ch];
        }
      }
    }
  }

 private:
  int out_w_ = 1, out_h_ = 1;
};

// A layer whose output has its first input's shape.
class SameShapeLayer : public cv::dnn::Layer {
 public:
  explicit SameShapeLayer(const LayerParams& p) { setParamsFrom(p); }
  bool getMemoryShapes(const std::vector<MatShape>& inputs, int, std::vector<MatShape>& outputs,
                       std::vector<MatShape>&) const override {
    outputs.assign(1, inputs[0]);
    return false;
  }
};

// Maps 1 x N x 2 (or x 3) landmarks through the matrix: (x, y) of each point
// becomes rows 0 and 1 of M * (x, y, 0, 1); further components are kept.
class TransformLandmarksLayer : public SameShapeLayer {
 public:
  using SameShapeLayer::SameShapeLayer;
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& p) { return cv::makePtr<TransformLandmarksLayer>(p); }

  void forward(cv::InputArrayOfArrays in, cv::OutputArrayOfArrays out, cv::OutputArrayOfArrays) override {
    std::vector<Mat> inputs = layer_mats(in), outputs = layer_mats(out);
    const Mat& src = inputs[0];
    const int dims = src.size[src.dims - 1];
    const size_t n = src.total() / dims;
    const float* s = src.ptr<float>();
    const float* m = inputs[1].ptr<float>();
    float* d = outputs[0].ptr<float>();
    for (size_t i = 0; i < n; ++i) {
      const float x = s[i * dims], y = s[i * dims + 1];
      for (int k = 2; k < dims; ++k) d[i * dims + k] = s[i * dims + k];
      d[i * dims] = m[0] * x + m[1] * y + m[3];
      d[i * dims + 1] = m[4] * x + m[5] * y + m[7];
    }
  }
};

// Elementwise product with a constant of the input's own shape (blobs[0]).
class MulConstLayer : public SameShapeLayer {
 public:
  using SameShapeLayer::SameShapeLayer;
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& p) { return cv::makePtr<MulConstLayer>(p); }

  void forward(cv::InputArrayOfArrays in, cv::OutputArrayOfArrays out, cv::OutputArrayOfArrays) override {
    std::vector<Mat> inputs = layer_mats(in), outputs = layer_mats(out);
    const float* s = inputs[0].ptr<float>();
    const float* c = blobs[0].ptr<float>();
    float* d = outputs[0].ptr<float>();
    const size_t n = inputs[0].total(), cn = blobs[0].total();
    for (size_t i = 0; i < n; ++i) d[i] = s[i] * c[i % cn];
  }
};

}  // namespace

void register_custom_layers() {
  static std::once_flag once;
  std::call_once(once, [] {
    cv::dnn::LayerFactory::registerLayer(LANDMARKS_TO_MATRIX_LAYER, Landmarks2TransformMatrixLayer::create);
    cv::dnn::LayerFactory::registerLayer(TRANSFORM_TENSOR_LAYER, TransformTensorBilinearLayer::create);
    cv::dnn::LayerFactory::registerLayer(TRANSFORM_LANDMARKS_LAYER, TransformLandmarksLayer::create);
    cv::dnn::LayerFactory::registerLayer(MUL_CONST_LAYER, MulConstLayer::create);
    register_nhwc_layers();
  });
}

}  // namespace corvane::vision
