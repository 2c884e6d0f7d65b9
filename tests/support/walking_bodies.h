#pragma once
// Whole bodies (33 points, detector order) in frame pixels for the walking
// classifier's tests: a person standing, or mid-stride with the legs apart.

#include <cmath>

#include "data/gestures/plugins/walking/classifier.h"

namespace corvane::testing {

// Standing upright, `lean` pixels of sideways shift in the upper body.
inline plugins::walking::BodyArray standing_body(double lean = 0) {
  plugins::walking::BodyArray b;
  const double cx = 320;
  for (int i = 0; i <= 10; ++i) b[i] = cv::Point3d(cx + lean + (i % 3 - 1) * 6, 100 + i, -0.3);  // the head
  b[11] = {cx + lean - 40, 160, -0.1};
  b[12] = {cx + lean + 40, 160, -0.1};
  b[13] = {cx + lean - 48, 220, 0};
  b[14] = {cx + lean + 48, 220, 0};
  for (int i = 15; i <= 22; ++i) b[i] = cv::Point3d(cx + lean + (i % 2 ? -50 : 50), 275 + i, 0);  // wrists, hands
  b[23] = {cx - 25, 290, 0};
  b[24] = {cx + 25, 290, 0};
  b[25] = {cx - 26, 380, 0.05};
  b[26] = {cx + 26, 380, 0.05};
  b[27] = {cx - 27, 470, 0.1};
  b[28] = {cx + 27, 470, 0.1};
  for (int i = 29; i <= 32; ++i) b[i] = cv::Point3d(cx + (i % 2 ? -27 : 27) + (i >= 31 ? 8 : 0), 478, 0.1);
  return b;
}

// Mid-stride: the legs swing `angle` radians apart from the vertical, the
// left forwards and the right backwards.
inline plugins::walking::BodyArray striding_body(double angle) {
  plugins::walking::BodyArray b = standing_body();
  const double thigh = 90, shin = 90;
  auto leg = [&](int hip, int knee, int ankle, int heel, int toe, double a) {
    b[knee] = b[hip] + cv::Point3d(thigh * std::sin(a), thigh * std::cos(a), 0);
    b[ankle] = b[knee] + cv::Point3d(shin * std::sin(a * 0.5), shin * std::cos(a * 0.5), 0);
    b[heel] = b[ankle] + cv::Point3d(-4, 8, 0);
    b[toe] = b[ankle] + cv::Point3d(10, 8, 0);
  };
  leg(23, 25, 27, 29, 31, angle);
  leg(24, 26, 28, 30, 32, -angle);
  return b;
}

}  // namespace corvane::testing
