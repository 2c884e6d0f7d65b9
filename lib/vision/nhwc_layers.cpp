// OpenCV DNN layers of our own that compute in the models' channels-last
// (NHWC) layout: convolution (pointwise, general and depthwise, with bias and
// activation fused), max pooling, bilinear resize, spatial mean, PReLU,
// depth-to-space and addition (activation fused). OpenCV's own layers cover
// the layout-free steps (reshape, concat, padding, activations); together they
// run a model without transposes.
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/layer.details.hpp>

#include <algorithm>
#include <cmath>

#include "lib/vision/custom_layers.h"
#include "lib/vision/kernels.h"
#include "lib/vision/workers.h"

namespace corvane::vision {
namespace {

using cv::Mat;
using cv::dnn::LayerParams;
using cv::dnn::MatShape;

// The output shape is a required parameter, fixed when the network is built; layers use it instead
// of deriving a shape from their inputs.
MatShape shape_param(const LayerParams& p) {
  MatShape s;
  const cv::dnn::DictValue& v = p.get("out_shape");
  for (int i = 0; i < v.size(); ++i) s.push_back(v.get<int>(i));
  return s;
}

// Runs body(begin, end) over [0, n) in stripes on the workers of the running
// network; inline when it has none or the work is small.
template <class F>
void parallel(int n, double work, F&& body) {
  // `work` is a rough operation count that decides whether waking the workers pays. A 3 x 3
  // depthwise step giving 14 x 14 x 32 counts 56448 and stays on the calling thread; one giving 56
  // x 56 x 32 counts 903168 and is shared out.
  WorkerGroup* group = WorkerGroup::current();
  if (!group || n <= 1 || work < 1e5) {
    body(0, n);
    return;
  }
  // Bodies capture locals of forward by reference and write only the output of their own range, so
  // the ranges must not overlap and all must be finished before forward returns.
  group->run(n, body);
}

// Common base of the layers: keeps the output shape and hands the weight blobs to OpenCV's Layer,
// where forward finds them as `blobs`.
class LayerBase : public cv::dnn::Layer {
 public:
  explicit LayerBase(const LayerParams& p) : out_shape_(shape_param(p)) { setParamsFrom(p); }
  // The input shapes are ignored in favour of the stored one. Returning false tells OpenCV not to
  // compute in place; window layers, for instance, still read input pixels after writing earlier
  // outputs.
  bool getMemoryShapes(const std::vector<MatShape>&, int, std::vector<MatShape>& outputs,
                       std::vector<MatShape>&) const override {
    outputs.assign(1, out_shape_);
    return false;
  }

 protected:
  MatShape out_shape_;
};

// A sliding window: kernel size, stride and the padding before (after is implicit).
class WindowLayer : public LayerBase {
 public:
  // None of these has a default, so a layer description must give all six.
  explicit WindowLayer(const LayerParams& p)
      : LayerBase(p),
        k_h_(p.get<int>("kernel_h")),
        k_w_(p.get<int>("kernel_w")),
        stride_h_(p.get<int>("stride_h")),
        stride_w_(p.get<int>("stride_w")),
        pad_top_(p.get<int>("pad_top")),
        pad_left_(p.get<int>("pad_left")) {}

 protected:
  int k_h_, k_w_, stride_h_, stride_w_, pad_top_, pad_left_;
};

// Expects four blobs in fixed order: weights in the layout the chosen kernel reads, the same
// weights as N x K for matmul, bias, and PReLU slopes. An unused one of the last three is present
// but empty, and is passed on as null.
class ConvLayer : public WindowLayer {
 public:
  explicit ConvLayer(const LayerParams& p) : WindowLayer(p) {
    depthwise_ = p.get<bool>("depthwise", false);
    // The number must follow the order of kernels::Act: 0 none, 1 RELU, 2 RELU6, 3 PRELU.
    act_ = static_cast<kernels::Act>(p.get<int>("act", 0));
  }
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& p) { return cv::makePtr<ConvLayer>(p); }

