#pragma once
// One hand (a landmark set that knows its side) and the pair of hands of a
// person, reachable by Side, by 0 and 1, or by "left" and "right".

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/common/json.h"
#include "lib/modules/cached.h"
#include "lib/modules/landmarks.h"
#include "lib/modules/side.h"

namespace corvane {

// The three thresholds of the finger predicates, shared by all hands. They are
// read once at start-up from "hands/pinch_sensitivity",
// "hands/scissor_sensitivity" and "hands/threshold_distance" (which the start-up
// requires, so an engine never runs without them) and never change afterwards.
struct HandThresholds {
  std::optional<double> pinch_sensitivity;    // fraction of palm_scalar
  std::optional<double> scissor_sensitivity;  // fraction of palm_scalar
  std::optional<double> threshold_distance;   // plain distance to the palm centre
};

// One hand: the 21 named points, its side and the measures poses read.
// Measures marked cached are computed on their first successful read and kept
// (see Cached); the others are computed on every read. Every measure except
// visible() throws MissingPointError naming the first point it lacks.
class Hand : public Landmarks {
 public:
  // Holds its own copy of the entries of `data`.
  explicit Hand(Side side, PointMap data = {}) : Landmarks(std::move(data)), side(side) {}

  static void set_thresholds(const HandThresholds& thresholds);
  static const HandThresholds& thresholds();

  // The fixed angles of the extension test, in degrees.
  static constexpr double DEFAULT_EXTENSION_ANGLE = 168.0;
  static constexpr double PINKY_ANGLE_REDUCTION = 5.0;
  static constexpr double DEFAULT_THUMB_TOLERANCE = 10.0;

  Side side;

  // Whether a "wrist" point is stored; never throws.
  bool visible() const { return contains("wrist"); }
  const Point& index_tip() const { return at("index_tip"); }
  const Point& thumb_tip() const { return at("thumb_tip"); }

  // Cached: midpoint of "middle_base" and "wrist".
  const Point& palm_center() const;
  // Cached: perimeter of the triangle wrist, index base, pinky base.
  double palm_scalar() const;
  // Cached: distance from "pinky_base" to "wrist".
  double pinky_wrist_distance() const;
  // Cached: (index_base - palm_center) x (pinky_base - palm_center) for a left
  // hand, the reverse order otherwise; not normalised.
  const cv::Vec3d& palm_normal() const;
  // z of palm_normal below 0.
  bool palm_facing_camera() const;
  // y of the index tip greater (lower in the picture) than y of the thumb tip.
  bool hand_closed() const;
  // The 21 points in name order as {"wrist": [x, y, z], ...}; a new object
  // each read.
  Json all_landmarks() const;

  // Euclidean distance between two stored points; `name2` may be
  // "palm_center". Only stored points are accepted as `name1`.
  double distance(std::string_view name1, std::string_view name2) const override;

  // The finger tests, computed on every call. `finger` is "thumb", "index",
  // "middle", "ring" or "pinky"; any other name fails on its missing points.
  bool calculate_pulldown(std::string_view finger) const;
  bool calculate_scissor(std::string_view finger1, std::string_view finger2_joint) const;
  bool calculate_folded(std::string_view finger) const;
  bool calculate_stretched(std::string_view finger) const;
  bool calculate_pinched(std::string_view finger) const;
  // Angle in degrees (0..180) at `joint` between the points `point_a` and
  // `point_b`; NaN when a vector has length 0.
  double angle_at_joint(std::string_view joint, std::string_view point_a, std::string_view point_b) const;
  // |angle between the thumb (base to tip) and the palm normal - 90|, degrees.
  double get_thumb_angle() const;
  bool is_finger_extended(std::string_view finger, double angle_threshold = DEFAULT_EXTENSION_ANGLE,
                          double thumb_angle_threshold = DEFAULT_THUMB_TOLERANCE) const;

