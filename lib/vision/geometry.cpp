#include "lib/vision/geometry.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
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

void crop_input(const cv::Mat& rgb, const Roi& roi, float lo, float hi, cv::Mat dst, cv::Range rows) {
  const int size = dst.cols;
  if (rows == cv::Range::all()) rows = cv::Range(0, dst.rows);
  // The same map for rows counted from rows.start.
  cv::Matx23d m = roi_to_frame_pixels(roi, size);
  m(0, 2) += m(0, 1) * rows.start;
  m(1, 2) += m(1, 1) * rows.start;
  cv::Mat crop;
  cv::warpAffine(rgb, crop, cv::Mat(m), cv::Size(size, rows.size()), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  crop.convertTo(dst.rowRange(rows), CV_32F, (hi - lo) / 255.0, lo);
}

}  // namespace corvane::vision
