#pragma once
// A straight line over the camera picture between two fixed view points, drawn
// by the view on the frame loop.

#include <opencv2/core.hpp>

#include <atomic>

#include "lib/view/elements/view_element.h"

namespace corvane {

// Its position and `active` take no part in drawing; ValueError for a
// thickness outside 1 to MAX_THICKNESS.
class StraightLineElement : public ViewElement {
 public:
  static constexpr int MAX_THICKNESS = 32767;  // the most the line drawing takes

  StraightLineElement(cv::Point start, cv::Point end, int thickness = 3, cv::Scalar color = {0, 0, 255});

  bool active() const { return active_.load(); }
  void set_active(bool value) { active_.store(value); }
  void update(cv::Mat& frame) override;

  const cv::Point start;
  const cv::Point end;
  const int thickness;
  const cv::Scalar color;

 private:
  std::atomic<bool> active_{false};
};

}  // namespace corvane
