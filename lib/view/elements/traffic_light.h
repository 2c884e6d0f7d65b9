#pragma once
// A round light over the camera picture showing one state of its owner: a
// filled disc, red while idle and green while active, or a skin picture that
// is swapped for its "_triggered.png" variant while active.
//
// The owner sets `active` on the frame loop, where the view draws it too.

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "lib/view/elements/view_element.h"

namespace corvane {

class TrafficLightElement : public ViewElement {
 public:
  struct Options {
    cv::Scalar color{0, 0, 255};  // idle fill
    int radius = 40;
    std::optional<std::string> skin;  // below data/assets; a missing file gives the disc
  };

  // ValueError for a negative radius or a skin path that leaves the asset folder.
  TrafficLightElement(cv::Point pos, Options options);
  explicit TrafficLightElement(cv::Point pos) : TrafficLightElement(pos, Options{}) {}

  bool active() const { return active_.load(); }
  void set_active(bool value) { active_.store(value); }
  int radius() const { return radius_.load(); }
  void set_radius(int value) { radius_.store(value); }

  void update(cv::Mat& frame) override;

  bool has_skin() const { return !image_.empty(); }
  bool has_triggered_skin() const { return !image_triggered_.empty(); }

 private:
  void update_circle(cv::Mat& frame) const;
  void update_image(cv::Mat& frame) const;

  const cv::Scalar color_;
  const cv::Scalar active_color_{0, 255, 0};
  std::atomic<int> radius_;
  std::atomic<bool> active_{false};
  cv::Mat image_;            // read once; never changed
  cv::Mat image_triggered_;  // empty when the skin has no triggered variant
};

}  // namespace corvane
