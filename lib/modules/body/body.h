#pragma once
// The body landmark set: body points in frame pixels, only those the detector
// saw clearly, so any name may be missing. The set keeps the pixel size of the
// frame it was measured on, so measures can bring its points to the 0..1 scale
// of hand and head points.

#include <opencv2/core.hpp>

#include <memory>
#include <optional>

#include "lib/modules/landmarks.h"

namespace corvane {

class Body : public LandmarkKind<Body> {
 public:
  using LandmarkKind::LandmarkKind;

  // Width and height in pixels; none when the set was not made from a frame.
  std::optional<cv::Size> frame_size() const { return frame_size_; }
  Body& set_frame_size(cv::Size size) {
    frame_size_ = size;
    return *this;
  }

 protected:
  std::string kind_name() const override { return "Body"; }

 private:
  std::optional<cv::Size> frame_size_;
};

using BodyPtr = std::shared_ptr<Body>;

}  // namespace corvane
