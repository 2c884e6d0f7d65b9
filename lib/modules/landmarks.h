#pragma once
// A landmark set: named points of one detector in one frame, in insertion order.
// Body, Hand and Head derive from it and add derived measures through the
// derived_point hook, so a measure such as a palm centre can stand in for a
// point of the same name in distance().

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/common/json.h"

namespace corvane {

using Point = cv::Vec3d;
// An ordered mapping from point name to point.
using PointMap = std::vector<std::pair<std::string, Point>>;
// Detector point index to point name, in the order the names are to appear.
using LabelMap = std::vector<std::pair<int, std::string>>;
// Both directions of a label map; KeyError for an index or name it lacks.
const std::string& label_name(const LabelMap& map, int index);
int label_index(const LabelMap& map, std::string_view name);

// A class-wide threshold that the start-up reads from the configuration. Only a
// person model that was never made ready (a test, a tool) lacks one: that
// throws TypeError naming the setting instead of comparing with nothing.
double required_threshold(const std::optional<double>& value, const char* key);

class Landmarks {
 public:
  using const_iterator = PointMap::const_iterator;

  Landmarks() = default;
  explicit Landmarks(PointMap data);
  virtual ~Landmarks() = default;

  // Builds a set of the kind Self from a mapping; the entries are copied in order.
  static Landmarks from_dict(const PointMap& data) { return Landmarks(data); }
  // The same from a JSON object of name to [x, y, z]; TypeError on other shapes.
  static Landmarks from_dict(const Json& data) { return Landmarks(points_from_json(data)); }

  // Item lookup: MissingPointError naming the point when it is absent.
  const Point& operator[](std::string_view name) const { return at(name); }
  const Point& at(std::string_view name) const;
  // Lookup with a fallback; nullopt when absent.
  std::optional<Point> get(std::string_view name) const;
  Point get(std::string_view name, const Point& fallback) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  size_t size() const { return points_.size(); }
  bool empty() const { return points_.empty(); }
  explicit operator bool() const { return !points_.empty(); }

  // Stores or replaces a point; a replaced point keeps its place.
  void set(std::string_view name, const Point& point);

  const_iterator begin() const { return points_.begin(); }
  const_iterator end() const { return points_.end(); }
  const PointMap& items() const { return points_; }
  std::vector<std::string> names() const;
  std::vector<Point> values() const;

  // One row per point in the set's order, three columns (CV_64F); 0 x 3 when empty.
  cv::Mat to_array() const;

  // The stored point of that name, else the kind's derived measure of that
  // name, else MissingMemberError.
  Point get_landmark(std::string_view landmark) const;

  // Euclidean distance over x, y and z between two named points (get_landmark).
  virtual double distance(std::string_view landmark1, std::string_view landmark2) const;
  double distance_squared(std::string_view landmark1, std::string_view landmark2) const;

  // Short text form for messages: Body({'nose': (x, y, z), ...}).
  std::string str() const;

  static PointMap points_from_json(const Json& data);

 protected:
  // A derived measure that may stand in for a point name; nullopt when the
  // kind has none of that name.
  virtual std::optional<Point> derived_point(std::string_view name) const { return std::nullopt; }
  virtual std::string kind_name() const { return "Landmarks"; }

 private:
  const Point* find(std::string_view name) const;

  PointMap points_;
};

// Shared by the kinds that are built from a mapping alone (Body, Head):
// from_dict gives an object of the kind it is called on.
template <class Self>
class LandmarkKind : public Landmarks {
 public:
  using Landmarks::Landmarks;
  static Self from_dict(const PointMap& data) { return Self(data); }
  static Self from_dict(const Json& data) { return Self(points_from_json(data)); }
};

}  // namespace corvane
