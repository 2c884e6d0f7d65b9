#pragma once
// Body-point distance: measures the distance and the direction between two
// parts of the person (each a hand, the body or the head) and holds while the
// distance is greater than a threshold and the direction lies within an
// interval of angles. The reference points: the index fingertips for two
// hands, else a hand's palm centre, the shoulders' midpoint of the body and
// the nose tip of the head. Body points are pixels; they are brought to the
// 0..1 scale of hand and head points by the size of their frame first.
//
// Threads: check (frame loop) alone measures; the base action runs the bound
// operation on the pose's strand.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/common/json.h"
#include "lib/gestures/base/pose.h"

namespace corvane::plugins::body_points {

// Which part a point name designates: the first of "body", "hand" (with
// "left" or "right"), "head" that it contains; letter case matters.
enum class Part { none, body, left_hand, right_hand, head };
Part part_of(const std::string& name);

// (angle in radians, distance) of each pair, in the order of its name.
std::pair<double, double> _get_hands_dist(const Hand& first, const Hand& second);
// nullopt for a body without both shoulders or without its frame size.
std::optional<std::pair<double, double>> _get_hand_body_dist(const Hand& hand, const Body& body);
std::pair<double, double> _get_hand_head_dist(const Hand& hand, const Head& head);
std::optional<std::pair<double, double>> _get_body_head_dist(const Body& body, const Head& head);

class BodyPoint : public Pose {
 public:
  struct Settings {
    std::string point1;
    std::string point2;
    double threshold_distance = 0;
    std::pair<double, double> interval_angle{0, 0};  // degrees, both included
  };

  BodyPoint(Settings settings, BoundOperation method, Json args);

  // Refused: "point1" or "point2" missing or not text, "threshold_distance"
  // missing or not a number, "interval_angle" not two numbers.
  static std::shared_ptr<BodyPoint> from_kwargs(const Json& entry);

  // The last measure taken; kept while no measure can be taken.
  double distance() const { return distance_; }
  double angle() const { return angle_; }
  TrackedPart tracked_part() const override;

 protected:
  bool test(const PersonPtr& person) override;

 private:
  const Settings s_;
  const Part part1_;
  const Part part2_;
  double distance_ = 0;  // frame loop only
  double angle_ = 0;
};

}  // namespace corvane::plugins::body_points
