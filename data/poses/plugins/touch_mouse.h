#pragma once
// Touch mouse: turns both hands into screen points through one
// area-of-interest box and moves the cursor with the dominant one.
//
// Every frame the check takes a hand point for each hand (from the palm
// centre towards the thumb-index midpoint, 0.45 of the hand's size away),
// maps it through the box onto the screen, smooths it and publishes it as the
// mouse driver's shared touch point (dom_hand, off_hand), which the touch
// pinch pose hands to the touch driver. The box follows the palm's apparent
// size, is re-centred on the hand by the flag "reset_aoi_box" and zoomed in
// six steps by "aoi_zoom_in" and "aoi_zoom_out". The action moves the cursor
// to the published dominant point, unsmoothed.
//
// Points are mapped in the pixels of the frame the box is drawn on (before
// the first drawing, the view's size, which the first action records), so the
// first frame publishes nothing and moves nothing. The
// check runs on the frame loop and owns the box, the smoothers and the zoom;
// the action reads only the published point. The pose holds nothing.

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/drivers/base/display.h"
#include "lib/drivers/base/smoothers.h"
#include "lib/drivers/flags.h"
#include "lib/drivers/windows/mouse.h"
#include "lib/gestures/base/hand_pose.h"
#include "lib/view/elements/aoi.h"

namespace corvane {
class Hand;
}

namespace corvane::plugins::touch_mouse {

class TouchMouse : public HandPose {
 public:
  static constexpr std::array<double, 6> ZOOM_FACTORS{0.25, 0.5, 0.75, 1.0, 1.25, 1.5};
  static constexpr int START_ZOOM_INDEX = 3;
  static constexpr double HAND_POINT_OFFSET = 0.45;
  // Smaller boxes could shrink to nothing (a quarter, then 60 % of it).
  static constexpr int MIN_BOX_SIZE = 8;

  enum class SmootherKind { one_euro, exponential, one_euro_auto_calibrate };

  struct Settings {
    Side hand = Side::RIGHT;
    int x = 320;
    int y = 240;
    int width = 320;
    int height = 240;
    SmootherKind smoother = SmootherKind::one_euro;
    Clock clock{};  // the smoothers' clock; the monotonic one when empty
  };

  explicit TouchMouse(Settings settings);

  // Reads "hand" (a side, required), "x", "y" (the defaults depend on the
  // hand), "width", "height" (at least 8) and "smoother" ("ExponentialSmoother",
  // "OneEuroSmootherAutoCalibrate", anything else the One Euro smoother).
  static std::shared_ptr<TouchMouse> from_kwargs(const Json& entry);

  // The hand point, normalised, each coordinate clamped to 0..1.
  static cv::Vec3d get_hand_point(const Hand& hand);

  // Records the view's size on its first run; moves the cursor to the
  // published dominant point once a check has published one.
  void action(const PersonPtr& person, View* view) override;

  // The AOI mapping: a normalised point to screen pixels through the box as
  // it stands, truncated and clamped; none while no pixel size is known.
  std::optional<std::pair<int, int>> _scale_to_screen(const cv::Vec3d& point) const;

  const AOIElementPtr& box() const { return box_; }
  int zoom_index() const { return zoom_index_; }
  SmootherKind smoother_kind() const { return smoother_kind_; }
  // The view size the first action recorded.
  std::optional<cv::Size> view_size() const;

 protected:
  bool test(const PersonPtr& person) override;

 private:
  void handle_flags();
  // The box's centre moves to the last drawn hand point; with none, it stays.
  void butterfly();
  void handle_zoom(bool zoom_in);
  // The pixels the box lives in: the frame it was drawn on, else the view
  // size the first action recorded.
  std::optional<cv::Size> box_pixels(const AOIElement::Box& box) const;
  std::unique_ptr<Smoother> make_smoother(SmootherKind kind, const Clock& clock) const;

  const AOIElementPtr box_;
  const std::array<std::pair<int, int>, 6> zoom_levels_;
  const std::shared_ptr<WindowsMouse> mouse_;
  const std::shared_ptr<Display> display_;
  const std::shared_ptr<Flags> flags_;
  const SmootherKind smoother_kind_;

  // Frame loop only.
  std::unique_ptr<Smoother> dom_smoother_;
  std::unique_ptr<Smoother> off_smoother_;
  int zoom_index_ = START_ZOOM_INDEX;

  mutable std::mutex view_mu_;
  std::optional<cv::Size> view_size_;
  std::atomic<bool> published_{false};  // a check has published the dominant point
};

}  // namespace corvane::plugins::touch_mouse