  // Picks one of three paths: depthwise, pointwise straight on the input, or general through
  // gathered patches. Sizes are read as batch, height, width, channels, and the batch size is not
  // used.
  void forward(cv::InputArrayOfArrays in_arr, cv::OutputArrayOfArrays out_arr, cv::OutputArrayOfArrays) override {
    std::vector<Mat> inputs = layer_mats(in_arr), outputs = layer_mats(out_arr);
    const Mat& in = inputs[0];
    const int in_h = in.size[1], in_w = in.size[2], in_c = in.size[3];
    const int out_h = out_shape_[1], out_w = out_shape_[2], out_c = out_shape_[3];
    const float* x = in.ptr<float>();
    float* y = outputs[0].ptr<float>();
    kernels::Epilogue e;
    e.bias = blobs[2].empty() ? nullptr : blobs[2].ptr<float>();
    e.act = act_;
    e.alpha = blobs[3].empty() ? nullptr : blobs[3].ptr<float>();
    const float* w = blobs[0].ptr<float>();
    const float* wt = blobs[1].empty() ? nullptr : blobs[1].ptr<float>();

    if (depthwise_) {
      const kernels::DepthwiseShape s{in_h, in_w, in_c, k_h_, k_w_, stride_h_, stride_w_, pad_top_, pad_left_, out_h, out_w};
      parallel(out_h, double(out_h) * out_w * out_c * k_h_ * k_w_,
               [&](int a, int b) { kernels::depthwise(x, w, s, e, y, a, b); });
      return;
    }
    // Length of one flattened patch, which is also the length of a weight row: 3 x 3 over 16
    // channels gives 144.
    const int k = k_h_ * k_w_ * in_c;
    const double work = double(out_h) * out_w * out_c * k;
    // Here each input pixel already is a complete row for matmul, so nothing needs copying. Any
    // stride or padding would break the one-to-one match between input and output pixels.
    if (k_h_ == 1 && k_w_ == 1 && stride_h_ == 1 && stride_w_ == 1 && pad_top_ == 0 && pad_left_ == 0) {
      const int pixels = out_h * out_w;
      // Work is split in blocks of 16 pixels, rounded up. 100 pixels make 7 blocks, and the last
      // is cut by std::min from 96..112 to 96..100.
      const int blocks = (pixels + 15) / 16;
      parallel(blocks, work, [&](int a, int b) {
        kernels::matmul(x, in_c, k, w, wt, out_c, e, y, a * 16, std::min(pixels, b * 16));
      });
      return;
    }
    // General convolution: gather each output row's patches, then multiply.
    parallel(out_h, work, [&](int a, int b) {
      // One row of patches per stripe, allocated inside the body so that threads do not share it.
      // It is reused for each output row, which is sound because the loops below overwrite every
      // element, padding included.
      std::vector<float> patches(static_cast<size_t>(out_w) * k);
      for (int oy = a; oy < b; ++oy) {
        for (int ox = 0; ox < out_w; ++ox) {
          float* dst = &patches[static_cast<size_t>(ox) * k];
          for (int ky = 0; ky < k_h_; ++ky) {
            // May fall outside the input on either side. With padding 1, row 0 starts at -1; with
            // height 8, stride 2, kernel 3 and no padding, output row 3 reads rows 6, 7 and 8, and
            // 8 is the implicit padding after the input.
            const int iy = oy * stride_h_ - pad_top_ + ky;
            for (int kx = 0; kx < k_w_; ++kx) {
              const int ix = ox * stride_w_ - pad_left_ + kx;
              float* d = dst + (static_cast<size_t>(ky) * k_w_ + kx) * in_c;
              if (iy < 0 || iy >= in_h || ix < 0 || ix >= in_w) {
                // Must be written even though the buffer starts as zeros, since it still holds the
                // previous row's patches.
                std::fill(d, d + in_c, 0.f);
              } else {
                std::copy_n(x + (static_cast<size_t>(iy) * in_w + ix) * in_c, in_c, d);
              }
            }
          }
        }
        // The patches are always rows 0..out_w of the buffer, so the output pointer, not the row
        // range, is moved on to row oy.
        kernels::matmul(patches.data(), k, k, w, wt, out_c, e, y + static_cast<size_t>(oy) * out_w * out_c, 0, out_w);
      }
    });
  }

