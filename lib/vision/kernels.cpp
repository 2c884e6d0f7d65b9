/*
 * Computes the inner loops of a neural network on the CPU: matrix products, depthwise
 * convolutions, and channel-wise addition and PReLU. The matmul, depthwise, add and prelu entry
 * points pick AVX2/FMA code when the processor has both, and otherwise plain loops over the same
 * data layouts. Matrix weights must first pass through pack_weights, whose panel layout the
 * product code relies on for its offsets. Apart from prelu, these kernels take an Epilogue, whose
 * bias and activation are applied per output channel, and a half-open range of rows or pixels.
 * They write only that range of the output, so disjoint ranges can be computed independently.
 */
#include "lib/vision/kernels.h"

#include <immintrin.h>

#include <algorithm>

namespace corvane::vision::kernels {

// Reorders an n x k matrix (one row of k weights per output column) into panels of up to PANEL
// columns. Within a panel, the weights of all its columns for input 0 come first, then those for
// input 1, and so on, so a product reads them strictly forward. Only the last panel can be
// narrower, and it is not padded. The panel starting at column jb therefore begins at jb * k: with
// PANEL 32, n = 40 and k = 3, the second panel is 8 wide and starts at float 96.
std::vector<float> pack_weights(const float* nk, int n, int k) {
  std::vector<float> out(static_cast<size_t>(n) * k);
  size_t o = 0;
  for (int jb = 0; jb < n; jb += PANEL) {
    const int ws = std::min(n, jb + PANEL) - jb;
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < ws; ++j) out[o++] = nk[static_cast<size_t>(jb + j) * k + i];
  }
  return out;
}

namespace {

// `n` is the output channel, not a count; only PReLU uses it, to find the slope of that channel,
// so `alpha` must hold one slope per channel when that activation is chosen.
inline float activate(float v, const Epilogue& e, int n) {
  switch (e.act) {
    case Act::NONE: return v;
    case Act::RELU: return std::max(v, 0.f);
    case Act::RELU6: return std::min(std::max(v, 0.f), 6.f);
    case Act::PRELU: return v >= 0.f ? v : v * e.alpha[n];
  }
  return v;
}

// Portable code.

void matmul_portable(const float* a, size_t lda, int k, const float* w, int n, const Epilogue& e, float* out, int p0,
                     int p1) {
  // `lda` is the distance in floats between input rows and may exceed k, while output rows are
  // packed n apart. Sums build up directly in the output, starting from the bias, so `out` must
  // not overlap `a`.
  for (int p = p0; p < p1; ++p) {
    float* o = out + static_cast<size_t>(p) * n;
    for (int j = 0; j < n; ++j) o[j] = e.bias ? e.bias[j] : 0.f;
    const float* row = a + p * lda;
    for (int jb = 0; jb < n; jb += PANEL) {
      const int ws = std::min(n, jb + PANEL) - jb;
      // All panels before this one are full width, so together they hold jb * k floats, even when
      // this one is narrower.
      const float* wp = w + static_cast<size_t>(jb) * k;
      for (int i = 0; i < k; ++i) {
        const float x = row[i];
        for (int j = 0; j < ws; ++j) o[jb + j] += x * wp[static_cast<size_t>(i) * ws + j];
      }
    }
    for (int j = 0; j < n; ++j) o[j] = activate(o[j], e, j);
  }
}

// Reference form of the depthwise convolution: each channel is filtered by its own weights, stored
// as kernel row, kernel column, channel. Images are stored row by row with their channels
// interleaved.
void depthwise_portable(const float* in, const float* w, const DepthwiseShape& s, const Epilogue& e, float* out, int oy0,
                        int oy1) {
  const int c_n = s.channels;
  for (int oy = oy0; oy < oy1; ++oy) {
    for (int ox = 0; ox < s.out_w; ++ox) {
      float* o = out + (static_cast<size_t>(oy) * s.out_w + ox) * c_n;
      for (int c = 0; c < c_n; ++c) o[c] = e.bias ? e.bias[c] : 0.f;
      for (int ky = 0; ky < s.k_h; ++ky) {
        // Taps outside the input are skipped, which equals zero padding. With stride 2, pad_top 1
        // and oy = 0, the tap ky = 0 falls on row -1 and adds nothing, while ky = 1 reads row 0.
        const int iy = oy * s.stride_h - s.pad_top + ky;
        if (iy < 0 || iy >= s.in_h) continue;
        for (int kx = 0; kx < s.k_w; ++kx) {
          const int ix = ox * s.stride_w - s.pad_left + kx;
          if (ix < 0 || ix >= s.in_w) continue;
          const float* x = in + (static_cast<size_t>(iy) * s.in_w + ix) * c_n;
          const float* wk = w + (static_cast<size_t>(ky) * s.k_w + kx) * c_n;
          for (int c = 0; c < c_n; ++c) o[c] += x[c] * wk[c];
        }
      }
      for (int c = 0; c < c_n; ++c) o[c] = activate(o[c], e, c);
    }
  }
}

// AVX2 / FMA code.

#define AVX2 __attribute__((target("avx2,fma")))

// Eight-channel counterpart of activate for channels n to n + 7. PReLU reads eight slopes from
// `alpha + n`, so callers use it only for whole blocks of channels.
AVX2 inline __m256 activate8(__m256 v, const Epilogue& e, int n) {
  switch (e.act) {
    case Act::NONE: return v;
    case Act::RELU: return _mm256_max_ps(v, _mm256_setzero_ps());
    case Act::RELU6: return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(6.f));
    case Act::PRELU: {
      const __m256 zero = _mm256_setzero_ps();
      // PReLU without a branch: one of the two parts is zero in each lane. For v = -2 and a slope
      // of 0.25 this gives 0.25 * -2 + 0 = -0.5; for v = 3 it gives 0 + 3.
      return _mm256_fmadd_ps(_mm256_loadu_ps(e.alpha + n), _mm256_min_ps(v, zero), _mm256_max_ps(v, zero));
    }
  }
  return v;
}

