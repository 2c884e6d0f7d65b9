#include "lib/vision/geometry.h"

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>

namespace corvane::vision {

float normalize_radians(float angle) {
  const float two_pi = static_cast<float>(2 * M_PI);
  return angle - two_pi * std::floor((angle + static_cast<float>(M_PI)) / two_pi);
}

float rotation_between(cv::Point2f from, cv::Point2f to, float target) {
  // Screen y grows downwards, so the angle is taken of the negated y difference.
  return normalize_radians(target - std::atan2(-(to.y - from.y), to.x - from.x));
}

std::vector<cv::Point2f> ssd_anchors(int input_size, const std::vector<int>& strides) {
  std::vector<cv::Point2f> anchors;
  size_t layer = 0;
  while (layer < strides.size()) {
    size_t last = layer;
    while (last < strides.size() && strides[last] == strides[layer]) ++last;
    const int per_cell = static_cast<int>(2 * (last - layer));
    const int cells = static_cast<int>(std::ceil(static_cast<float>(input_size) / strides[layer]));
    for (int y = 0; y < cells; ++y)
      for (int x = 0; x < cells; ++x)
        for (int k = 0; k < per_cell; ++k) anchors.emplace_back((x + 0.5f) / cells, (y + 0.5f) / cells);
    layer = last;
  }
  return anchors;
}

Letterbox letterbox_input(const cv::Mat& rgb, float lo, float hi, cv::Mat dst) {
  const int size = dst.cols;
  Letterbox box;
  box.scale = std::min(static_cast<float>(size) / rgb.cols, static_cast<float>(size) / rgb.rows);
  const int w = std::clamp(static_cast<int>(std::lround(rgb.cols * box.scale)), 1, size);
  const int h = std::clamp(static_cast<int>(std::lround(rgb.rows * box.scale)), 1, size);
  const int left = (size - w) / 2, top = (size - h) / 2;
  box.pad_x = static_cast<float>(left);
  box.pad_y = static_cast<float>(top);
  // Bilinear: area averaging took ten times as long (0.3 to 1.2 ms a frame),
  // and the detectors find the same faces, palms and bodies either way.
  cv::Mat small;
  cv::resize(rgb, small, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  dst.setTo(cv::Scalar::all(lo));
  cv::Mat inside = dst(cv::Rect(left, top, w, h));
  small.convertTo(inside, CV_32F, (hi - lo) / 255.0, lo);
  return box;
}

std::vector<Detection> decode_detections(const std::vector<float>& boxes, const std::vector<float>& logits,
                                         const std::vector<cv::Point2f>& anchors, int input_size,
                                         int num_keypoints, float min_score, const Letterbox& box) {
  std::vector<Detection> out;
  const size_t stride = boxes.size() / std::max<size_t>(anchors.size(), 1);
  if (logits.size() < anchors.size() || stride < static_cast<size_t>(4 + 2 * num_keypoints)) return out;
  const float s = static_cast<float>(input_size);
  for (size_t i = 0; i < anchors.size(); ++i) {
    const float score = sigmoid(std::clamp(logits[i], -100.f, 100.f));
    if (score < min_score) continue;
    const float* r = &boxes[i * stride];
    const float cx = r[0] + anchors[i].x * s, cy = r[1] + anchors[i].y * s;
    const float w = r[2], h = r[3];
    Detection d;
    d.score = score;
    const cv::Point2f tl = box.to_frame(cx - w / 2, cy - h / 2), br = box.to_frame(cx + w / 2, cy + h / 2);
    d.box = cv::Rect2f(tl, br);
    for (int k = 0; k < num_keypoints; ++k) {
      d.keypoints.push_back(box.to_frame(r[4 + 2 * k] + anchors[i].x * s, r[5 + 2 * k] + anchors[i].y * s));
    }
    out.push_back(std::move(d));
  }
  return out;
}

float iou(const cv::Rect2f& a, const cv::Rect2f& b) {
  const float inter = (a & b).area();
  const float uni = a.area() + b.area() - inter;
  return uni > 0.f ? inter / uni : 0.f;
}

std::vector<Detection> weighted_nms(std::vector<Detection> detections, float threshold) {
  std::sort(detections.begin(), detections.end(), [](const Detection& a, const Detection& b) { return a.score > b.score; });
  std::vector<Detection> out;
  std::vector<bool> used(detections.size(), false);
  for (size_t i = 0; i < detections.size(); ++i) {
    if (used[i]) continue;
    const Detection& best = detections[i];
    Detection merged;
    merged.score = best.score;
    merged.keypoints.assign(best.keypoints.size(), cv::Point2f(0, 0));
    float total = 0.f, x0 = 0.f, y0 = 0.f, x1 = 0.f, y1 = 0.f;
    for (size_t j = i; j < detections.size(); ++j) {
      if (used[j] || iou(best.box, detections[j].box) <= threshold) continue;
      used[j] = true;
      const Detection& d = detections[j];
      total += d.score;
      x0 += d.box.x * d.score;
      y0 += d.box.y * d.score;
      x1 += (d.box.x + d.box.width) * d.score;
      y1 += (d.box.y + d.box.height) * d.score;
      for (size_t k = 0; k < merged.keypoints.size() && k < d.keypoints.size(); ++k) merged.keypoints[k] += d.keypoints[k] * d.score;
    }
    if (total <= 0.f) {
      out.push_back(best);
      continue;
    }
    merged.box = cv::Rect2f(cv::Point2f(x0 / total, y0 / total), cv::Point2f(x1 / total, y1 / total));
    for (auto& k : merged.keypoints) k /= total;
    out.push_back(std::move(merged));
  }
  return out;
}

Roi make_roi(cv::Point2f center, float w, float h, float rotation, float scale, float shift_y) {
  Roi roi;
  roi.rotation = rotation;
  // Shift along the rotated y axis.
  center.x += -h * shift_y * std::sin(rotation);
  center.y += h * shift_y * std::cos(rotation);
  roi.center = center;
  roi.size = std::max(w, h) * scale;
  return roi;
}

Roi roi_around(const std::vector<cv::Point2f>& points, float rotation, float scale, float shift_y) {
  if (points.empty()) return Roi{};
  float min_x = 1e30f, min_y = 1e30f, max_x = -1e30f, max_y = -1e30f;
  for (const auto& p : points) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  const cv::Point2f axis_center((min_x + max_x) / 2, (min_y + max_y) / 2);
  const float c = std::cos(-rotation), s = std::sin(-rotation);
  float pmin_x = 1e30f, pmin_y = 1e30f, pmax_x = -1e30f, pmax_y = -1e30f;
  for (const auto& p : points) {
    const float x = p.x - axis_center.x, y = p.y - axis_center.y;
    const float px = x * c - y * s, py = x * s + y * c;
    pmin_x = std::min(pmin_x, px);
    pmax_x = std::max(pmax_x, px);
    pmin_y = std::min(pmin_y, py);
    pmax_y = std::max(pmax_y, py);
  }
  const float pcx = (pmin_x + pmax_x) / 2, pcy = (pmin_y + pmax_y) / 2;
  const float cr = std::cos(rotation), sr = std::sin(rotation);
  const cv::Point2f center(pcx * cr - pcy * sr + axis_center.x, pcx * sr + pcy * cr + axis_center.y);
  return make_roi(center, pmax_x - pmin_x, pmax_y - pmin_y, rotation, scale, shift_y);
}

cv::Matx23f roi_to_frame(const Roi& roi, int size) {
  const float k = roi.size / size;
  const float c = std::cos(roi.rotation) * k, s = std::sin(roi.rotation) * k;
  const float half = size / 2.f;
  // frame = centre + R * (p - half)
  return cv::Matx23f(c, -s, roi.center.x - c * half + s * half, s, c, roi.center.y - s * half - c * half);
}

cv::Matx23f roi_to_frame_pixels(const Roi& roi, int size) {
  cv::Matx23f m = roi_to_frame(roi, size);
  // Pixel centres: frame_px + 0.5 = M * (model_px + 0.5).
  m(0, 2) += 0.5f * (m(0, 0) + m(0, 1)) - 0.5f;
  m(1, 2) += 0.5f * (m(1, 0) + m(1, 1)) - 0.5f;
  return m;
}

namespace {

// OpenCV's bilinear warp (inverse map, the edge repeated), value for value:
// its coordinates in 1/32 pixel from fixed-point steps of 1/1024, its weights
// in 1/32768. On a model's crop its general path takes about a third longer
// alone, and three to four times as long cut in bands on the compute pool.
constexpr int AB_BITS = 10, AB_SCALE = 1 << AB_BITS, INTER_BITS = 5, TAB = 1 << INTER_BITS;
constexpr int ROUND_DELTA = AB_SCALE / TAB / 2;
constexpr int COEF_BITS = 15;

// Rounded to the nearest (ties to even), and INT_MIN where no int holds the
// value, as the x86 conversion that OpenCV's rounding compiles to gives.
int round_to_int(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<int>::min();
  const long r = std::lrint(v);
  return r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max() ? std::numeric_limits<int>::min()
                                                                                   : static_cast<int>(r);
}

int wrapping_add(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }
int to_short(int v) { return std::clamp(v, -32768, 32767); }
int clip(int v, int n) { return v >= 0 ? (v < n ? v : n - 1) : 0; }

// One output pixel from its source position `fx`, `fy` in 1/32 pixel.
inline void warp_pixel(const uchar* base, size_t step, int w, int h, int fx, int fy, uchar* d) {
  const int sx = to_short(fx >> INTER_BITS), sy = to_short(fy >> INTER_BITS);
  const int a = fx & (TAB - 1), b = fy & (TAB - 1);
  // (1 - a/32)(1 - b/32) and the rest, in 1/32768. At a = b = 0 OpenCV
  // weighs 32767 and 1, which rounds to the same values as 32768 and 0.
  const int w00 = (TAB - a) * (TAB - b) * 32, w01 = a * (TAB - b) * 32;
  const int w10 = (TAB - a) * b * 32, w11 = a * b * 32;
  const uchar *p00, *p01, *p10, *p11;
  if (static_cast<unsigned>(sx) < static_cast<unsigned>(w - 1) && static_cast<unsigned>(sy) < static_cast<unsigned>(h - 1)) {
    p00 = base + static_cast<size_t>(sy) * step + static_cast<size_t>(sx) * 3;
    p01 = p00 + 3;
    p10 = p00 + step;
    p11 = p10 + 3;
  } else {
    const size_t c0 = static_cast<size_t>(clip(sx, w)) * 3, c1 = static_cast<size_t>(clip(sx + 1, w)) * 3;
    const uchar* r0 = base + static_cast<size_t>(clip(sy, h)) * step;
    const uchar* r1 = base + static_cast<size_t>(clip(sy + 1, h)) * step;
    p00 = r0 + c0;
    p01 = r0 + c1;
    p10 = r1 + c0;
    p11 = r1 + c1;
  }
  // All three read before any is written: a byte store may alias every read.
  constexpr int HALF = 1 << (COEF_BITS - 1);
  const int c0 = p00[0] * w00 + p01[0] * w01 + p10[0] * w10 + p11[0] * w11 + HALF;
  const int c1 = p00[1] * w00 + p01[1] * w01 + p10[1] * w10 + p11[1] * w11 + HALF;
  const int c2 = p00[2] * w00 + p01[2] * w01 + p10[2] * w10 + p11[2] * w11 + HALF;
  d[0] = static_cast<uchar>(c0 >> COEF_BITS);
  d[1] = static_cast<uchar>(c1 >> COEF_BITS);
  d[2] = static_cast<uchar>(c2 >> COEF_BITS);
}

struct WarpRow {
  const uchar* base;
  size_t step;
  int w, h;
  int x0, y0;  // the row's start, in 1/1024 pixel
  const int *ad, *bd;
};

#if defined(__x86_64__)
// The source pairs at the eight offsets `at`: each pixel's left neighbour
// (three bytes and a spare) in `left`, its right one in `right`, in the order
// of the offsets.
__attribute__((target("avx2"))) inline void pair_row(const uchar* base, __m256i at, __m256i& left, __m256i& right) {
  // Plain reads: gathers of the pairs measured no faster.
  alignas(32) int off[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(off), at);
  const auto two = [&](int i) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + off[i])),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + off[i + 1])));
  };
  const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(two(0)), two(2), 1);  // pixels 0 1 | 2 3
  const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(two(4)), two(6), 1);  // pixels 4 5 | 6 7
  // Each half: the left pixels of its two pairs, then their right pixels.
  const __m256i split = _mm256_setr_epi8(0, 1, 2, -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1,  //
                                         0, 1, 2, -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1);
  const __m256i l = _mm256_shuffle_epi8(lo, split), h = _mm256_shuffle_epi8(hi, split);
  // 0 1 4 5 | 2 3 6 7, put back in order.
  left = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(l, h), 0xD8);
  right = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(l, h), 0xD8);
}

