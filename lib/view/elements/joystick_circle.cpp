/*
 * Loads both skin pictures at construction; each draw then picks one from the current point and
 * angle and mixes it into the frame in place.
 */
#include "lib/view/elements/joystick_circle.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "lib/view/elements/utils.h"

namespace corvane {

JoystickCircle::JoystickCircle(const std::string& skin, int x, int y, Options o)
    : JoystickArea(x, y, o.width, o.height) {
  const cv::Size size(o.width, o.height);
  deadzone_image_ = utils::resize(utils::read_picture_bgra(skin + "_deadzone.png"), size);
  direction_image_ = utils::resize(utils::read_picture_bgra(skin + "_direction.png"), size);
}

cv::Mat JoystickCircle::picture() const {
  const cv::Point p = point();
  if (contains(p.x, p.y)) return deadzone_image_;
  // fmod keeps the sign of its input, so a negative angle gets 360 added: -90 (above) becomes 270
  // and the arrow is turned by 0, while 0 (right) turns it by 270.
  const double a = std::fmod(angle(), 360.0);
  return utils::rotate(direction_image_, 270.0 - (a < 0 ? a + 360.0 : a));
}

void JoystickCircle::blend(cv::Mat& frame, const cv::Mat& picture, int x, int y) {
  if (frame.type() != CV_8UC3 || picture.type() != CV_8UC4) return;
  // The intersection is empty when the picture lies wholly outside the frame, and then neither
  // loop runs.
  const cv::Rect area = cv::Rect(x, y, picture.cols, picture.rows) & cv::Rect(0, 0, frame.cols, frame.rows);
  for (int row = area.y; row < area.y + area.height; ++row) {
    const auto* src = picture.ptr<cv::Vec4b>(row - y);
    auto* dst = frame.ptr<cv::Vec3b>(row);
    for (int col = area.x; col < area.x + area.width; ++col) {
      const cv::Vec4b& p = src[col - x];
      const double a = p[3] / 255.0;
      for (int c = 0; c < 3; ++c) dst[col][c] = static_cast<uchar>(a * p[c] + (1 - a) * dst[col][c]);
    }
  }
}

void JoystickCircle::update(cv::Mat& frame) { blend(frame, picture(), x(), y()); }

}  // namespace corvane
