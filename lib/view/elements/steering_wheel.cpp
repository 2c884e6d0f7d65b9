/*
 * Reads centre and radius once per draw, so circle and spoke agree even if a setter runs between
 * the two drawing calls.
 */
#include "lib/view/elements/steering_wheel.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace corvane {

cv::Point SteeringWheelElement::spoke_end(cv::Point centre, int radius, double degrees) {
  // With centre (600, 400), radius 40 and 90 degrees, the end is (600, 440).
  const double rad = degrees * CV_PI / 180.0;
  return {truncate_pixel(centre.x + radius * std::cos(rad)), truncate_pixel(centre.y + radius * std::sin(rad))};
}

void SteeringWheelElement::update(cv::Mat& frame) {
  const cv::Point centre = position();
  const int r = radius();
  cv::circle(frame, centre, r, cv::Scalar(255, 0, 0), 2);
  cv::line(frame, centre, spoke_end(centre, r, angle()), cv::Scalar(0, 255, 0), 2);
}

}  // namespace corvane
