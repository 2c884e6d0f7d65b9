#include "lib/vision/solution_support.h"

#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>

#include <pthreadpool.h>

#include "lib/common/errors.h"

namespace corvane::vision {

std::shared_ptr<ComputePool> solution_pool(int num_threads) {
  if (num_threads < 1) throw ValueError("num_threads must be at least 1");
  if (num_threads == 1) return nullptr;
  // One pool per thread count for the whole process: three solutions of four
  // threads keep three helpers on four cores, not nine contending for them.
  static std::mutex mu;
  static std::map<int, std::weak_ptr<ComputePool>> pools;
  std::lock_guard<std::mutex> lock(mu);
  std::shared_ptr<ComputePool> pool = pools[num_threads].lock();
  if (!pool) {
    pool = make_compute_pool(num_threads);
    pools[num_threads] = pool;
  }
  return pool;
}

void prepare(TfliteNet& net, const std::shared_ptr<ComputePool>& pool) {
  net.set_pool(pool);
  net.input().setTo(cv::Scalar::all(0));
  // The first inferences set the network up and time it both ways.
  for (int i = 0; i < (pool ? 4 : 1); ++i) net.forward();
}

void crop_input(ComputePool* pool, const cv::Mat& rgb, const Roi& roi, float lo, float hi, cv::Mat dst) {
  if (!pool) return crop_input(rgb, roi, lo, hi, dst);
  // Bands small enough that the caller does most of them while helpers wake.
  constexpr int BAND_ROWS = 16;
  struct Job {
    const cv::Mat& rgb;
    const Roi& roi;
    float lo, hi;
    cv::Mat& dst;
    // A band's error may not leave a pool thread: the first one is kept and
    // thrown here once every band has ended, and the bands after it are skipped.
    std::atomic<bool> failed{false};
    std::exception_ptr error{};
  } job{rgb, roi, lo, hi, dst};
  auto band = [](void* context, size_t i) {
    Job& j = *static_cast<Job*>(context);
    if (j.failed.load(std::memory_order_relaxed)) return;
    const int start = static_cast<int>(i) * BAND_ROWS;
    try {
      crop_input(j.rgb, j.roi, j.lo, j.hi, j.dst, cv::Range(start, std::min(start + BAND_ROWS, j.dst.rows)));
    } catch (...) {
      if (!j.failed.exchange(true)) j.error = std::current_exception();
    }
  };
  pthreadpool_parallelize_1d(static_cast<pthreadpool_t>(pool->handle()), band, &job,
                             static_cast<size_t>((dst.rows + BAND_ROWS - 1) / BAND_ROWS), 0);
  if (job.error) std::rethrow_exception(job.error);
}

NormalizedLandmarkList project_landmarks(const std::vector<float>& values, int stride, int count, const Roi& roi,
                                         int model_size, cv::Size frame, std::vector<cv::Point2f>* pixels) {
  if (values.size() < static_cast<size_t>(stride) * count) throw RuntimeError("landmark output is too short");
  const cv::Matx23f m = roi_to_frame(roi, model_size);
  const float z_scale = roi.size / model_size / frame.width;
  NormalizedLandmarkList out(count);
  if (pixels) pixels->resize(count);
  for (int i = 0; i < count; ++i) {
    const float* v = &values[static_cast<size_t>(i) * stride];
    const cv::Point2f p = apply(m, v[0], v[1]);
    out[i].x = p.x / frame.width;
    out[i].y = p.y / frame.height;
    if (stride > 2) out[i].z = v[2] * z_scale;
    if (pixels) (*pixels)[i] = p;
  }
  return out;
}

LandmarkList rotate_world(const std::vector<float>& values, int count, float rotation, int stride) {
  if (values.size() < static_cast<size_t>(stride) * count) throw RuntimeError("world landmark output is too short");
  const float c = std::cos(rotation), s = std::sin(rotation);
  LandmarkList out(count);
  for (int i = 0; i < count; ++i) {
    const float* v = &values[static_cast<size_t>(i) * stride];
    out[i].x = c * v[0] - s * v[1];
    out[i].y = s * v[0] + c * v[1];
    out[i].z = v[2];
  }
  return out;
}

cv::Rect2f roi_box(const Roi& roi) {
  const float r = roi.size * (std::abs(std::cos(roi.rotation)) + std::abs(std::sin(roi.rotation))) / 2;
  return cv::Rect2f(roi.center.x - r, roi.center.y - r, 2 * r, 2 * r);
}

}  // namespace corvane::vision