  // The per-finger predicates, each cached.
  bool index_pulldown() const;
  bool middle_pulldown() const;
  bool ring_pulldown() const;
  bool thumb_scissor() const;  // thumb's upper joint near the index knuckle
  bool index_scissor() const;  // index's upper joint near the middle tip
  bool thumb_folded() const;
  bool index_folded() const;
  bool middle_folded() const;
  bool ring_folded() const;
  bool pinky_folded() const;
  bool thumb_stretched() const;
  bool index_stretched() const;
  bool middle_stretched() const;
  bool ring_stretched() const;
  bool pinky_stretched() const;
  // The thumb tip pinched with any other fingertip, by the same pinch test.
  bool thumb_pinched() const;
  bool index_pinched() const;
  bool middle_pinched() const;
  bool ring_pinched() const;
  bool pinky_pinched() const;
  bool thumb_extended() const;
  bool index_extended() const;
  bool middle_extended() const;
  bool ring_extended() const;
  bool pinky_extended() const;

 protected:
  std::optional<Point> derived_point(std::string_view name) const override;
  std::string kind_name() const override { return "Hand"; }

 private:
  enum Finger { THUMB, INDEX, MIDDLE, RING, PINKY, FINGER_COUNT };

  Cached<Point> palm_center_;
  Cached<double> palm_scalar_;
  Cached<double> pinky_wrist_distance_;
  Cached<cv::Vec3d> palm_normal_;
  Cached<bool> pulldown_[FINGER_COUNT];
  Cached<bool> scissor_[FINGER_COUNT];
  Cached<bool> folded_[FINGER_COUNT];
  Cached<bool> stretched_[FINGER_COUNT];
  Cached<bool> pinched_[FINGER_COUNT];
  Cached<bool> extended_[FINGER_COUNT];
};

using HandPtr = std::shared_ptr<Hand>;

class Hands {
 public:
  // Missing hands are new empty hands of their side.
  explicit Hands(std::optional<Side> dominant = std::nullopt, HandPtr left = nullptr, HandPtr right = nullptr);

  // From a JSON object that may hold "left" and "right", each a mapping of
  // point name to [x, y, z]; a missing, null or empty entry gives an empty hand.
  static Hands from_dict(const Json& data);
  // From the two point mappings directly (nullopt for a hand not seen).
  static Hands from_points(std::optional<PointMap> left, std::optional<PointMap> right);

  const HandPtr& left() const { return left_; }
  const HandPtr& right() const { return right_; }

  // The stored hand itself. ValueError "Invalid key: ..." for any other key.
  const HandPtr& operator[](Side key) const { return field(hand_to_attribute(key)); }
  const HandPtr& operator[](int key) const { return field(hand_to_attribute(key)); }
  const HandPtr& operator[](std::string_view key) const { return field(hand_to_attribute(key)); }
  void set(Side key, HandPtr hand) { field(hand_to_attribute(key)) = std::move(hand); }
  void set(int key, HandPtr hand) { field(hand_to_attribute(key)) = std::move(hand); }
  void set(std::string_view key, HandPtr hand) { field(hand_to_attribute(key)) = std::move(hand); }

  // "left" or "right" for a key; ValueError "Invalid key: <key>" otherwise.
  static std::string hand_to_attribute(Side key);
  static std::string hand_to_attribute(int key);
  static std::string hand_to_attribute(std::string_view key);

  // With no dominant side: the right hand if it holds points, else the left.
  const HandPtr& dominant() const;
  void set_dominant(std::optional<Side> side) { dominant_ = side; }
  const HandPtr& non_dominant() const;

  // Left first, then right; always both.
  std::array<HandPtr, 2> hands() const { return {left_, right_}; }
  // True when either hand holds points.
  explicit operator bool() const;

  std::string str() const;

 private:
  const HandPtr& field(const std::string& name) const { return name == "left" ? left_ : right_; }
  HandPtr& field(const std::string& name) { return name == "left" ? left_ : right_; }

  std::optional<Side> dominant_;
  HandPtr left_;
  HandPtr right_;
};

using HandsPtr = std::shared_ptr<Hands>;

}  // namespace corvane
