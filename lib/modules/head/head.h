#pragma once
// The head landmark set: 43 named face points, normalised to the frame and
// mirrored. On top of the points: the facial plane and the projected
// (normalised) face, the eight facial metrics and the expression class chosen
// by the facial-gesture classifier, and head turn and tilt with their
// calibrated thresholds.
//
// Reading a head: measures that need a point the head lacks throw
// MissingPointError naming it; turn_ratio() (which looks its points up through
// get_landmark) throws MissingMemberError for "nose-tip"; by-name access to
// an unknown predicate throws MissingMemberError. pose(), turn_ratio(),
// tilt_angle() and array() are cached per head (see Cached): computed on the
// first successful read, safe to read from several threads at once.

#include <opencv2/core.hpp>

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/modules/cached.h"
#include "lib/modules/landmarks.h"

namespace corvane {

inline constexpr int HEAD_POINT_COUNT = 43;
using HeadArray = cv::Matx<double, HEAD_POINT_COUNT, 3>;

// Face-mesh index to point name; its order is the row order of Head::array().
extern const LabelMap HEAD_LABEL_MAP;

// The eight metrics: squared distance of the first pair over squared distance
// of the second pair, in the order the classifier receives them.
struct FacialMetric {
  std::pair<const char*, const char*> numerator;
  std::pair<const char*, const char*> denominator;
};
inline constexpr int FACIAL_METRIC_COUNT = 8;
extern const std::array<FacialMetric, FACIAL_METRIC_COUNT> FACIAL_METRICS;
using FacialMetrics = std::array<double, FACIAL_METRIC_COUNT>;

// Expression classes; a classifier's class number is a position here.
inline constexpr int GESTURE_CLASS_COUNT = 5;
extern const std::array<const char*, GESTURE_CLASS_COUNT> GESTURE_CLASSES;

// Eight metrics in, a class number (0..4, GESTURE_CLASSES order) out.
// Implementations are read by several threads at once.
class FacialGestureClassifier {
 public:
  virtual ~FacialGestureClassifier() = default;
  virtual int predict(const FacialMetrics& metrics) const = 0;
};

// The four calibrated thresholds, read once at start-up from
// "head/calibration_metrics/{turn_left,turn_right,tilt_left,tilt_right}/range_val".
struct HeadThresholds {
  std::optional<double> turn_left_ratio;
  std::optional<double> turn_right_ratio;
  std::optional<double> tilt_left_angle;
  std::optional<double> tilt_right_angle;
};

class Head : public LandmarkKind<Head> {
 public:
  using LandmarkKind::LandmarkKind;

  // Class-wide, set once at start-up before any head is read (tests may
  // install their own). Without a classifier, pose() throws RuntimeError.
  static void set_classifier(std::shared_ptr<const FacialGestureClassifier> classifier);
  static std::shared_ptr<const FacialGestureClassifier> classifier();
  static void set_thresholds(const HeadThresholds& thresholds);
  static const HeadThresholds& thresholds();

  // Coordinate-wise mean of the named points (one name: that point).
  Point get_average(std::initializer_list<std::string_view> names) const;

  // Cached: row i is the point named in row i of HEAD_LABEL_MAP.
  const HeadArray& array() const;
  // A head holding row i under the name of row i of HEAD_LABEL_MAP.
  static Head from_array(const HeadArray& rows);
  // The same from a 43 x 3 matrix (any numeric depth); ValueError otherwise.
  static Head from_array(const cv::Mat& rows);

  // The expression class name, classifier included, on every call.
  std::string evaluate() const;
  // Cached: evaluate() on first read; the classifier runs at most once per head.
  const std::string& pose() const;
  // Cached: squared distance nose tip to "left-cheek" minus that to "right-cheek".
  double turn_ratio() const;
  // Cached: angle of temple-centre minus chin-centre in the image plane,
  // atan2(y, x) + pi/2; 0 for an upright head, in (-pi/2, 3pi/2].
  double tilt_angle() const;

  bool smiling() const { return pose() == "smiling"; }
  bool open_mouth() const { return pose() == "open_mouth"; }
  bool raise_eyebrows() const { return pose() == "raise_eyebrows"; }
  bool fish_face() const { return pose() == "fish_face"; }
  // Strict comparisons with the calibrated thresholds; TypeError when the
  // threshold was never read.
  bool turn_left() const;
  bool turn_right() const;
  bool tilt_left() const;
  bool tilt_right() const;

  // Predicates by the names mode files use, aliases included ("smile",
  // "mouth_opened", "right_tilt", ...). The canonical name of a predicate
  // name, or nullopt when the name is none.
  static std::optional<std::string> predicate_name(std::string_view name);
  static bool has_predicate(std::string_view name) { return predicate_name(name).has_value(); }
  // The predicate's value; MissingMemberError for a name that is no predicate.
  bool predicate(std::string_view name) const;
  // Whether `name` is a member of a head other than a predicate: one of its
  // measures or operations, or those of the landmark set ("pose", "turn_ratio",
  // "get_average", "distance", ...).
  static bool is_other_member(std::string_view name);

 protected:
  std::string kind_name() const override { return "Head"; }

 private:
  Cached<HeadArray> array_;
  Cached<std::string> pose_;
  Cached<double> turn_ratio_;
  Cached<double> tilt_angle_;
};

using HeadPtr = std::shared_ptr<Head>;

// A plane through `origin` with a unit `normal` (the given normal divided by
// its length; a zero normal gives non-finite values, carried as they are).
class Plane {
 public:
  Plane(const Point& origin, const cv::Vec3d& normal);
  Point origin;
  cv::Vec3d normal;
};

// The plane through three points [a, b, c]: origin a, normal (a - b) x (a - c).
class Plane3Pt : public Plane {
 public:
  explicit Plane3Pt(const std::array<Point, 3>& points);
  static std::pair<Point, cv::Vec3d> get_plane_from_points(const std::array<Point, 3>& plane_points);
  // Orthogonal projections of the rows of an N x 3 CV_64F matrix onto the plane.
  cv::Mat project_points(const cv::Mat& source_points) const;
  Point project_points(const Point& source_point) const;
};

// Origin (0.5, 0.5, 0), normal (0, 0, 1); only its origin is used.
extern const Plane BASE_PLANE;

// The plane through the lower face, the left and the right face side.
Plane3Pt get_facial_plane(const Head& head);
// The head centred on its nose tip, projected onto its facial plane, scaled so
// that face width plus face height is 0.5 and moved to BASE_PLANE's origin.
Head project_landmarks(const Head& head);
// The eight metrics of a projected head, in FACIAL_METRICS order.
FacialMetrics get_metrics(const Head& projected_head);
// "lip-<i>", "face-<i>" and "nose-<i>" for the face-mesh indices of the lips,
// face-oval and nose connection sets, in that order.
std::vector<std::pair<std::string, int>> create_facial_landmark_map();

}  // namespace corvane