// A missing bias counts as zero, so the sums can start from this value in either case.
AVX2 inline __m256 bias8(const Epilogue& e, int n) { return e.bias ? _mm256_loadu_ps(e.bias + n) : _mm256_setzero_ps(); }

// Four rows of the product, columns [j0, n): blocks of 32 columns in 16
// registers, then blocks of 8. Written out by hand so that the accumulators
// stay in registers.
// `w` holds all packed panels; `j` starts a panel.
AVX2 int rows4_avx2(const float* a, size_t lda, int k, const float* w, int n, const Epilogue& e, float* out, int p,
                    int j, int j_end) {
  // The four rows share each load of weights, so one pass over a panel serves all of them. All
  // four must exist; matmul_avx2 hands leftover rows to row1_avx2.
  const float* r0 = a + p * lda;
  const float* r1 = r0 + lda;
  const float* r2 = r1 + lda;
  const float* r3 = r2 + lda;
  float* o0 = out + static_cast<size_t>(p) * n;
  float* o1 = o0 + n;
  float* o2 = o1 + n;
  float* o3 = o2 + n;
  // This loop consumes full panels only: it loads 32 weights per input and then advances by PANEL,
  // so PANEL must stay 32 and `j` must be a multiple of it. Changing the panel width means
  // rewriting this block and the matching one in row1_avx2.
  for (; j + 32 <= j_end; j += 32) {
    __m256 c00 = bias8(e, j), c01 = bias8(e, j + 8), c02 = bias8(e, j + 16), c03 = bias8(e, j + 24);
    __m256 c10 = c00, c11 = c01, c12 = c02, c13 = c03;
    __m256 c20 = c00, c21 = c01, c22 = c02, c23 = c03;
    __m256 c30 = c00, c31 = c01, c32 = c02, c33 = c03;
    const float* wp = w + static_cast<size_t>(j) * k;
    // Each step takes one input value from each row, multiplies it by the weights of 32 columns
    // and adds the products to the running sums, so the panel is read front to back once.
    for (int i = 0; i < k; ++i, wp += PANEL) {
      const __m256 w0 = _mm256_loadu_ps(wp), w1 = _mm256_loadu_ps(wp + 8), w2 = _mm256_loadu_ps(wp + 16),
                   w3 = _mm256_loadu_ps(wp + 24);
      __m256 x = _mm256_broadcast_ss(r0 + i);
      c00 = _mm256_fmadd_ps(x, w0, c00);
      c01 = _mm256_fmadd_ps(x, w1, c01);
      c02 = _mm256_fmadd_ps(x, w2, c02);
      c03 = _mm256_fmadd_ps(x, w3, c03);
      x = _mm256_broadcast_ss(r1 + i);
      c10 = _mm256_fmadd_ps(x, w0, c10);
      c11 = _mm256_fmadd_ps(x, w1, c11);
      c12 = _mm256_fmadd_ps(x, w2, c12);
      c13 = _mm256_fmadd_ps(x, w3, c13);
      x = _mm256_broadcast_ss(r2 + i);
      c20 = _mm256_fmadd_ps(x, w0, c20);
      c21 = _mm256_fmadd_ps(x, w1, c21);
      c22 = _mm256_fmadd_ps(x, w2, c22);
      c23 = _mm256_fmadd_ps(x, w3, c23);
      x = _mm256_broadcast_ss(r3 + i);
      c30 = _mm256_fmadd_ps(x, w0, c30);
      c31 = _mm256_fmadd_ps(x, w1, c31);
      c32 = _mm256_fmadd_ps(x, w2, c32);
      c33 = _mm256_fmadd_ps(x, w3, c33);
    }
    // The activation is applied only after all k inputs are summed, and gets the column number so
    // that PReLU picks the slopes belonging to it.
    _mm256_storeu_ps(o0 + j, activate8(c00, e, j));
    _mm256_storeu_ps(o0 + j + 8, activate8(c01, e, j + 8));
    _mm256_storeu_ps(o0 + j + 16, activate8(c02, e, j + 16));
    _mm256_storeu_ps(o0 + j + 24, activate8(c03, e, j + 24));
    _mm256_storeu_ps(o1 + j, activate8(c10, e, j));
    _mm256_storeu_ps(o1 + j + 8, activate8(c11, e, j + 8));
    _mm256_storeu_ps(o1 + j + 16, activate8(c12, e, j + 16));
    _mm256_storeu_ps(o1 + j + 24, activate8(c13, e, j + 24));
    _mm256_storeu_ps(o2 + j, activate8(c20, e, j));
    _mm256_storeu_ps(o2 + j + 8, activate8(c21, e, j + 8));
    _mm256_storeu_ps(o2 + j + 16, activate8(c22, e, j + 16));
    _mm256_storeu_ps(o2 + j + 24, activate8(c23, e, j + 24));
    _mm256_storeu_ps(o3 + j, activate8(c30, e, j));
    _mm256_storeu_ps(o3 + j + 8, activate8(c31, e, j + 8));
    _mm256_storeu_ps(o3 + j + 16, activate8(c32, e, j + 16));
    _mm256_storeu_ps(o3 + j + 24, activate8(c33, e, j + 24));
  }
  // The rest lies in the last, narrower panel.
  const int jb = j / PANEL * PANEL, ws = n - jb;
  // Here the weights of one input are `ws` apart, not PANEL, and the block starts j - jb columns
  // into the panel. For n = 56, jb is 32 and ws is 24: this loop does columns 32 to 47 and the
  // next one 48 to 55. If `j_end` was reached at a panel boundary, neither loop runs and `ws` goes
  // unused.
  for (; j + 16 <= j_end; j += 16) {
    __m256 c00 = bias8(e, j), c01 = bias8(e, j + 8);
    __m256 c10 = c00, c11 = c01, c20 = c00, c21 = c01, c30 = c00, c31 = c01;
    const float* wp = w + static_cast<size_t>(jb) * k + (j - jb);
    for (int i = 0; i < k; ++i, wp += ws) {
      const __m256 w0 = _mm256_loadu_ps(wp), w1 = _mm256_loadu_ps(wp + 8);
      __m256 x = _mm256_broadcast_ss(r0 + i);
      c00 = _mm256_fmadd_ps(x, w0, c00);
      c01 = _mm256_fmadd_ps(x, w1, c01);
      x = _mm256_broadcast_ss(r1 + i);
      c10 = _mm256_fmadd_ps(x, w0, c10);
      c11 = _mm256_fmadd_ps(x, w1, c11);
      x = _mm256_broadcast_ss(r2 + i);
      c20 = _mm256_fmadd_ps(x, w0, c20);
      c21 = _mm256_fmadd_ps(x, w1, c21);
      x = _mm256_broadcast_ss(r3 + i);
      c30 = _mm256_fmadd_ps(x, w0, c30);
      c31 = _mm256_fmadd_ps(x, w1, c31);
    }
    _mm256_storeu_ps(o0 + j, activate8(c00, e, j));
    _mm256_storeu_ps(o0 + j + 8, activate8(c01, e, j + 8));
    _mm256_storeu_ps(o1 + j, activate8(c10, e, j));
    _mm256_storeu_ps(o1 + j + 8, activate8(c11, e, j + 8));
    _mm256_storeu_ps(o2 + j, activate8(c20, e, j));
    _mm256_storeu_ps(o2 + j + 8, activate8(c21, e, j + 8));
    _mm256_storeu_ps(o3 + j, activate8(c30, e, j));
    _mm256_storeu_ps(o3 + j + 8, activate8(c31, e, j + 8));
  }
  for (; j + 8 <= j_end; j += 8) {
    __m256 c0 = bias8(e, j), c1 = c0, c2 = c0, c3 = c0;
    const float* wp = w + static_cast<size_t>(jb) * k + (j - jb);
    for (int i = 0; i < k; ++i, wp += ws) {
      const __m256 w0 = _mm256_loadu_ps(wp);
      c0 = _mm256_fmadd_ps(_mm256_broadcast_ss(r0 + i), w0, c0);
      c1 = _mm256_fmadd_ps(_mm256_broadcast_ss(r1 + i), w0, c1);
      c2 = _mm256_fmadd_ps(_mm256_broadcast_ss(r2 + i), w0, c2);
      c3 = _mm256_fmadd_ps(_mm256_broadcast_ss(r3 + i), w0, c3);
    }
    _mm256_storeu_ps(o0 + j, activate8(c0, e, j));
    _mm256_storeu_ps(o1 + j, activate8(c1, e, j));
    _mm256_storeu_ps(o2 + j, activate8(c2, e, j));
    _mm256_storeu_ps(o3 + j, activate8(c3, e, j));
  }
  // First column not yet computed. With n = 45 the blocks end at 40, and the caller has row1_avx2
  // finish columns 40 to 44 of each of the four rows.
  return j;
}

