#pragma once
// Channels-last (NHWC) compute kernels of the landmark networks: pointwise
// (matrix) products, depthwise convolution and the small steps around them,
// with bias and activation fused into the store. AVX2/FMA code is chosen at run
// time when the processor has it; portable code runs otherwise.

#include <cstddef>
#include <vector>

namespace corvane::vision::kernels {

enum class Act { NONE, RELU, RELU6, PRELU };

// What happens to each output value before it is stored.
struct Epilogue {
  const float* bias = nullptr;   // per output channel, or null
  Act act = Act::NONE;
  const float* alpha = nullptr;  // per output channel, for PRELU
};

// Width of the column panels of packed weights.
inline constexpr int PANEL = 32;

// Weights given as N x K (one row per output channel) in the panel layout that
// matmul reads: for each panel of up to PANEL output channels, K rows of them.
std::vector<float> pack_weights(const float* nk, int n, int k);

// out[p][n] = epilogue(sum_k a[p][k] * w[k][n]) for rows p0..p1 of a (P x K,
// row stride `lda`). `w` is packed by pack_weights; `wt`, the same weights as
// N x K, is used when N is small.
void matmul(const float* a, size_t lda, int k, const float* w, const float* wt, int n, const Epilogue& e, float* out,
            int p0, int p1);

// Depthwise convolution, one kernel per channel: in H x W x C, weights
// KH x KW x C, padding before (top/left) given, rows oy0..oy1 of the output.
struct DepthwiseShape {
  int in_h, in_w, channels;
  int k_h, k_w, stride_h, stride_w, pad_top, pad_left;
  int out_h, out_w;
};
void depthwise(const float* in, const float* w, const DepthwiseShape& s, const Epilogue& e, float* out, int oy0, int oy1);

// y = max(x, 0) + alpha[c] * min(x, 0) over n values whose last axis has c channels.
void prelu(const float* x, const float* alpha, int c, size_t n, float* y);

// Sum of pixel rows a (ca channels) and b (cb channels) into c channels,
// missing channels counting as zero, through the epilogue's activation (no
// bias). Pixels p0..p1.
void add(const float* a, int ca, const float* b, int cb, int c, const Epilogue& e, float* y, size_t p0, size_t p1);

// Whether the AVX2/FMA code is in use.
bool has_avx2();

}  // namespace corvane::vision::kernels
