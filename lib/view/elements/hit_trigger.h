#pragma once
// A circular target on the view. A tracked point activates it by staying
// inside for the dwell time; while active the element fires the driver
// operation bound to it (once per activation for the keyboard's and mouse's
// press and toggle, on every call otherwise) and looks triggered; when the
// activation ends it releases a key or button that its operation holds.
//
// Two looks: built with a skin it shows a picture scaled to the circle and a
// triggered picture (a second file, or a brighter variant of the first) while
// active and for a few frames after; built without one it is a filled circle,
// green while active, with a red dwell animation (a closing arc or a growing
// disc). An optional label is drawn beside either look.
//
// Owners write `active`, the radius and the position from the frame loop,
// fire `action` from action workers, and the view draws on the frame loop:
// scalar fields are atomic, the pictures and colours sit behind a lock.

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/common/clock.h"
#include "lib/common/json.h"
#include "lib/drivers/base/driver.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

enum class Animation { ARC = 1, BLOOM = 2 };

// The member of that value; ValueError for another number.
Animation animation_from_value(long long value);

class HitTriggerElement : public ViewElement {
 public:
  struct Options {
    cv::Scalar color{255, 0, 0};  // resting colour of a circle element (blue)
    int radius = 40;
    double opacity = 1.0;
    std::optional<std::string> skin;            // picture below data/assets; none makes a circle element
    std::optional<std::string> triggered_skin;  // none: the skin with "_triggered.png" for its ".png"
    std::optional<std::string> text;
    double dwell = 1.0;  // seconds
    Animation animation = Animation::ARC;
    bool toggle = false;  // shortens the hold of the triggered picture
    BoundOperation method{};
    Json args = nullptr;
    Clock clock = monotonic_seconds;  // a dwell measured on the wall clock would jump with it
  };

  // Reads and prepares the pictures of a skin: FileNotFoundError naming the
  // file when a picture is missing or unreadable, ValueError for an opacity
  // outside 0..1 or a path that leaves the asset folder.
  HitTriggerElement(cv::Point pos, Options options);
  explicit HitTriggerElement(cv::Point pos);

  int radius() const { return radius_.load(); }
  // The hit test follows at once; the pictures are rescaled at the next draw.
  void set_radius(int value);

  // Advances the dwell timer with a tracked point (pixels) and returns `active`.
  bool dwell(const cv::Point2d& landmark);
  // Ends a stay without a point (its owner stops following one): inactive,
  // and the next point inside starts its dwell afresh.
  void end_stay();
  // Fires or releases the bound operation according to `active`.
  void action();
  void update(cv::Mat& frame) override;
  // Exchanges the normal and triggered pictures, or the resting and active colours.
  void swap_image();
  // Draws the dwell animation of a circle element.
  void animate(cv::Mat& frame);
  // Inside or on the circle.
  bool contains(cv::Point point) override;

  bool is_picture() const;
  cv::Scalar color() const;
  cv::Scalar default_color() const;
  cv::Scalar active_color() const;
  // Copies of the pictures (empty for a circle element).
  cv::Mat image() const;
  cv::Mat image_triggered() const;
  // Whether the triggered picture is being shown (and counted down).
  bool image_do_count() const { return image_do_count_.load(); }
  int image_counter() const { return image_counter_.load(); }
  std::optional<double> time_started() const;

  BoundOperation method() const { return method_; }
  const Json& args() const { return args_; }

  // Written by owners (the facial gesture pose writes it every frame).
  std::atomic<bool> active{false};
  // The once-per-activation operation has fired in the current activation.
  std::atomic<bool> done{false};

 private:
  cv::Mat load_picture(const std::string& path) const;
  void update_image(cv::Mat& frame);
  void update_circle(cv::Mat& frame);
  double progress() const;
  void animate_arc(cv::Mat& frame);
  void animate_bloom(cv::Mat& frame);
  Json call_args() const { return args_.is_array() ? args_ : Json::array(); }

  const Animation animation_;
  const double opacity_;
  const double dwell_;
  const bool toggle_;
  const std::optional<std::string> text_;
  const BoundOperation method_;
  const Json args_;
  const Clock clock_;

  std::atomic<int> radius_;
  std::atomic<int> image_counter_{0};
  std::atomic<bool> image_do_count_{false};

  mutable std::mutex mu_;  // everything below
  int prev_radius_;
  cv::Scalar default_color_;
  cv::Scalar color_;
  cv::Scalar active_color_{0, 255, 0};
  cv::Mat image_;
  cv::Mat image_triggered_;
  std::optional<double> time_started_;
};

using HitTriggerElementPtr = std::shared_ptr<HitTriggerElement>;

}  // namespace corvane