// One row, columns [j, j_end): blocks of 8, then single columns.
AVX2 void row1_avx2(const float* row, int k, const float* w, int n, const Epilogue& e, float* o, int j, int j_end) {
  // `j` may start inside a panel, but only inside the last, narrower one, where rows4_avx2 left
  // off. Fewer than 32 columns then remain, so this loop is skipped and its offset j * k is used
  // only at real panel starts.
  for (; j + 32 <= j_end; j += 32) {
    __m256 c0 = bias8(e, j), c1 = bias8(e, j + 8), c2 = bias8(e, j + 16), c3 = bias8(e, j + 24);
    const float* wp = w + static_cast<size_t>(j) * k;
    for (int i = 0; i < k; ++i, wp += PANEL) {
      const __m256 x = _mm256_broadcast_ss(row + i);
      c0 = _mm256_fmadd_ps(x, _mm256_loadu_ps(wp), c0);
      c1 = _mm256_fmadd_ps(x, _mm256_loadu_ps(wp + 8), c1);
      c2 = _mm256_fmadd_ps(x, _mm256_loadu_ps(wp + 16), c2);
      c3 = _mm256_fmadd_ps(x, _mm256_loadu_ps(wp + 24), c3);
    }
    _mm256_storeu_ps(o + j, activate8(c0, e, j));
    _mm256_storeu_ps(o + j + 8, activate8(c1, e, j + 8));
    _mm256_storeu_ps(o + j + 16, activate8(c2, e, j + 16));
    _mm256_storeu_ps(o + j + 24, activate8(c3, e, j + 24));
  }
  // Rounding down recovers the panel that holds `j`: starting at 40 gives jb = 32, and the offset
  // j - jb = 8 is then applied within each group of `ws` weights.
  const int jb = j / PANEL * PANEL, ws = n - jb;
  for (; j + 8 <= j_end; j += 8) {
    __m256 c0 = bias8(e, j);
    const float* wp = w + static_cast<size_t>(jb) * k + (j - jb);
    for (int i = 0; i < k; ++i, wp += ws) c0 = _mm256_fmadd_ps(_mm256_broadcast_ss(row + i), _mm256_loadu_ps(wp), c0);
    _mm256_storeu_ps(o + j, activate8(c0, e, j));
  }
  // At most seven columns are left here. Each walks the panel with a stride of `ws` floats, and
  // the bias and activation are handled as in the vector blocks.
  for (; j < j_end; ++j) {
    float s = e.bias ? e.bias[j] : 0.f;
    for (int i = 0; i < k; ++i) s += row[i] * w[static_cast<size_t>(jb) * k + static_cast<size_t>(i) * ws + (j - jb)];
    o[j] = activate(s, e, j);
  }
}

