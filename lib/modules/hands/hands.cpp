#include "lib/modules/hands/hands.h"

#include "lib/common/errors.h"

namespace corvane {

namespace {
bool holds_points(const HandPtr& hand) { return hand && !hand->empty(); }
}  // namespace

Hands::Hands(std::optional<Side> dominant, HandPtr left, HandPtr right)
    : dominant_(dominant),
      left_(left ? std::move(left) : std::make_shared<Hand>(Side::LEFT)),
      right_(right ? std::move(right) : std::make_shared<Hand>(Side::RIGHT)) {}

Hands Hands::from_dict(const Json& data) {
  if (!data.is_null() && !data.is_object()) throw TypeError("hands data must be a mapping, got " + py_repr(data));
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
