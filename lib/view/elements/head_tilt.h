#pragma once
// Two arrow icons beside the face that show the head's sideways tilt (roll):
// both small inside the dead zone, and beyond it the icon on the side of the
// tilt grows with the angle (the left one for negative angles). The icons
// follow the face, turn with the tilt, and shrink a little as the face grows.
//
// The owning pose hands over the head's points and the angle from its check
// (set_values); the view draws on the frame loop. The element works on a
// copy of the points in pixels, made at each draw from the normalised points
// last given, and draws nothing more until new points come. `triggered`
// tells whether the last drawn tilt lay outside the dead zone; a pose
// decides its own output with outside_deadzone, from its own angle.

#include <opencv2/core.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "lib/drivers/base/smoothers.h"
#include "lib/modules/landmarks.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

// The larger of min(value, max_value) and min_value (min_value when the
// bounds cross).
double clamp_value(double value, double min_value, double max_value);
// `vector` over its length, or none for length 0.
std::optional<cv::Vec3d> normalise_vector(const cv::Vec3d& vector);

class HeadTiltElement : public ViewElement {
 public:
  static constexpr double DEFAULT_MAX_SCALE = 1.5;
  static constexpr double DEFAULT_MIN_SCALE = 0.5;
  static constexpr double DEFAULT_MAX_ANGLE = 20.0;
  static constexpr double MID_RANGE = 5.0;
  static constexpr double SCALE_SPEED = 1.1;
  static constexpr int OFFSET_X = 50;
  static constexpr int OFFSET_Y_MULTIPLIER = 15;
  static constexpr double FACE_SIZE_MIN = 80.0;
  static constexpr double FACE_SIZE_MAX = 150.0;
  static constexpr double ICON_SCALE_MIN = 4.0;
  static constexpr double ICON_SCALE_MAX = 5.0;

  struct Options {
    double max_scale = DEFAULT_MAX_SCALE;
    double min_scale = DEFAULT_MIN_SCALE;
    double max_angle = DEFAULT_MAX_ANGLE;  // degrees; larger tilts count as this
    double deadzone = MID_RANGE;           // degrees
    std::string left_skin = "common/left_arrow.png";
    std::string right_skin = "common/right_arrow.png";
    Clock clock{};  // of the face-size smoother; the monotonic clock when empty
  };

  // Reads both icons: FileNotFoundError naming a missing or unreadable one,
  // ValueError for a path that leaves the asset folder.
  explicit HeadTiltElement(Options options);
  HeadTiltElement() : HeadTiltElement(Options{}) {}

  // The element's rule: the tilt clamped to +-max_angle lies strictly beyond
  // +-deadzone.
  static bool outside_deadzone(double angle, double max_angle, double deadzone);

  // Keeps a copy of the head's normalised points (at least "nose-tip",
  // "nose-bridge", "left-eye-left" and "right-eye-right") and the tilt in
  // degrees for the next draw. The caller's set is never changed.
  void set_values(const Landmarks& landmarks, double angle);

  // Recomputes the scales and `triggered` from the last angle and, when new
  // points came since the last draw, draws the icons. A frame that is not
  // 8-bit BGR, or geometry that gives no orientation or no finite pixel
  // place, draws nothing and raises nothing.
  void update(cv::Mat& frame) override;

  double max_angle() const { return max_angle_; }
  double deadzone() const { return deadzone_; }
  double max_scale() const { return max_scale_; }
  double min_scale() const { return min_scale_; }
  bool triggered() const { return triggered_.load(); }
  double left_scale() const { return left_scale_.load(); }
  double right_scale() const { return right_scale_.load(); }
  double tilt_angle() const;

  // The face-size factor of the icons for a smoothed face size (pixels): a
  // larger face gives a smaller or equal factor, within 4..5.
  double map_face_size_to_scale(double face_size) const;

 private:
  void update_icon_scales(double angle);
  // The columns s, u, f of the head's orientation from pixel points, or none.
  static std::optional<cv::Matx33d> head_orientation(const Landmarks& points);
  void draw_icons(cv::Mat& frame, const Landmarks& points, const cv::Matx33d& rotation, double angle);

  const double max_scale_;
  const double min_scale_;
  const double max_angle_;
  const double deadzone_;
  const cv::Mat left_icon_;   // BGRA
  const cv::Mat right_icon_;  // BGRA

  std::atomic<bool> triggered_{false};
  std::atomic<double> left_scale_;
  std::atomic<double> right_scale_;

  mutable std::mutex mu_;  // the points, the angle, the smoother
  Landmarks landmarks_;    // normalised, as last given
  bool fresh_ = false;     // points given since the last draw
  double tilt_angle_ = 0.0;
  OneEuroSmoother scale_smoother_;
};

}  // namespace corvane
