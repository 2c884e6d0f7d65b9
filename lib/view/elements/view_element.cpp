/*
 * Checks asset names, turns real coordinates into pixels, and holds the parts of an element that
 * are too large for an atomic. The owner's name and the press point share one mutex, held just
 * long enough to copy or replace a value.
 */
#include "lib/view/elements/view_element.h"

#include <cmath>
#include <limits>

#include "lib/common/errors.h"
#include "lib/common/text.h"

namespace corvane {

std::string asset_path(std::string_view relative) {
  std::string name(relative);
  auto refuse = [&](const char* why) {
    return ValueError("Invalid asset path '" + name + "': " + why);
  };
  if (name.empty()) throw refuse("the name is empty");
  if (name.front() == '/') throw refuse("absolute paths are not allowed");
  if (name.find('\\') != std::string::npos) throw refuse("use '/' as separator");
  // Whole steps are compared, so "a..b.png" passes while "icons/../x.png" is refused.
  for (const std::string& step : split_at(name, '/')) {
    if (step == "..") throw refuse("'..' is not allowed");
  }
  return std::string(ASSET_DIRECTORY) + "/" + name;
}

int truncate_pixel(double value) {
  // NaN needs its own test, since it would fail both range comparisons below and reach the cast.
  // An infinity is caught by the range test.
  if (std::isnan(value)) throw ValueError("cannot convert float NaN to integer");
  double t = std::trunc(value);
  if (t < static_cast<double>(std::numeric_limits<int>::min()) ||
      t > static_cast<double>(std::numeric_limits<int>::max())) {
    throw ValueError("pixel coordinate out of range");
  }
  return static_cast<int>(t);
}

cv::Point ViewElement::scale_point(const cv::Vec3d& point, int frame_width, int frame_height) {
  // Points outside the frame stay outside: 1.25 across a width of 640 gives 800.
  return {truncate_pixel(point[0] * frame_width), truncate_pixel(point[1] * frame_height)};
}

cv::Point ViewElement::scale_point(const cv::Point2d& point, int frame_width, int frame_height) {
  return {truncate_pixel(point.x * frame_width), truncate_pixel(point.y * frame_height)};
}

std::optional<std::string> ViewElement::pose() const {
  // The copy is made under the lock, so a later set_pose cannot alter the string the caller holds.
  std::lock_guard<std::mutex> lock(mu_);
  return pose_;
}

void ViewElement::set_pose(std::optional<std::string> name) {
  std::lock_guard<std::mutex> lock(mu_);
  pose_ = std::move(name);
}

std::optional<cv::Point> ViewElement::clicked() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clicked_;
}

void ViewElement::set_clicked(std::optional<cv::Point> point) {
  std::lock_guard<std::mutex> lock(mu_);
  clicked_ = point;
}

}  // namespace corvane
