#pragma once
// Touch pinch with movement: the touch pinch driven by the index fingertips
// alone. Every frame in which the dominant hand is seen, the cursor jumps to
// the point under its index fingertip (unsmoothed) and that point becomes the
// dominant touch point; the other hand's fingertip, when it is seen, becomes
// the other touch point. The fingertips are mapped from a fixed box of a
// nominal 640 x 480 picture (80..560 across, 60..420 down) onto the whole
// screen. The pinch's contacts work as in the touch pinch; the end of a pinch
// lifts them and leaves the cursor where the check put it.

#include <memory>

#include "data/poses/plugins/touch_pinch.h"
#include "lib/drivers/base/display.h"

namespace corvane::plugins::touch_pinch_with_movement {

class TouchPinchWithMovement : public touch_pinch::TouchPinch {
 public:
  // The screen size is read once, from the display driver.
  explicit TouchPinchWithMovement(Side hand);

  // Reads "hand" (a side, required).
  static std::shared_ptr<TouchPinchWithMovement> from_kwargs(const Json& entry);

  // A normalised point (x mirrored) to whole screen pixels through the fixed
  // box, truncated toward zero and clamped to 0 .. the screen size, both ends included.
  std::pair<int, int> _scale_to_screen(const cv::Vec3d& landmark) const;

 protected:
  bool test(const PersonPtr& person) override;
  void after_release() override {}

 private:
  const int screen_width_;
  const int screen_height_;
};

}  // namespace corvane::plugins::touch_pinch_with_movement