 private:
  bool depthwise_ = false;
  kernels::Act act_ = kernels::Act::NONE;
};

// Max pooling; padded positions are ignored as the models' format does.
class MaxPoolLayer : public WindowLayer {
 public:
  explicit MaxPoolLayer(const LayerParams& p) : WindowLayer(p) {}
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& p) { return cv::makePtr<MaxPoolLayer>(p); }

  void forward(cv::InputArrayOfArrays in_arr, cv::OutputArrayOfArrays out_arr, cv::OutputArrayOfArrays) override {
    std::vector<Mat> inputs = layer_mats(in_arr), outputs = layer_mats(out_arr);
    const Mat& in = inputs[0];
    const int in_h = in.size[1], in_w = in.size[2], c_n = in.size[3];
    const int out_h = out_shape_[1], out_w = out_shape_[2];
    const float* x = in.ptr<float>();
    float* y = outputs[0].ptr<float>();
    parallel(out_h, double(out_h) * out_w * c_n * k_h_ * k_w_, [&](int a, int b) {
      for (int oy = a; oy < b; ++oy) {
        for (int ox = 0; ox < out_w; ++ox) {
          float* o = y + (static_cast<size_t>(oy) * out_w + ox) * c_n;
          // Starting from zero would be wrong where all inputs are negative. The window must cover
          // at least one input pixel, or this value stays in the output.
          std::fill(o, o + c_n, -INFINITY);
          for (int ky = 0; ky < k_h_; ++ky) {
            const int iy = oy * stride_h_ - pad_top_ + ky;
            // Skipped rather than read as zero, so padding cannot win over negative values.
            if (iy < 0 || iy >= in_h) continue;
            for (int kx = 0; kx < k_w_; ++kx) {
              const int ix = ox * stride_w_ - pad_left_ + kx;
              if (ix < 0 || ix >= in_w) continue;
              const float* p = x + (static_cast<size_t>(iy) * in_w + ix) * c_n;
              for (int c = 0; c < c_n; ++c) o[c] = std::max(o[c], p[c]);
            }
          }
        }
      }
    });
  }
};

// Bilinear resize with the format's corner and half-pixel rules.
class ResizeLayer : public LayerBase {
 public:
  explicit ResizeLayer(const LayerParams& p) : LayerBase(p) {
    align_corners_ = p.get<bool>("align_corners", false);
    half_pixel_ = p.get<bool>("half_pixel_centers", false);
  }
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& p) { return cv::makePtr<ResizeLayer>(p); }

  void forward(cv::InputArrayOfArrays in_arr, cv::OutputArrayOfArrays out_arr, cv::OutputArrayOfArrays) override {
    std::vector<Mat> inputs = layer_mats(in_arr), outputs = layer_mats(out_arr);
    const Mat& in = inputs[0];
    const int in_h = in.size[1], in_w = in.size[2], c_n = in.size[3];
    const int out_h = out_shape_[1], out_w = out_shape_[2];
    auto scale = [&](int in_size, int out_size) {
      // With aligned corners the first and last pixels of both sizes coincide: 4 to 8 gives 3/7,
      // otherwise 4/8. An output size of 1 takes the plain ratio, which avoids dividing by zero.
      return (align_corners_ && out_size > 1) ? float(in_size - 1) / (out_size - 1) : float(in_size) / out_size;
    };
    const float sy = scale(in_h, out_h), sx = scale(in_w, out_w);
    // The two input positions that an output position lies between, and the weight of `hi`.
    struct Tap {
      int lo, hi;
      float frac;
    };
    auto taps = [&](int n, float s, int in_size) {
      std::vector<Tap> t(n);
      for (int i = 0; i < n; ++i) {
        // For 4 to 8 with half-pixel centres, i = 1 gives 0.25, a blend of pixels 0 and 1. i = 0
        // gives -0.25, where both taps become 0, and i = 7 gives 3.25, where both become 3; the
        // fraction then has no effect, so edge pixels are repeated.
        const float v = half_pixel_ ? (i + 0.5f) * s - 0.5f : i * s;
        const float f = std::floor(v);
        t[i] = {std::max(static_cast<int>(f), 0), std::min(static_cast<int>(std::ceil(v)), in_size - 1), v - f};
      }
      return t;
    };
    // Computed once before the split; the stripes only read them.
    const std::vector<Tap> ty = taps(out_h, sy, in_h), tx = taps(out_w, sx, in_w);
    const float* x = in.ptr<float>();
    float* y = outputs[0].ptr<float>();
    parallel(out_h, double(out_h) * out_w * c_n * 4, [&](int a, int b) {
      for (int oy = a; oy < b; ++oy) {
        const Tap& v = ty[oy];
        const float* r0 = x + static_cast<size_t>(v.lo) * in_w * c_n;
        const float* r1 = x + static_cast<size_t>(v.hi) * in_w * c_n;
        for (int ox = 0; ox < out_w; ++ox) {
          const Tap& u = tx[ox];
          const float* p00 = r0 + static_cast<size_t>(u.lo) * c_n;
          const float* p01 = r0 + static_cast<size_t>(u.hi) * c_n;
          const float* p10 = r1 + static_cast<size_t>(u.lo) * c_n;
          const float* p11 = r1 + static_cast<size_t>(u.hi) * c_n;
          float* o = y + (static_cast<size_t>(oy) * out_w + ox) * c_n;
          for (int c = 0; c < c_n; ++c) {
            // Blends along x in both rows, then between the rows. Values 2 and 4 with fraction
            // 0.25 give 2.5 on top; with 6 below and a vertical fraction of 0.5 the result is
            // 4.25.
            const float top = p00[c] + (p01[c] - p00[c]) * u.frac;
            const float bottom = p10[c] + (p11[c] - p10[c]) * u.frac;
            o[c] = top + (bottom - top) * v.frac;
          }
        }
      }
    });
  }

 private:
  bool align_corners_ = false, half_pixel_ = false;
};