// Adds the eight lanes by halving: the upper four onto the lower four, then two onto two, then one
// onto one. For lanes 1 to 8 the first step gives 6, 8, 10, 12, the second 16 and 20, and the last
// 36.
AVX2 inline float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
  return _mm_cvtss_f32(s);
}

// Few output columns: dot products along k.
AVX2 void narrow_avx2(const float* a, size_t lda, int k, const float* wt, int n, const Epilogue& e, float* out, int p0,
                      int p1) {
  // `wt` is the unpacked n x k matrix, the layout pack_weights takes as input, so the k weights of
  // one output column lie together and can be loaded eight at a time.
  for (int p = p0; p < p1; ++p) {
    const float* row = a + p * lda;
    for (int j = 0; j < n; ++j) {
      const float* wr = wt + static_cast<size_t>(j) * k;
      __m256 acc = _mm256_setzero_ps();
      int i = 0;
      // Whole blocks of eight inputs are summed in lanes and the scalar loop below adds the
      // remainder: for k = 19, sixteen inputs go here and three there.
      for (; i + 8 <= k; i += 8) acc = _mm256_fmadd_ps(_mm256_loadu_ps(row + i), _mm256_loadu_ps(wr + i), acc);
      float s = hsum(acc) + (e.bias ? e.bias[j] : 0.f);
      for (; i < k; ++i) s += row[i] * wr[i];
      out[static_cast<size_t>(p) * n + j] = activate(s, e, j);
    }
  }
}

