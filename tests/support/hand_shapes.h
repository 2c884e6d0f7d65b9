#pragma once
// Hands drawn as landmark points for pose tests: an upright hand (fingers up
// the picture) in the normalised, mirrored coordinates of the hand module,
// with fingers stretched or folded, one fingertip pinched onto the thumb tip,
// the palm towards the camera or turned away, and any point moved. Persons
// carry such hands and, where a test needs them, body points.

#include <opencv2/core.hpp>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "lib/modules/person.h"

namespace corvane::testing {

struct HandShape {
  Side side = Side::RIGHT;
  cv::Point2d wrist{0.5, 0.7};
  double size = 0.1;    // wrist to the knuckles; the fingers are 0.8 of it
  bool facing = true;   // the palm towards the camera
  bool closed = false;  // a fist: every finger folded, the thumb tip across them
  std::set<std::string> folded;        // of "index", "middle", "ring", "pinky"
  std::optional<std::string> pinched;  // this fingertip on the thumb tip
  std::map<std::string, Point> moved;  // points put elsewhere last

  HandShape& fold(std::set<std::string> fingers) {
    folded = std::move(fingers);
    return *this;
  }
  HandShape& pinch(std::string finger) {
    pinched = std::move(finger);
    return *this;
  }
  HandShape& at(double x, double y) {
    wrist = {x, y};
    return *this;
  }
  HandShape& move(const std::string& point, Point to) {
    moved[point] = to;
    return *this;
  }
};

inline HandShape right_hand() { return HandShape{}; }
inline HandShape left_hand() {
  HandShape h;
  h.side = Side::LEFT;
  h.wrist = {0.3, 0.7};
  return h;
}

// The 21 points of a hand. The index side lies towards smaller x for a right
// hand facing the camera and towards larger x for a left one (so that the
// palm normal points at the camera); a turned palm swaps the sides.
inline PointMap hand_points(const HandShape& h) {
  const double u = h.size;
  const double d = (h.side == Side::RIGHT) == h.facing ? -1.0 : 1.0;  // towards the index
  const cv::Point2d w = h.wrist;
  auto at = [&](double across, double up) { return Point(w.x + d * across * u, w.y - up * u, 0); };
  PointMap p;
  p.emplace_back("wrist", at(0, 0));
  Point thumb_tip = h.closed ? at(0.0, 1.05) : at(0.7, 0.62);
  p.emplace_back("thumb_lowerj", at(0.25, 0.15));
  p.emplace_back("thumb_base", at(0.45, 0.35));
  p.emplace_back("thumb_upperj", h.closed ? at(0.3, 0.8) : at(0.6, 0.5));
  p.emplace_back("thumb_tip", thumb_tip);
  const std::pair<const char*, double> fingers[] = {{"index", 0.45}, {"middle", 0.15}, {"ring", -0.15}, {"pinky", -0.45}};
  for (const auto& [name, across] : fingers) {
    const std::string f = name;
    const bool folded = h.closed || h.folded.count(f) > 0;
    p.emplace_back(f + "_base", at(across, 1.0));
    // A folded tip lies in the palm, nearer its knuckle than its upper joint is.
    p.emplace_back(f + "_lowerj", at(across, folded ? 1.3 : 1.35));
    p.emplace_back(f + "_upperj", at(across, folded ? 1.45 : 1.6));
    Point tip = folded ? at(across, 0.6) : at(across, 1.8);
    if (h.pinched == f) tip = thumb_tip + Point(0, -0.01 * u, 0);
    p.emplace_back(f + "_tip", tip);
  }
  for (const auto& [name, point] : h.moved) {
    for (auto& [n, q] : p)
      if (n == name) q = point;
  }
  return p;
}

// A person with the hands given (none: that hand not found) and, when given,
// body points in frame pixels.
inline PersonPtr person_with(std::optional<HandShape> left, std::optional<HandShape> right,
                             std::optional<PointMap> body = std::nullopt) {
  auto person = std::make_shared<Person>();
  std::optional<PointMap> l, r;
  if (left) l = hand_points(*left);
  if (right) r = hand_points(*right);
  person->set_hands(std::make_shared<Hands>(Hands::from_points(std::move(l), std::move(r))));
  if (body) person->set_body(std::make_shared<Body>(*body));
  return person;
}

inline PersonPtr person_with_right(const HandShape& right) { return person_with(std::nullopt, right); }
inline PersonPtr person_without_hands() { return person_with(std::nullopt, std::nullopt); }

// A right hand for the extension tests (the angle at each knuckle between its
// next joint and the wrist, and the thumb's angle to the palm's normal), each
// finger in `stretched` (thumb, index, middle, ring, pinky) pointing straight
// on from the wrist, the others bent back at the knuckle; a bent thumb points
// at the camera.
inline PointMap extension_hand_points(const std::array<bool, 5>& stretched) {
  const cv::Point2d wrist(0.5, 0.8);
  PointMap p;
  p.emplace_back("wrist", Point(wrist.x, wrist.y, 0));
  const cv::Point2d thumb_base = wrist + cv::Point2d(-0.06, -0.03);
  p.emplace_back("thumb_base", Point(thumb_base.x, thumb_base.y, 0));
  p.emplace_back("thumb_tip", stretched[0] ? Point(thumb_base.x - 0.04, thumb_base.y - 0.02, 0)
                                           : Point(thumb_base.x, thumb_base.y, -0.05));
  const std::pair<const char*, double> fingers[] = {{"index", -20}, {"middle", -5}, {"ring", 10}, {"pinky", 25}};
  for (size_t i = 0; i < 4; ++i) {
    const double a = fingers[i].second * CV_PI / 180;
    const cv::Point2d dir(std::sin(a), -std::cos(a));  // up the picture, fanned
    const cv::Point2d base = wrist + 0.1 * dir;
    // Bent: the next joint 50 degrees off the line back to the wrist.
    const cv::Point2d back(-dir.x * std::cos(0.87) + dir.y * std::sin(0.87), -dir.y * std::cos(0.87) - dir.x * std::sin(0.87));
    const cv::Point2d next = base + 0.03 * (stretched[i + 1] ? dir : back);
    const std::string f = fingers[i].first;
    p.emplace_back(f + "_base", Point(base.x, base.y, 0));
    p.emplace_back(f + "_lowerj", Point(next.x, next.y, 0));
  }
  return p;
}

inline PersonPtr person_with_extension_hand(const std::array<bool, 5>& stretched) {
  auto person = std::make_shared<Person>();
  person->set_hands(std::make_shared<Hands>(Hands::from_points(std::nullopt, extension_hand_points(stretched))));
  return person;
}

// The finger thresholds of the shipped configuration, for the span of a test.
struct ShippedHandThresholds {
  HandThresholds before = Hand::thresholds();
  ShippedHandThresholds() { Hand::set_thresholds({0.1, 0.1, 0.05}); }
  ~ShippedHandThresholds() { Hand::set_thresholds(before); }
};

}  // namespace corvane::testing