// Mean over height and width.
class MeanLayer : public LayerBase {
 public:
  explicit MeanLayer(const LayerParams& p) : LayerBase(p) {}
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& p) { return cv::makePtr<MeanLayer>(p); }

  void forward(cv::InputArrayOfArrays in_arr, cv::OutputArrayOfArrays out_arr, cv::OutputArrayOfArrays) override {
    std::vector<Mat> inputs = layer_mats(in_arr), outputs = layer_mats(out_arr);
    const Mat& in = inputs[0];
    const size_t pixels = static_cast<size_t>(in.size[1]) * in.size[2];
    const int c_n = in.size[3];
    const float* x = in.ptr<float>();
    float* y = outputs[0].ptr<float>();
    // Summed in double, as a float total over many pixels would lose the low digits of each
    // addend. The work stays on the calling thread.
    std::vector<double> sum(c_n, 0.0);
    for (size_t p = 0; p < pixels; ++p)
      for (int c = 0; c < c_n; ++c) sum[c] += x[p * c_n + c];
    for (int c = 0; c < c_n; ++c) y[c] = static_cast<float>(sum[c] / static_cast<double>(pixels));
  }
};

// PReLU with one slope per channel (the last axis).
class PReLULayer : public LayerBase {
 public:
  explicit PReLULayer(const LayerParams& p) : LayerBase(p) {}
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& p) { return cv::makePtr<PReLULayer>(p); }

  void forward(cv::InputArrayOfArrays in_arr, cv::OutputArrayOfArrays out_arr, cv::OutputArrayOfArrays) override {
    std::vector<Mat> inputs = layer_mats(in_arr), outputs = layer_mats(out_arr);
    // The slope count comes from the blob, so it must equal the size of the input's last axis. The
    // whole tensor goes through in one call on the calling thread.
    const int c_n = static_cast<int>(blobs[0].total());
    const size_t n = inputs[0].total();
    kernels::prelu(inputs[0].ptr<float>(), blobs[0].ptr<float>(), c_n, n, outputs[0].ptr<float>());
  }
};