// Splits the product into groups of four rows and single leftover rows, and chooses whether panels
// or rows form the outer loop. That choice changes only the order of the work, not which output
// cells are written.
AVX2 void matmul_avx2(const float* a, size_t lda, int k, const float* w, const float* wt, int n, const Epilogue& e,
                      float* out, int p0, int p1) {
  // Below eight columns no vector block of the packed code fits, so every column would take its
  // scalar loop; dot products along k vectorise instead. Without `wt` the packed path still
  // handles such widths.
  if (n < 8 && wt) return narrow_avx2(a, lda, k, wt, n, e, out, p0, p1);
  // Rows p0..p1, columns [j, j_end).
  auto part = [&](int j, int j_end) {
    int p = p0;
    for (; p + 4 <= p1; p += 4) {
      // rows4_avx2 stops at the last whole block of eight columns, and row1_avx2 completes each of
      // its rows from there. When nothing is left, `done` equals `j_end` and those calls do no
      // work.
      const int done = rows4_avx2(a, lda, k, w, n, e, out, p, j, j_end);
      for (int r = 0; r < 4; ++r) row1_avx2(a + (p + r) * lda, k, w, n, e, out + static_cast<size_t>(p + r) * n, done, j_end);
    }
    for (; p < p1; ++p) row1_avx2(a + p * lda, k, w, n, e, out + static_cast<size_t>(p) * n, j, j_end);
  };
  // When the weights outweigh the rows, keep one panel of them in the
  // first-level cache while all rows pass; otherwise keep four rows there
  // while all panels pass.
  if (static_cast<size_t>(p1 - p0) < static_cast<size_t>(n)) {
    // Steps by PANEL so that each part begins on a panel boundary, as the 32-column blocks
    // require.
    for (int j = 0; j < n; j += PANEL) part(j, std::min(n, j + PANEL));
  } else {
    part(0, n);
  }
}

