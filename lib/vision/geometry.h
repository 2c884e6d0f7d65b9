#pragma once
// The image geometry around the models: letterboxed detector input, SSD anchor
// decoding, weighted non-maximum suppression, rotated square regions of
// interest, their crops and the projection of landmarks back to the frame.
// Positions are in frame pixels unless a name says otherwise.

#include <opencv2/core.hpp>

#include <vector>

namespace corvane::vision {

struct Detection {
  cv::Rect2f box;  // frame pixels
  float score = 0.f;
  std::vector<cv::Point2f> keypoints;  // frame pixels
};

// A rotated square in the frame; `rotation` in radians, clockwise on screen.
struct Roi {
  cv::Point2f center;
  float size = 0.f;
  float rotation = 0.f;
};

float normalize_radians(float angle);
// Rotation that turns the direction from `from` to `to` into `target` radians
// (measured counter-clockwise on screen, 0 pointing right).
float rotation_between(cv::Point2f from, cv::Point2f to, float target);

// SSD anchor centres (normalised) for square inputs, fixed anchor size and two
// anchors per layer and cell, in the model's output order.
std::vector<cv::Point2f> ssd_anchors(int input_size, const std::vector<int>& strides);

// A frame scaled into a square model input with zero padding, keeping its
// aspect ratio.
struct Letterbox {
  float scale = 1.f;
  float pad_x = 0.f, pad_y = 0.f;
  cv::Point2f to_frame(float x_model, float y_model) const {
    return {(x_model - pad_x) / scale, (y_model - pad_y) / scale};
  }
};
// Fills `dst` (a square CV_32FC3 model input, written in place) with the
// frame, values mapped from 0..255 to lo..hi; the padding is black.
Letterbox letterbox_input(const cv::Mat& rgb, float lo, float hi, cv::Mat dst);

// Decodes SSD outputs (per anchor: centre x, centre y, width, height, then
// keypoint x/y pairs, in model pixels relative to the anchor) whose sigmoid
// score reaches `min_score`.
std::vector<Detection> decode_detections(const std::vector<float>& boxes, const std::vector<float>& logits,
                                         const std::vector<cv::Point2f>& anchors, int input_size,
                                         int num_keypoints, float min_score, const Letterbox& box);

float iou(const cv::Rect2f& a, const cv::Rect2f& b);
// Weighted NMS: each cluster of boxes overlapping the best remaining one by
// more than `threshold` becomes their score-weighted average. Best first.
std::vector<Detection> weighted_nms(std::vector<Detection> detections, float threshold);

// Square of the long side of `w` x `h` around `center`, scaled, shifted along
// its own rotated y axis by `shift_y` of its height.
Roi make_roi(cv::Point2f center, float w, float h, float rotation, float scale, float shift_y = 0.f);

// Rotated bounding box of `points` in the frame turned by `rotation`.
Roi roi_around(const std::vector<cv::Point2f>& points, float rotation, float scale, float shift_y = 0.f);

// Affine map from model input pixels (0..size) to frame pixels for a crop.
cv::Matx23f roi_to_frame(const Roi& roi, int size);
// The same map between pixel indices (centres at +0.5), as image warps take it.
cv::Matx23f roi_to_frame_pixels(const Roi& roi, int size);
// Fills `dst` (a square CV_32FC3 model input, written in place) with the crop
// of the frame under `roi`, values mapped to lo..hi; only its `rows` when
// given. Where the crop reaches past the frame, the frame's edge pixels are
// repeated, as the models saw in training; black there moves the points near
// it.
void crop_input(const cv::Mat& rgb, const Roi& roi, float lo, float hi, cv::Mat dst,
                cv::Range rows = cv::Range::all());

inline cv::Point2f apply(const cv::Matx23f& m, float x, float y) {
  return {m(0, 0) * x + m(0, 1) * y + m(0, 2), m(1, 0) * x + m(1, 1) * y + m(1, 2)};
}

inline float sigmoid(float x) { return 1.f / (1.f + std::exp(-x)); }

}  // namespace corvane::vision