// Eight pixels at a time, with the same integers: each pair of source pixels
// side by side read as eight bytes (at the frame's left and right edges each
// pixel as four), and the weights applied one axis after the other,
//   (32 - b)((32 - a) p00 + a p01) + b((32 - a) p10 + a p11),
// which is the sum above divided by 32 exactly. Eight pixels whose last
// source pixel ends the frame (its fourth byte lies past it) go one by one.
// Writes up to 4 bytes past the last of `width` pixels; returns the pixels
// done (a multiple of 8).
__attribute__((target("avx2"))) int warp_row_avx2(const WarpRow& r, int width, size_t end, uchar* d) {
  const __m256i x0 = _mm256_set1_epi32(r.x0), y0 = _mm256_set1_epi32(r.y0);
  const __m256i lo16 = _mm256_set1_epi32(-32768), hi16 = _mm256_set1_epi32(32767), zero = _mm256_setzero_si256();
  const __m256i last_x = _mm256_set1_epi32(r.w - 1), last_y = _mm256_set1_epi32(r.h - 1), one = _mm256_set1_epi32(1);
  const __m256i frac = _mm256_set1_epi32(TAB - 1), step = _mm256_set1_epi32(static_cast<int>(r.step));
  const __m256i bytes = _mm256_set1_epi32(0xFF), round = _mm256_set1_epi32(512);
  // The last offset whose four bytes all lie in the frame.
  const __m256i safe = _mm256_set1_epi32(static_cast<int>(end) - 4);
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i safe_pair = _mm256_set1_epi32(static_cast<int>(end) - 8);
  const int* base = reinterpret_cast<const int*>(r.base);
  int x = 0;
  for (; x + 8 <= width; x += 8, d += 24) {
    const __m256i fx = _mm256_srai_epi32(_mm256_add_epi32(x0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.ad + x))), AB_BITS - INTER_BITS);
    const __m256i fy = _mm256_srai_epi32(_mm256_add_epi32(y0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.bd + x))), AB_BITS - INTER_BITS);
    const __m256i sx = _mm256_max_epi32(_mm256_min_epi32(_mm256_srai_epi32(fx, INTER_BITS), hi16), lo16);
    const __m256i sy = _mm256_max_epi32(_mm256_min_epi32(_mm256_srai_epi32(fy, INTER_BITS), hi16), lo16);
    const __m256i cx0 = _mm256_min_epi32(_mm256_max_epi32(sx, zero), last_x);
    const __m256i cx1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(sx, one), zero), last_x);
    const __m256i ry0 = _mm256_mullo_epi32(_mm256_min_epi32(_mm256_max_epi32(sy, zero), last_y), step);
    const __m256i ry1 = _mm256_mullo_epi32(_mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(sy, one), zero), last_y), step);
    const __m256i ox0 = _mm256_add_epi32(cx0, _mm256_add_epi32(cx0, cx0));
    const __m256i ox1 = _mm256_add_epi32(cx1, _mm256_add_epi32(cx1, cx1));
    const __m256i o11 = _mm256_add_epi32(ry1, ox1);
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(o11, safe)) != 0) {
      alignas(32) int fxs[8], fys[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(fxs), fx);
      _mm256_store_si256(reinterpret_cast<__m256i*>(fys), fy);
      for (int i = 0; i < 8; ++i) warp_pixel(r.base, r.step, r.w, r.h, fxs[i], fys[i], d + 3 * i);
      continue;
    }
    __m256i g00, g01, g10, g11;
    const __m256i o00 = _mm256_add_epi32(ry0, ox0), o10 = _mm256_add_epi32(ry1, ox0);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(cx1, cx0)) == 0 &&
        _mm256_movemask_epi8(_mm256_cmpgt_epi32(o10, safe_pair)) == 0) {
      // No pixel at the frame's left or right edge: each source pair (left,
      // right) is one eight-byte read, half as many reads as one pixel each.
      pair_row(r.base, o00, g00, g01);
      pair_row(r.base, o10, g10, g11);
    } else {
      g00 = _mm256_i32gather_epi32(base, o00, 1);
      g01 = _mm256_i32gather_epi32(base, _mm256_add_epi32(ry0, ox1), 1);
      g10 = _mm256_i32gather_epi32(base, o10, 1);
      g11 = _mm256_i32gather_epi32(base, o11, 1);
    }
    const __m256i a = _mm256_and_si256(fx, frac), b = _mm256_and_si256(fy, frac);
    __m256i out = zero;
    for (int c = 0; c < 3; ++c) {
      const __m256i v00 = _mm256_and_si256(_mm256_srli_epi32(g00, 8 * c), bytes);
      const __m256i v01 = _mm256_and_si256(_mm256_srli_epi32(g01, 8 * c), bytes);
      const __m256i v10 = _mm256_and_si256(_mm256_srli_epi32(g10, 8 * c), bytes);
      const __m256i v11 = _mm256_and_si256(_mm256_srli_epi32(g11, 8 * c), bytes);
      const __m256i h0 = _mm256_add_epi32(_mm256_slli_epi32(v00, INTER_BITS), _mm256_mullo_epi32(a, _mm256_sub_epi32(v01, v00)));
      const __m256i h1 = _mm256_add_epi32(_mm256_slli_epi32(v10, INTER_BITS), _mm256_mullo_epi32(a, _mm256_sub_epi32(v11, v10)));
      const __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(h0, INTER_BITS), _mm256_mullo_epi32(b, _mm256_sub_epi32(h1, h0)));
      const __m256i value = _mm256_srai_epi32(_mm256_add_epi32(sum, round), 2 * INTER_BITS);
      out = _mm256_or_si256(out, _mm256_slli_epi32(value, 8 * c));
    }
    // Three bytes of each pixel, four pixels to a half; the second half's
    // store overwrites the first's four spare bytes.
    out = _mm256_shuffle_epi8(out, pack);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), _mm256_extracti128_si256(out, 1));
  }
  return x;
}

