#pragma once
// Hands on a grid for the pointer pose tests, where a mapping is checked to
// the last digit: the 21 points of one hand in normalised picture coordinates
// (x already mirrored, y down), placed by its palm centre and scaled by one
// unit, with each finger stretched or folded, and persons holding them.
// (HandShape of hand_shapes.h places a hand by its wrist, with sizes that are
// not exact in binary.)
//
// In units the palm is a 3-4-5 triangle (wrist, little-finger and index
// knuckles), so palm_scalar is 12 units, and the fingers point up the
// picture. With a power-of-two unit and palm centres in sixteenths every
// coordinate is exact, and so are the distances along one axis (the spread of
// the thumb from the index tip, the little finger's length of 4 units).

#include <memory>
#include <optional>
#include <string>

#include "lib/modules/person.h"

namespace corvane::testing {

struct GridHand {
  cv::Point2d palm{0.5, 0.5};  // the palm centre: midpoint of wrist and middle knuckle
  double unit = 1.0 / 16;      // palm_scalar is 12 units: 0.75 (near); 1/32 gives 0.375, 1/64 0.1875 (far)
  bool thumb = true;           // stretched out to the side, else tucked against the palm
  bool index = true, middle = true, ring = true, pinky = true;  // stretched, else folded onto the palm
  // The thumb tip this many lengths of the stretched little finger (4 units)
  // right of the index tip (0 touches it: a pinch); none keeps the thumb's place.
  std::optional<double> spread;
};

inline PointMap grid_hand_points(const GridHand& s) {
  // Units to the picture: the palm centre (1, 2) lands on s.palm, up is -y.
  auto at = [&](double u, double v) { return Point(s.palm.x + (u - 1) * s.unit, s.palm.y - (v - 2) * s.unit, 0); };
  PointMap p{{"wrist", at(0, 0)}, {"thumb_lowerj", at(3.5, 1)}, {"thumb_base", at(4.5, 2)}};
  p.emplace_back("thumb_upperj", at(5.5, 3));
  p.emplace_back("thumb_tip", s.thumb ? at(6.5, 4) : at(4.5, 2.5));
  const std::pair<const char*, double> fingers[] = {{"index", 3}, {"middle", 2}, {"ring", 1}, {"pinky", 0}};
  const bool out[] = {s.index, s.middle, s.ring, s.pinky};
  for (int i = 0; i < 4; ++i) {
    const std::string f = fingers[i].first;
    const double x = fingers[i].second;
    p.emplace_back(f + "_base", at(x, 4));
    p.emplace_back(f + "_lowerj", at(x, 6));
    p.emplace_back(f + "_upperj", at(x, 7));
    // Folded: the tip back on the palm, nearer its centre than the knuckle.
    p.emplace_back(f + "_tip", out[i] ? at(x, 8) : at(x == 0 ? 0.5 : x, 2.5));
  }
  if (s.spread) {
    for (auto& [name, point] : p)
      if (name == "thumb_tip") point = at(3 + *s.spread * 4, s.index ? 8 : 2.5);
  }
  return p;
}

// A person showing the given hands (none: that hand not found).
inline PersonPtr person_with_grid_hands(std::optional<GridHand> left, std::optional<GridHand> right) {
  auto person = std::make_shared<Person>();
  auto points = [](const std::optional<GridHand>& s) -> std::optional<PointMap> {
    if (!s) return std::nullopt;
    return grid_hand_points(*s);
  };
  person->set_hands(std::make_shared<Hands>(Hands::from_points(points(left), points(right))));
  return person;
}

inline PersonPtr person_with_grid_hand(Side side, const GridHand& hand) {
  return side == Side::LEFT ? person_with_grid_hands(hand, std::nullopt) : person_with_grid_hands(std::nullopt, hand);
}

}  // namespace corvane::testing
