/*
 * Turns a head tilt and a set of face points into two scaled, rotated arrows on the frame.
 * set_values() leaves the input under the mutex; update() takes it from there, refreshes the icon
 * scales and the triggered flag, and goes on to the geometry only for points it has not yet
 * handled. The points then become pixels, head_orientation() derives the head's axes from them,
 * and draw_icons() places the arrows around the nose.
 */
#include "lib/view/elements/head_tilt.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "lib/common/errors.h"
#include "lib/view/elements/utils.h"

namespace corvane {

double clamp_value(double value, double min_value, double max_value) {
  // A NaN value comes out as NaN, since both comparisons with it are false.
  return std::max(std::min(value, max_value), min_value);
}

std::optional<cv::Vec3d> normalise_vector(const cv::Vec3d& vector) {
  const double length = cv::norm(vector);
  if (length == 0) return std::nullopt;
  return vector / length;
}

HeadTiltElement::HeadTiltElement(Options o)
    : max_scale_(o.max_scale),
      min_scale_(o.min_scale),
      max_angle_(o.max_angle),
      deadzone_(o.deadzone),
      left_icon_(utils::read_picture_bgra(o.left_skin)),
      right_icon_(utils::read_picture_bgra(o.right_skin)),
      left_scale_(o.min_scale),
      right_scale_(o.min_scale),
      scale_smoother_(1.5, 0.0, 1.0, std::move(o.clock)) {}

bool HeadTiltElement::outside_deadzone(double angle, double max_angle, double deadzone) {
  const double a = clamp_value(angle, -max_angle, max_angle);
  // Both comparisons are strict: with a dead zone of 5, a tilt of exactly 5 is still inside. If
  // the dead zone is at least as large as a positive max_angle, the clamped tilt can never leave
  // it.
  return a < -deadzone || a > deadzone;
}

void HeadTiltElement::set_values(const Landmarks& landmarks, double angle) {
  std::lock_guard lock(mu_);
  landmarks_ = Landmarks(landmarks.items());
  tilt_angle_ = angle;
  // Set under the same lock as the points, so update() cannot see the flag without the points it
  // announces.
  fresh_ = true;
}

double HeadTiltElement::tilt_angle() const {
  std::lock_guard lock(mu_);
  return tilt_angle_;
}

void HeadTiltElement::update_icon_scales(double angle) {
  const double a = clamp_value(angle, -max_angle_, max_angle_);
  const double range = max_scale_ - min_scale_;
  double left = min_scale_, right = min_scale_;
  if (a < -deadzone_) {
    // Growth starts from zero at the edge of the dead zone, so the icon does not jump there. The
    // excess is divided by the whole max_angle_: with the defaults, -20 gives 0.5 + 15 / 20 * 1.0
    // * 1.1 = 1.325.
    left = min_scale_ + std::fabs(a + deadzone_) / max_angle_ * range * SCALE_SPEED;
  } else if (a > deadzone_) {
    right = min_scale_ + (a - deadzone_) / max_angle_ * range * SCALE_SPEED;
  }
  left_scale_.store(left);
  right_scale_.store(right);
  triggered_.store(outside_deadzone(angle, max_angle_, deadzone_));
}

std::optional<cv::Matx33d> HeadTiltElement::head_orientation(const Landmarks& p) {
  std::optional<cv::Vec3d> f = normalise_vector(p["nose-tip"] - p["nose-bridge"]);
  if (!f) return std::nullopt;
  std::optional<cv::Vec3d> e = normalise_vector(p["left-eye-left"] - p["right-eye-right"]);
  if (!e) return std::nullopt;
  // Perpendicular to both the eye line and the nose direction. If those two are parallel the
  // product has length 0 and there is no orientation.
  std::optional<cv::Vec3d> s = normalise_vector(e->cross(*f));
  if (!s) return std::nullopt;
  std::optional<cv::Vec3d> u = normalise_vector(f->cross(*s));
  if (!u) return std::nullopt;
  // Matx33d is filled row by row, so each row lists one component of s, u and f to make them the
  // columns.
  return cv::Matx33d((*s)[0], (*u)[0], (*f)[0], (*s)[1], (*u)[1], (*f)[1], (*s)[2], (*u)[2], (*f)[2]);
}

double HeadTiltElement::map_face_size_to_scale(double face_size) const {
  const double c = clamp_value(face_size, FACE_SIZE_MIN, FACE_SIZE_MAX);
  // With the default scales the factor stays at 5 up to a face size of 115 (scale 1.0), then falls
  // until it reaches 4 at 132.5 (scale 1.25).
  const double scale = min_scale_ + (c - FACE_SIZE_MIN) / (FACE_SIZE_MAX - FACE_SIZE_MIN) * (max_scale_ - min_scale_);
  return clamp_value(ICON_SCALE_MAX / scale, ICON_SCALE_MIN, ICON_SCALE_MAX);
}

void HeadTiltElement::draw_icons(cv::Mat& frame, const Landmarks& points, const cv::Matx33d& rotation,
                                 double angle) {
  const cv::Vec3d nose = points["nose-tip"];
  // The offset is in head axes: 10 pixels along s, to opposite sides for the two icons, and 10
  // backwards along f. The rotation carries it into the image before the nose position is added.
  const cv::Vec3d left_anchor = rotation * cv::Vec3d(-10.0, 0, -10.0) + nose;
  const cv::Vec3d right_anchor = rotation * cv::Vec3d(10.0, 0, -10.0) + nose;
  const double face = cv::norm(points["left-eye-left"] - points["right-eye-right"]);
  double smoothed;
  {
    // The smoother keeps state between draws and shares the mutex; the lock ends before the slower
    // image work.
    std::lock_guard lock(mu_);
    smoothed = scale_smoother_.update(0, face).second;
  }
  const double k = map_face_size_to_scale(smoothed);
  const double offset_x = OFFSET_X, offset_y = OFFSET_Y_MULTIPLIER * k;
  auto size_of = [k](const cv::Mat& icon, double scale) {
    return cv::Size(truncate_pixel(icon.cols * scale * k / 6), truncate_pixel(icon.rows * scale * k / 6));
  };
  const cv::Size left_size = size_of(left_icon_, left_scale()), right_size = size_of(right_icon_, right_scale());
  // cv::resize throws for an empty target size, so if either icon shrinks to nothing, neither is
  // drawn.
  if (left_size.width <= 0 || left_size.height <= 0 || right_size.width <= 0 || right_size.height <= 0) return;
  cv::Mat left, right;
  cv::resize(left_icon_, left, left_size, 0, 0, cv::INTER_LINEAR);
  cv::resize(right_icon_, right, right_size, 0, 0, cv::INTER_LINEAR);
  left = utils::rotate(left, -angle);
  right = utils::rotate(right, -angle);
  // The sideways offset is a fixed 50 pixels, while the upward one is 15 * k, so 60 to 75.
  // Placement uses the icon sizes from before the rotation.
  const int left_x = truncate_pixel(left_anchor[0] - offset_x - left_size.width / 2.0);
  const int left_y = truncate_pixel(left_anchor[1] - offset_y - left_size.height / 2.0);
  const int right_x = truncate_pixel(right_anchor[0] + offset_x - right_size.width / 2.0);
  const int right_y = truncate_pixel(right_anchor[1] - offset_y - right_size.height / 2.0);
  utils::overlay_image(frame, left, left_x, left_y);
  utils::overlay_image(frame, right, right_x, right_y);
}

void HeadTiltElement::update(cv::Mat& frame) {
  if (frame.dims != 2 || frame.type() != CV_8UC3) return;
  Landmarks points;
  double angle;
  bool fresh;
  {
    std::lock_guard lock(mu_);
    if (landmarks_.empty()) return;
    angle = tilt_angle_;
    fresh = fresh_;
    // Cleared together with the read and before drawing: points that arrive during the draw set it
    // again for the next frame, and a draw that fails is not repeated with the same points.
    fresh_ = false;
    if (fresh) points = landmarks_;
  }
  update_icon_scales(angle);
  if (!fresh) return;  // the points were drawn already: nothing new to place
  try {
    // The pixel copy: the stored points stay normalised.
    const double w = frame.cols, h = frame.rows;
    PointMap pixels;
    for (const auto& [name, p] : points) {
      pixels.emplace_back(name, Point(clamp_value(p[0] * w, -w, w), clamp_value(p[1] * h, -h, h), p[2]));
    }
    const Landmarks scaled(std::move(pixels));
    if (std::optional<cv::Matx33d> rotation = head_orientation(scaled)) draw_icons(frame, scaled, *rotation, angle);
  } catch (const Error&) {
    // Points without the four the geometry needs, or no finite pixel place:
    // this frame shows no icons.
  }
}

}  // namespace corvane