bool have_avx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

// Rows `rows` of the warp of the 8-bit, 3-channel `src` by `m` (output pixel
// to source pixel), into `out`, whose row 0 is output row rows.start and whose
// rows have room for 4 bytes past their last pixel.
void warp_rows(const cv::Mat& src, const cv::Matx23d& m, cv::Mat& out, cv::Range rows) {
  const int width = out.cols;
  std::vector<int> adelta(static_cast<size_t>(width)), bdelta(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    adelta[static_cast<size_t>(x)] = round_to_int(m(0, 0) * x * AB_SCALE);
    bdelta[static_cast<size_t>(x)] = round_to_int(m(1, 0) * x * AB_SCALE);
  }
  WarpRow r{src.data, src.step, src.cols, src.rows, 0, 0, adelta.data(), bdelta.data()};
  // Where the frame's last pixel ends, counted from its first.
  const size_t end = static_cast<size_t>(src.rows - 1) * src.step + static_cast<size_t>(src.cols) * 3;
  for (int y = rows.start; y < rows.end; ++y) {
    r.x0 = wrapping_add(round_to_int((m(0, 1) * y + m(0, 2)) * AB_SCALE), ROUND_DELTA);
    r.y0 = wrapping_add(round_to_int((m(1, 1) * y + m(1, 2)) * AB_SCALE), ROUND_DELTA);
    uchar* d = out.ptr<uchar>(y - rows.start);
    int x = 0;
#if defined(__x86_64__)
    if (have_avx2() && end <= static_cast<size_t>(std::numeric_limits<int>::max())) x = warp_row_avx2(r, width, end, d);
#endif
    for (; x < width; ++x) {
      warp_pixel(r.base, r.step, r.w, r.h, wrapping_add(r.x0, r.ad[x]) >> (AB_BITS - INTER_BITS),
                 wrapping_add(r.y0, r.bd[x]) >> (AB_BITS - INTER_BITS), d + 3 * x);
    }
  }
}

}  // namespace

