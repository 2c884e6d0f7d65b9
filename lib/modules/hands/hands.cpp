/*
 * Derives measures and finger states from the named points of one hand, and pairs two hands with a
 * choice of the dominant one. A state such as index_folded runs its calculate function through
 * distance and the palm measures, then keeps the answer in a cache slot. The slots rely on the
 * points not changing after the first read. The limits come from one set of thresholds shared by
 * every hand.
 */
#include "lib/modules/hands/hands.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lib/common/errors.h"

namespace corvane {

namespace {
bool holds_points(const HandPtr& hand) { return hand && !hand->empty(); }

HandThresholds& hand_thresholds() {
  static HandThresholds thresholds;
  return thresholds;
}

std::string point_name(std::string_view finger, const char* part) { return std::string(finger) + part; }

double norm(const cv::Vec3d& v) { return std::sqrt(v.dot(v)); }

// Angle in degrees between two vectors, the cosine clipped to [-1, 1]; NaN
// when either vector has length 0.
double angle_between(const cv::Vec3d& p, const cv::Vec3d& q) {
  double c = p.dot(q) / (norm(p) * norm(q));
  // Rounding can put the cosine of parallel vectors just above 1, where acos would give NaN.
  if (!std::isnan(c)) c = std::clamp(c, -1.0, 1.0);
  return std::acos(c) * (180.0 / std::numbers::pi);
}
}  // namespace

// States already read keep the answer they got under the old thresholds; only those not yet cached
// see the new ones.
void Hand::set_thresholds(const HandThresholds& thresholds) { hand_thresholds() = thresholds; }
const HandThresholds& Hand::thresholds() { return hand_thresholds(); }

const Point& Hand::palm_center() const {
  // The slot's mutex is held during the computation, so a computation may read other slots but not
  // its own.
  return palm_center_.get([&] {
    const Point& middle_base = at("middle_base");
    const Point& wrist = at("wrist");
    return Point((middle_base + wrist) / 2.0);
  });
}

double Hand::palm_scalar() const {
  return palm_scalar_.get([&] {
    double wrist_index = distance("wrist", "index_base");
    double wrist_pinky = distance("wrist", "pinky_base");
    return wrist_index + wrist_pinky + distance("pinky_base", "index_base");
  });
}

double Hand::pinky_wrist_distance() const {
  return pinky_wrist_distance_.get([&] { return distance("pinky_base", "wrist"); });
}

const cv::Vec3d& Hand::palm_normal() const {
  return palm_normal_.get([&] {
    const Point& index_base = at("index_base");
    const Point& pinky_base = at("pinky_base");
    cv::Vec3d a = index_base - palm_center();
    cv::Vec3d b = pinky_base - palm_center();
    // Left and right hands mirror each other, so the factors are swapped to keep the normal on the
    // same side of the palm. A left hand with a = (1,-1,0), b = (-1,-1,0) gives z = -2; the
    // mirrored right hand with a = (-1,-1,0), b = (1,-1,0) also gives -2, and palm_facing_camera
    // is true for both.
    return side == Side::LEFT ? a.cross(b) : b.cross(a);
  });
}

bool Hand::palm_facing_camera() const { return palm_normal()[2] < 0; }

// Compares y values alone, so the answer depends on how the hand is turned.
bool Hand::hand_closed() const {
  double index_y = at("index_tip")[1];
  return index_y > at("thumb_tip")[1];
}

Json Hand::all_landmarks() const {
  static const char* const NAMES[] = {
      "wrist",        "thumb_lowerj", "thumb_base",    "thumb_upperj",  "thumb_tip",     "index_base",
      "index_lowerj", "index_upperj", "index_tip",     "middle_base",   "middle_lowerj", "middle_upperj",
      "middle_tip",   "ring_base",    "ring_lowerj",   "ring_upperj",   "ring_tip",      "pinky_base",
      "pinky_lowerj", "pinky_upperj", "pinky_tip"};
  Json out = Json::object();
  for (const char* name : NAMES) {
    const Point& p = at(name);
    out[name] = Json::array({p[0], p[1], p[2]});
  }
  return out;
}

double Hand::distance(std::string_view name1, std::string_view name2) const {
  const Point& p1 = at(name1);
  const Point& p2 = name2 == "palm_center" ? palm_center() : at(name2);
  return norm(p1 - p2);
}

std::optional<Point> Hand::derived_point(std::string_view name) const {
  if (name == "palm_center") return palm_center();
  return std::nullopt;
}

// The finger is down when its tip is no farther from the wrist than its upper joint, equality
// included: a tip at 0.21 with the joint at 0.26 is down.
bool Hand::calculate_pulldown(std::string_view finger) const {
  double tip = distance("wrist", point_name(finger, "_tip"));
  return tip <= distance("wrist", point_name(finger, "_upperj"));
}

bool Hand::calculate_scissor(std::string_view finger1, std::string_view finger2_joint) const {
  double ratio = distance(point_name(finger1, "_upperj"), finger2_joint) / palm_scalar();
  return ratio < required_threshold(thresholds().scissor_sensitivity, "hands/scissor_sensitivity");
}

bool Hand::calculate_folded(std::string_view finger) const {
  double d = distance(point_name(finger, "_tip"), "palm_center");
  // A tip nearer the palm centre than its own base is folded whatever the threshold. Otherwise a
  // plain distance is compared, not divided by palm_scalar, so that limit depends on the scale of
  // the points.
  if (d < distance(point_name(finger, "_base"), "palm_center")) return true;
  return d < required_threshold(thresholds().threshold_distance, "hands/threshold_distance");
}

bool Hand::calculate_stretched(std::string_view finger) const {
  // The thumb is judged by distance from the palm centre, the other fingers from their own base: a
  // curled finger with its tip 0.05 and its upper joint 0.07 from the base is not stretched.
  if (finger == "thumb") {
    double tip = distance("thumb_tip", "palm_center");
    return tip > distance("thumb_upperj", "palm_center");
  }
  // A named string is needed because distance takes views, and a view of a temporary would dangle
  // by the next statement.
  std::string base = point_name(finger, "_base");
  double tip = distance(point_name(finger, "_tip"), base);
  return tip > distance(point_name(finger, "_upperj"), base);
}

// Not for the thumb itself, whose tip would be measured against itself and give 0; thumb_pinched
// asks the other four fingers instead.
bool Hand::calculate_pinched(std::string_view finger) const {
  double ratio = distance(point_name(finger, "_tip"), "thumb_tip") / palm_scalar();
  return ratio < required_threshold(thresholds().pinch_sensitivity, "hands/pinch_sensitivity");
}

double Hand::angle_at_joint(std::string_view joint, std::string_view point_a, std::string_view point_b) const {
  const Point& j = at(joint);
  cv::Vec3d p = at(point_a) - j;
  cv::Vec3d q = at(point_b) - j;
  return angle_between(p, q);
}

// A thumb lying in the palm's plane is at 90 degrees to the normal, so the result is its tilt out
// of that plane to either side: 75 and 105 both give 15.
double Hand::get_thumb_angle() const {
  const Point& tip = at("thumb_tip");
  cv::Vec3d t = tip - at("thumb_base");
  return std::abs(angle_between(t, palm_normal()) - 90.0);
}

// For fingers other than the thumb only the bend at the base counts: wrist, base and lower joint
// in a straight line give 180, and curled outer joints change nothing. A NaN angle, from
// coinciding points, fails either comparison, so the finger is not extended.
bool Hand::is_finger_extended(std::string_view finger, double angle_threshold, double thumb_angle_threshold) const {
  if (finger == "thumb") return get_thumb_angle() < thumb_angle_threshold;
  if (finger == "pinky") angle_threshold -= PINKY_ANGLE_REDUCTION;
  std::string base = point_name(finger, "_base");
  return angle_at_joint(base, point_name(finger, "_lowerj"), "wrist") > angle_threshold;
}

// In these getters the slot and the finger's name must agree; a mismatch would cache one finger's
// answer under another's.
bool Hand::index_pulldown() const { return pulldown_[INDEX].get([&] { return calculate_pulldown("index"); }); }
bool Hand::middle_pulldown() const { return pulldown_[MIDDLE].get([&] { return calculate_pulldown("middle"); }); }
bool Hand::ring_pulldown() const { return pulldown_[RING].get([&] { return calculate_pulldown("ring"); }); }
bool Hand::thumb_scissor() const { return scissor_[THUMB].get([&] { return calculate_scissor("thumb", "index_base"); }); }
bool Hand::index_scissor() const { return scissor_[INDEX].get([&] { return calculate_scissor("index", "middle_tip"); }); }
bool Hand::thumb_folded() const { return folded_[THUMB].get([&] { return calculate_folded("thumb"); }); }
bool Hand::index_folded() const { return folded_[INDEX].get([&] { return calculate_folded("index"); }); }
bool Hand::middle_folded() const { return folded_[MIDDLE].get([&] { return calculate_folded("middle"); }); }
bool Hand::ring_folded() const { return folded_[RING].get([&] { return calculate_folded("ring"); }); }
bool Hand::pinky_folded() const { return folded_[PINKY].get([&] { return calculate_folded("pinky"); }); }
bool Hand::thumb_stretched() const { return stretched_[THUMB].get([&] { return calculate_stretched("thumb"); }); }
bool Hand::index_stretched() const { return stretched_[INDEX].get([&] { return calculate_stretched("index"); }); }
bool Hand::middle_stretched() const { return stretched_[MIDDLE].get([&] { return calculate_stretched("middle"); }); }
bool Hand::ring_stretched() const { return stretched_[RING].get([&] { return calculate_stretched("ring"); }); }
bool Hand::pinky_stretched() const { return stretched_[PINKY].get([&] { return calculate_stretched("pinky"); }); }
bool Hand::thumb_pinched() const {
  return pinched_[THUMB].get([&] {
    // Every other fingertip is measured (no short cut), so a hand lacking a
    // fingertip fails the same way whichever finger is pinched.
    bool index = calculate_pinched("index"), middle = calculate_pinched("middle");
    bool ring = calculate_pinched("ring"), pinky = calculate_pinched("pinky");
    return index || middle || ring || pinky;
  });
}
bool Hand::index_pinched() const { return pinched_[INDEX].get([&] { return calculate_pinched("index"); }); }
bool Hand::middle_pinched() const { return pinched_[MIDDLE].get([&] { return calculate_pinched("middle"); }); }
bool Hand::ring_pinched() const { return pinched_[RING].get([&] { return calculate_pinched("ring"); }); }
bool Hand::pinky_pinched() const { return pinched_[PINKY].get([&] { return calculate_pinched("pinky"); }); }
// The cached answers hold for the default angle limits; other limits need a direct call of
// is_finger_extended.
bool Hand::thumb_extended() const { return extended_[THUMB].get([&] { return is_finger_extended("thumb"); }); }
bool Hand::index_extended() const { return extended_[INDEX].get([&] { return is_finger_extended("index"); }); }
bool Hand::middle_extended() const { return extended_[MIDDLE].get([&] { return is_finger_extended("middle"); }); }
bool Hand::ring_extended() const { return extended_[RING].get([&] { return is_finger_extended("ring"); }); }
bool Hand::pinky_extended() const { return extended_[PINKY].get([&] { return is_finger_extended("pinky"); }); }

// A null hand is replaced by an empty one, so both pointers are set after construction.
Hands::Hands(std::optional<Side> dominant, HandPtr left, HandPtr right)
    : dominant_(dominant),
      left_(left ? std::move(left) : std::make_shared<Hand>(Side::LEFT)),
      right_(right ? std::move(right) : std::make_shared<Hand>(Side::RIGHT)) {}

Hands Hands::from_dict(const Json& data) {
  // Null data gives two empty hands and an absent side gives one; the dominant side is left open.
  if (!data.is_null() && !data.is_object()) throw TypeError("hands data must be a mapping, got " + repr_text(data));
  auto points = [&](const char* side) -> PointMap {
    if (data.is_null() || !data.contains(side)) return {};
    return Landmarks::points_from_json(data.at(side));
  };
  auto left = std::make_shared<Hand>(Side::LEFT, points("left"));
  auto right = std::make_shared<Hand>(Side::RIGHT, points("right"));
  return Hands(std::nullopt, std::move(left), std::move(right));
}

Hands Hands::from_points(std::optional<PointMap> left, std::optional<PointMap> right) {
  return Hands(std::nullopt, std::make_shared<Hand>(Side::LEFT, left.value_or(PointMap{})),
               std::make_shared<Hand>(Side::RIGHT, right.value_or(PointMap{})));
}

std::string Hands::hand_to_attribute(Side key) { return key == Side::LEFT ? "left" : "right"; }

std::string Hands::hand_to_attribute(int key) {
  if (key == 0) return "left";
  if (key == 1) return "right";
  throw ValueError("Invalid key: " + std::to_string(key));
}

std::string Hands::hand_to_attribute(std::string_view key) {
  if (key == "right" || key == "left") return std::string(key);
  throw ValueError("Invalid key: " + std::string(key));
}

// With no side set, the right hand is chosen if it has points, else the left. non_dominant prefers
// the left in the same way, so when one hand alone has points both return it. A set side is
// returned even if that hand is empty.
const HandPtr& Hands::dominant() const {
  if (!dominant_) return holds_points(right_) ? right_ : left_;
  return *dominant_ == Side::LEFT ? left_ : right_;
}

const HandPtr& Hands::non_dominant() const {
  if (!dominant_) return holds_points(left_) ? left_ : right_;
  return *dominant_ == Side::LEFT ? right_ : left_;
}

Hands::operator bool() const { return holds_points(left_) || holds_points(right_); }

std::string Hands::str() const {
  return "Hands(left=" + (left_ ? left_->str() : "None") + ", right=" + (right_ ? right_->str() : "None") + ")";
}

}  // namespace corvane