// Depthwise output pixels [ox0, ox1) of row oy (all taps in range or not).
AVX2 void depthwise_edge_avx2(const float* in, const float* w, const DepthwiseShape& s, const Epilogue& e, float* out,
                              int oy, int ox0, int ox1) {
  // Works for any kernel size, channel count and clipping, so it serves both the borders and the
  // shapes the four-pixel version cannot take.
  const int c_n = s.channels;
  const int iy0 = oy * s.stride_h - s.pad_top;
  // Clips the kernel rows to the input once instead of testing each tap. With iy0 = -1 and a 3-row
  // kernel over a tall enough input, rows 1 and 2 remain. If nothing remains, the loops are empty
  // and the output is the activated bias.
  const int ky0 = std::max(0, -iy0), ky1 = std::min(s.k_h, s.in_h - iy0);
  for (int ox = ox0; ox < ox1; ++ox) {
    const int ix0 = ox * s.stride_w - s.pad_left;
    const int kx0 = std::max(0, -ix0), kx1 = std::min(s.k_w, s.in_w - ix0);
    float* o = out + (static_cast<size_t>(oy) * s.out_w + ox) * c_n;
    int c = 0;
    for (; c + 8 <= c_n; c += 8) {
      __m256 a0 = bias8(e, c);
      for (int ky = ky0; ky < ky1; ++ky) {
        // Kept signed because ix0 can be negative at the left border; the index becomes valid only
        // once kx, which starts at -ix0 there, is added.
        const ptrdiff_t x = (static_cast<ptrdiff_t>(iy0 + ky) * s.in_w + ix0) * c_n + c;
        const float* wk = w + static_cast<size_t>(ky) * s.k_w * c_n + c;
        for (int kx = kx0; kx < kx1; ++kx) {
          a0 = _mm256_fmadd_ps(_mm256_loadu_ps(in + (x + static_cast<ptrdiff_t>(kx) * c_n)),
                               _mm256_loadu_ps(wk + static_cast<size_t>(kx) * c_n), a0);
        }
      }
      _mm256_storeu_ps(o + c, activate8(a0, e, c));
    }
    // Channels beyond the last multiple of eight, computed one by one with the same clipped taps.
    for (; c < c_n; ++c) {
      float acc = e.bias ? e.bias[c] : 0.f;
      for (int ky = ky0; ky < ky1; ++ky)
        for (int kx = kx0; kx < kx1; ++kx)
          acc += in[(static_cast<ptrdiff_t>(iy0 + ky) * s.in_w + ix0 + kx) * c_n + c] *
                 w[(static_cast<size_t>(ky) * s.k_w + kx) * c_n + c];
      o[c] = activate(acc, e, c);
    }
  }
}

