/*
 * Holds named points as a flat vector of pairs, which keeps insertion order and makes each name
 * lookup a linear scan. at(), get() and set() see stored points only, while get_landmark(), and
 * through it the distance functions, also falls back to the measures a derived kind computes. The
 * text and array forms walk the same vector, so their order is the order of insertion.
 */
#include "lib/modules/landmarks.h"

#include <cmath>

#include "lib/common/errors.h"

namespace corvane {

// The test is for presence, not for truth: a threshold of 0.0 is returned like any other.
double required_threshold(const std::optional<double>& value, const char* key) {
  if (!value) throw TypeError(std::string("the setting \"") + key + "\" was not read: the person model is not ready");
  return *value;
}

// The returned reference points into `map`, so it must not outlive it. If an index occurs twice,
// the first entry wins.
const std::string& label_name(const LabelMap& map, int index) {
  for (const auto& [i, name] : map)
    if (i == index) return name;
  throw KeyError(std::to_string(index));
}

int label_index(const LabelMap& map, std::string_view name) {
  for (const auto& [i, n] : map)
    if (n == name) return i;
  throw KeyError(std::string(name));
}

Landmarks::Landmarks(PointMap data) : points_(std::move(data)) {}

// The pointer refers to an element of points_ and stays valid only until set() appends a new name,
// which may reallocate the vector. References handed out by at() share this limit.
const Point* Landmarks::find(std::string_view name) const {
  for (const auto& entry : points_)
    if (entry.first == name) return &entry.second;
  return nullptr;
}

const Point& Landmarks::at(std::string_view name) const {
  const Point* p = find(name);
  if (p == nullptr) throw MissingPointError(std::string(name));
  return *p;
}

std::optional<Point> Landmarks::get(std::string_view name) const {
  const Point* p = find(name);
  if (p == nullptr) return std::nullopt;
  return *p;
}

Point Landmarks::get(std::string_view name, const Point& fallback) const {
  const Point* p = find(name);
  return p == nullptr ? fallback : *p;
}

void Landmarks::set(std::string_view name, const Point& point) {
  for (auto& entry : points_) {
    if (entry.first == name) {
      entry.second = point;
      return;
    }
  }
  points_.emplace_back(std::string(name), point);
}

std::vector<std::string> Landmarks::names() const {
  std::vector<std::string> out;
  out.reserve(points_.size());
  for (const auto& entry : points_) out.push_back(entry.first);
  return out;
}

std::vector<Point> Landmarks::values() const {
  std::vector<Point> out;
  out.reserve(points_.size());
  for (const auto& entry : points_) out.push_back(entry.second);
  return out;
}

cv::Mat Landmarks::to_array() const {
  cv::Mat out(static_cast<int>(points_.size()), 3, CV_64F);
  for (int i = 0; i < out.rows; ++i)
    for (int c = 0; c < 3; ++c) out.at<double>(i, c) = points_[i].second[c];
  return out;
}

Point Landmarks::get_landmark(std::string_view landmark) const {
  // Stored points come first, so a stored point hides a derived measure of the same name.
  if (const Point* p = find(landmark)) return *p;
  if (auto measure = derived_point(landmark)) return *measure;
  throw MissingMemberError(std::string(landmark),
                           "'" + kind_name() + "' object has no attribute '" + std::string(landmark) + "'");
}

double Landmarks::distance(std::string_view landmark1, std::string_view landmark2) const {
  return std::sqrt(distance_squared(landmark1, landmark2));
}

// Works on the raw sum and takes no root: (0, 0, 0) and (3, 4, 0) give 25, where distance() gives
// 5. Both points are copied, as a derived measure has no stored element to refer to.
double Landmarks::distance_squared(std::string_view landmark1, std::string_view landmark2) const {
  Point p1 = get_landmark(landmark1);
  Point p2 = get_landmark(landmark2);
  double sum = 0.0;
  for (int c = 0; c < 3; ++c) {
    double d = p1[c] - p2[c];
    sum += d * d;
  }
  return sum;
}

std::string Landmarks::str() const {
  std::string out = kind_name() + "({";
  bool first = true;
  for (const auto& [name, p] : points_) {
    if (!first) out += ", ";
    first = false;
    out += "'" + name + "': (" + float_text(p[0]) + ", " + float_text(p[1]) + ", " + float_text(p[2]) + ")";
  }
  return out + "})";
}

PointMap Landmarks::points_from_json(const Json& data) {
  PointMap out;
  // JSON null counts as an empty set, whereas other values that are not objects throw.
  if (data.is_null()) return out;
  if (!data.is_object()) throw TypeError("landmark data must be a mapping of name to point, got " + repr_text(data));
  for (auto it = data.begin(); it != data.end(); ++it) {
    const Json& v = it.value();
    if (!v.is_array() || v.size() != 3) {
      throw TypeError("point '" + it.key() + "' must be a list of three numbers, got " + repr_text(v));
    }
    out.emplace_back(it.key(), Point(as_double(v[0]), as_double(v[1]), as_double(v[2])));
  }
  return out;
}

}  // namespace corvane