// Depth to space: each pixel's channels become a block x block patch.
class DepthToSpaceLayer : public LayerBase {
 public:
  explicit DepthToSpaceLayer(const LayerParams& p) : LayerBase(p) { block_ = p.get<int>("block_size"); }
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& p) { return cv::makePtr<DepthToSpaceLayer>(p); }

  // The input must have block x block times the output's channels. Group i * b + j of a pixel goes
  // to row i, column j of its patch. With block 2, 3 output channels and width 4, pixel (0, 1)
  // sends its channels 6..8 (i = 1, j = 0) to output row 1, column 2: input offset 18, output
  // offset 30.
  void forward(cv::InputArrayOfArrays in_arr, cv::OutputArrayOfArrays out_arr, cv::OutputArrayOfArrays) override {
    std::vector<Mat> inputs = layer_mats(in_arr), outputs = layer_mats(out_arr);
    const Mat& in = inputs[0];
    const int h = in.size[1], w = in.size[2], b = block_, c = out_shape_[3];
    const float* x = in.ptr<float>();
    float* y = outputs[0].ptr<float>();
    for (int iy = 0; iy < h; ++iy)
      for (int ix = 0; ix < w; ++ix)
        for (int i = 0; i < b; ++i)
          for (int j = 0; j < b; ++j)
            std::copy_n(x + ((static_cast<size_t>(iy) * w + ix) * b * b + i * b + j) * c, c,
                        y + ((static_cast<size_t>(iy * b + i) * w * b) + ix * b + j) * c);
  }

 private:
  int block_ = 1;
};

// Sum of two tensors with an activation (PReLU included). The inputs may
// differ in their channel count: the missing channels count as zeros, which
// is how a channel padding before the sum is folded in.
class AddLayer : public LayerBase {
 public:
  explicit AddLayer(const LayerParams& p) : LayerBase(p) { act_ = static_cast<kernels::Act>(p.get<int>("act", 0)); }
  static cv::Ptr<cv::dnn::Layer> create(LayerParams& p) { return cv::makePtr<AddLayer>(p); }

  void forward(cv::InputArrayOfArrays in_arr, cv::OutputArrayOfArrays out_arr, cv::OutputArrayOfArrays) override {
    std::vector<Mat> inputs = layer_mats(in_arr), outputs = layer_mats(out_arr);
    const int c_n = out_shape_.back();
    const int ca = inputs[0].size[inputs[0].dims - 1], cb = inputs[1].size[inputs[1].dims - 1];
    // Product of all axes but the last, so tensors of any rank are handled as a flat run of
    // pixels.
    const size_t pixels = outputs[0].total() / c_n;
    const float* a = inputs[0].ptr<float>();
    const float* b = inputs[1].ptr<float>();
    float* y = outputs[0].ptr<float>();
    kernels::Epilogue e;
    e.act = act_;
    // Blobs are touched only for PReLU, so the other activations need not supply any.
    e.alpha = act_ == kernels::Act::PRELU ? blobs[0].ptr<float>() : nullptr;
    // An addition costs far less than a convolution step, so the count is divided by 4: 128 x 128
    // x 16 gives 65536 and stays inline, while 32 channels give 131072 and are split.
    parallel(static_cast<int>(pixels), double(pixels) * c_n / 4,
             [&](int p0, int p1) { kernels::add(a, ca, b, cb, c_n, e, y, p0, p1); });
  }

 private:
  kernels::Act act_ = kernels::Act::NONE;
};

}  // namespace

// OpenCV looks layers up by type name in this factory, so this has to run before a network that
// uses these names is built.
void register_nhwc_layers() {
  cv::dnn::LayerFactory::registerLayer(CONV_LAYER, ConvLayer::create);
  cv::dnn::LayerFactory::registerLayer(MAX_POOL_LAYER, MaxPoolLayer::create);
  cv::dnn::LayerFactory::registerLayer(RESIZE_LAYER, ResizeLayer::create);
  cv::dnn::LayerFactory::registerLayer(MEAN_LAYER, MeanLayer::create);
  cv::dnn::LayerFactory::registerLayer(PRELU_LAYER, PReLULayer::create);
  cv::dnn::LayerFactory::registerLayer(ADD_LAYER, AddLayer::create);
  cv::dnn::LayerFactory::registerLayer(DEPTH_TO_SPACE_LAYER, DepthToSpaceLayer::create);
}

}  // namespace corvane::vision