// Four output pixels of one row whose taps are all in range horizontally:
// four independent sums per channel block hide the multiply-add latency.
template <int K>
AVX2 void depthwise_quad_avx2(const float* in, const float* w, const DepthwiseShape& s, const Epilogue& e, float* out,
                              int oy, int ox) {
  // Needs a K x K kernel, a channel count divisible by eight, since there is no scalar tail, and
  // four output columns from `ox` whose taps stay within the input width. depthwise_avx2 checks
  // all of this before calling.
  const int c_n = s.channels;
  const int iy0 = oy * s.stride_h - s.pad_top;
  // Only the vertical range is clipped, so rows at the top and bottom of the image can use this
  // path too.
  const int ky0 = std::max(0, -iy0), ky1 = std::min(K, s.in_h - iy0);
  const int ix0 = ox * s.stride_w - s.pad_left;
  const size_t step = static_cast<size_t>(s.stride_w) * c_n;
  float* o = out + (static_cast<size_t>(oy) * s.out_w + ox) * c_n;
  for (int c = 0; c + 8 <= c_n; c += 8) {
    __m256 a0 = bias8(e, c), a1 = a0, a2 = a0, a3 = a0;
    for (int ky = ky0; ky < ky1; ++ky) {
      const float* x = in + (static_cast<size_t>(iy0 + ky) * s.in_w + ix0) * c_n + c;
      const float* wk = w + static_cast<size_t>(ky) * K * c_n + c;
      for (int kx = 0; kx < K; ++kx) {
        const __m256 wv = _mm256_loadu_ps(wk + static_cast<size_t>(kx) * c_n);
        const float* xp = x + static_cast<size_t>(kx) * c_n;
        // Neighbouring output pixels see the same weights over inputs `stride_w` pixels apart, so
        // one weight load serves all four sums.
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(xp), wv, a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(xp + step), wv, a1);
        a2 = _mm256_fmadd_ps(_mm256_loadu_ps(xp + 2 * step), wv, a2);
        a3 = _mm256_fmadd_ps(_mm256_loadu_ps(xp + 3 * step), wv, a3);
      }
    }
    _mm256_storeu_ps(o + c, activate8(a0, e, c));
    _mm256_storeu_ps(o + c_n + c, activate8(a1, e, c));
    _mm256_storeu_ps(o + 2 * c_n + c, activate8(a2, e, c));
    _mm256_storeu_ps(o + 3 * c_n + c, activate8(a3, e, c));
  }
}

AVX2 void depthwise_avx2(const float* in, const float* w, const DepthwiseShape& s, const Epilogue& e, float* out, int oy0,
                         int oy1) {
  // Output columns whose taps all lie inside the input.
  const int first = (s.pad_left + s.stride_w - 1) / s.stride_w;
  // Rounding pad_left / stride_w up gives the first column that starts at or right of the input's
  // left edge. With an input width of 16, 8 output columns, stride 2, pad_left 1 and a 3-wide
  // kernel, `first` is 1 and `last` becomes 8: column 7 covers inputs 13 to 15. Columns 1 to 4
  // then form one group of four, and the edge code does 0 and 5 to 7.
  int last = first;  // one past the last such column
  while (last < s.out_w && last * s.stride_w - s.pad_left + s.k_w <= s.in_w) ++last;
  // Requiring last > first also ensures that `first` lies within the output; otherwise the
  // left-edge call below could write past the row.
  const bool quads = s.channels % 8 == 0 && s.k_w == s.k_h && (s.k_w == 3 || s.k_w == 5) && last > first;
  for (int oy = oy0; oy < oy1; ++oy) {
    if (!quads) {
      depthwise_edge_avx2(in, w, s, e, out, oy, 0, s.out_w);
      continue;
    }
    depthwise_edge_avx2(in, w, s, e, out, oy, 0, first);
    int ox = first;
    for (; ox + 4 <= last; ox += 4) {
      if (s.k_w == 3) {
        depthwise_quad_avx2<3>(in, w, s, e, out, oy, ox);
      } else {
        depthwise_quad_avx2<5>(in, w, s, e, out, oy, ox);
      }
    }
    // Covers up to three inner columns that did not fill a group of four, as well as the right
    // border.
    depthwise_edge_avx2(in, w, s, e, out, oy, ox, s.out_w);
  }
}

AVX2 void prelu_avx2(const float* x, const float* alpha, int c_n, size_t n, float* y) {
  const __m256 zero = _mm256_setzero_ps();
  // `n` counts floats, not pixels, and must be a multiple of `c_n`: each round handles a whole
  // pixel, so a partial last one would run past the arrays. Each value is read before its result
  // is stored, so `x` and `y` may be the same array.
  for (size_t i = 0; i < n; i += c_n) {
    int c = 0;
    for (; c + 8 <= c_n; c += 8) {
      const __m256 v = _mm256_loadu_ps(x + i + c);
      _mm256_storeu_ps(y + i + c, _mm256_fmadd_ps(_mm256_loadu_ps(alpha + c), _mm256_min_ps(v, zero), _mm256_max_ps(v, zero)));
    }
    for (; c < c_n; ++c) y[i + c] = std::max(x[i + c], 0.f) + alpha[c] * std::min(x[i + c], 0.f);
  }
}

