#include "lib/view/mirror.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define CORVANE_MIRROR_SSSE3 1
#endif

namespace corvane {

namespace {

#ifdef CORVANE_MIRROR_SSSE3
// Five 3-byte pixels at a time: one 16-byte load, one byte shuffle that turns
// their order round, one 16-byte store. A load reaches one byte past its five
// pixels and a store writes one byte past them, so the first pixel of a row
// and the last few are copied one by one: no access leaves the row, and each
// spare byte written is overwritten by the next store.
__attribute__((target("ssse3"))) void mirror_bgr_ssse3(const cv::Mat& picture, cv::Mat& out) {
  const __m128i reverse = _mm_setr_epi8(12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, 15);
  const int width = picture.cols;
  for (int y = 0; y < picture.rows; ++y) {
    const uchar* from = picture.ptr<uchar>(y);
    uchar* to = out.ptr<uchar>(y);
    int x = 0;
    if (width >= 7) {
      std::memcpy(to, from + 3 * (width - 1), 3);
      for (x = 1; x + 6 <= width; x += 5) {
        const __m128i five = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * (width - x - 5)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x), _mm_shuffle_epi8(five, reverse));
      }
    }
    for (; x < width; ++x) std::memcpy(to + 3 * x, from + 3 * (width - 1 - x), 3);
  }
}

bool have_ssse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

}  // namespace

void mirror_left_right(const cv::Mat& picture, cv::Mat& out) {
#ifdef CORVANE_MIRROR_SSSE3
  if (picture.type() == CV_8UC3 && !picture.empty() && have_ssse3()) {
    out.create(picture.size(), picture.type());
    mirror_bgr_ssse3(picture, out);
    return;
  }
#endif
  if (picture.empty()) {
    out.release();
    return;
  }
  cv::flip(picture, out, 1);
}

}  // namespace corvane