void crop_input(const cv::Mat& rgb, const Roi& roi, float lo, float hi, cv::Mat dst, cv::Range rows) {
  const int size = dst.cols;
  if (rows == cv::Range::all()) rows = cv::Range(0, dst.rows);
  const cv::Matx23d m = roi_to_frame_pixels(roi, size);
  cv::Mat crop, rows_with_room;
  // OpenCV's warp refuses frames of 32767 pixels or more a side; they still do.
  if (rgb.type() == CV_8UC3 && !rgb.empty() && rgb.cols < SHRT_MAX && rgb.rows < SHRT_MAX) {
    // Rows with room for the 4 bytes that the eight-pixel steps write past them.
    rows_with_room.create(rows.size(), size * 3 + 4, CV_8U);
    crop = cv::Mat(rows.size(), size, CV_8UC3, rows_with_room.data, rows_with_room.step);
    warp_rows(rgb, m, crop, rows);
  } else {
    // The same map for rows counted from rows.start.
    cv::Matx23d band = m;
    band(0, 2) += m(0, 1) * rows.start;
    band(1, 2) += m(1, 1) * rows.start;
    cv::warpAffine(rgb, crop, cv::Mat(band), cv::Size(size, rows.size()), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
  }
  crop.convertTo(dst.rowRange(rows), CV_32F, (hi - lo) / 255.0, lo);
}

}  // namespace corvane::vision