AVX2 void add_avx2(const float* a, int ca, const float* b, int cb, int c_n, const Epilogue& e, float* y, size_t p0,
                   size_t p1) {
  // The inputs may have different channel counts, and the shorter one counts as zero beyond its
  // end. Only channels present in both are added in blocks: with ca = 16 and cb = c_n = 32,
  // channels 0 to 15 go through the vector loop and 16 to 31 take b alone in the scalar loop.
  // `c_n` must be at least `common`.
  const int common = std::min(ca, cb);
  for (size_t p = p0; p < p1; ++p) {
    const float* pa = a + p * ca;
    const float* pb = b + p * cb;
    float* o = y + p * c_n;
    int c = 0;
    for (; c + 8 <= common; c += 8) {
      _mm256_storeu_ps(o + c, activate8(_mm256_add_ps(_mm256_loadu_ps(pa + c), _mm256_loadu_ps(pb + c)), e, c));
    }
    for (; c < c_n; ++c) o[c] = activate((c < ca ? pa[c] : 0.f) + (c < cb ? pb[c] : 0.f), e, c);
  }
}

// Both features are required because the AVX2 functions are built for the pair; running them on a
// processor without either would stop the program with an illegal instruction.
bool detect_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
// Set once during static initialisation. A kernel called from another file's static initialiser
// before that would still read false and take the portable path.
const bool AVX2_AVAILABLE = detect_avx2();

}  // namespace

bool has_avx2() { return AVX2_AVAILABLE; }

// `w` must come from pack_weights with the same n and k. `wt`, the unpacked matrix, is optional
// and serves only narrow AVX2 products. Results of the two paths may differ in the last bits,
// since fused multiply-adds round once where separate operations round twice.
void matmul(const float* a, size_t lda, int k, const float* w, const float* wt, int n, const Epilogue& e, float* out,
            int p0, int p1) {
  if (AVX2_AVAILABLE) return matmul_avx2(a, lda, k, w, wt, n, e, out, p0, p1);
  matmul_portable(a, lda, k, w, n, e, out, p0, p1);
}

// `p0` and `p1` count pixels, and each array advances by its own channel count per pixel.
void add(const float* a, int ca, const float* b, int cb, int c, const Epilogue& e, float* y, size_t p0, size_t p1) {
  if (AVX2_AVAILABLE) return add_avx2(a, ca, b, cb, c, e, y, p0, p1);
  for (size_t p = p0; p < p1; ++p)
    for (int k = 0; k < c; ++k)
      y[p * c + k] = activate((k < ca ? a[p * ca + k] : 0.f) + (k < cb ? b[p * cb + k] : 0.f), e, k);
}

// Unlike the other kernels this takes no range; a caller that splits the work passes shifted
// pointers, each starting at channel 0 so that the slopes line up.
void prelu(const float* x, const float* alpha, int c, size_t n, float* y) {
  if (AVX2_AVAILABLE) return prelu_avx2(x, alpha, c, n, y);
  for (size_t i = 0; i < n; i += c)
    for (int k = 0; k < c; ++k) y[i + k] = std::max(x[i + k], 0.f) + alpha[k] * std::min(x[i + k], 0.f);
}

// `oy0` and `oy1` are output rows, but `in` and `out` point to the start of the whole images,
// because row offsets are computed from the absolute row number.
void depthwise(const float* in, const float* w, const DepthwiseShape& s, const Epilogue& e, float* out, int oy0, int oy1) {
  if (AVX2_AVAILABLE) return depthwise_avx2(in, w, s, e, out, oy0, oy1);
  depthwise_portable(in, w, s, e, out, oy0, oy1);
}

}  // namespace corvane::vision::kernels
