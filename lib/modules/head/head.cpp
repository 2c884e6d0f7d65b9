/*
 * Derives a head's expression, turn and tilt from its named points. For the expression, evaluate
 * flattens the points onto the plane of the face, reduces them to eight ratios and asks the
 * classifier for a class number; turn and tilt are read from the raw points and compared with
 * thresholds. The classifier and the thresholds are shared by all heads and must be set before the
 * expression or the turn and tilt predicates are read. Predicates can also be called by name
 * through one table of aliases.
 */
#include "lib/modules/head/head.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "lib/common/errors.h"
#include "lib/view/landmark_drawing.h"

namespace corvane {

// The order of the entries is the row order of a HeadArray: row 0 is "temple-left", row 1
// "temple-right". array() and from_array() both index this table, so moving an entry changes the
// meaning of every array stored or passed elsewhere.
const LabelMap HEAD_LABEL_MAP = {
    {103, "temple-left"},
    {332, "temple-right"},
    {10, "temple-centre"},
    {101, "left-undereye"},
    {330, "right-undereye"},
    {52, "left-eyebrow-lower"},
    {282, "right-eyebrow-lower"},
    {63, "left-eyebrow-top-left"},
    {296, "right-eyebrow-top-left"},
    {66, "left-eyebrow-top-right"},
    {293, "right-eyebrow-top-right"},
    {160, "left-eye-top-left"},
    {385, "right-eye-top-left"},
    {158, "left-eye-top-right"},
    {387, "right-eye-top-right"},
    {33, "left-eye-left"},
    {398, "right-eye-left"},
    {173, "left-eye-right"},
    {263, "right-eye-right"},
    {144, "left-eye-bottom-left"},
    {380, "right-eye-bottom-left"},
    {153, "left-eye-bottom-right"},
    {373, "right-eye-bottom-right"},
    {145, "left-eye-bottom"},
    {374, "right-eye-bottom"},
    {473, "left-iris"},
    {468, "right-iris"},
    {6, "nose-bridge"},
    {4, "nose-tip"},
    {132, "left-cheek"},
    {361, "right-cheek"},
    {187, "left-cheek-inner"},
    {411, "right-cheek-inner"},
    {13, "lip-top"},
    {14, "lip-bottom"},
    {78, "lip-left"},
    {308, "lip-right"},
    {81, "lip-top-left"},
    {178, "lip-bottom-left"},
    {311, "lip-top-right"},
    {402, "lip-bottom-right"},
    {164, "mouth-top"},
    {152, "chin-centre"},
};

// Each entry is a pair of points to measure over a pair that serves as the yardstick. The third,
// for example, is the lip gap over the distance from mouth to chin. The order is the feature order
// of the classifier's mean, scale and SVM, so changing it or a pair calls for a newly trained
// model.
const std::array<FacialMetric, FACIAL_METRIC_COUNT> FACIAL_METRICS = {{
    {{"left-cheek-inner", "lip-left"}, {"left-undereye", "mouth-top"}},
    {{"right-cheek-inner", "lip-right"}, {"right-undereye", "mouth-top"}},
    {{"lip-top", "lip-bottom"}, {"mouth-top", "chin-centre"}},
    {{"lip-left", "lip-right"}, {"left-undereye", "right-undereye"}},
    {{"lip-top-left", "lip-bottom-left"}, {"mouth-top", "chin-centre"}},
    {{"lip-top-right", "lip-bottom-right"}, {"mouth-top", "chin-centre"}},
    {{"left-eyebrow-lower", "left-eye-bottom"}, {"nose-tip", "mouth-top"}},
    {{"right-eyebrow-lower", "right-eye-bottom"}, {"nose-tip", "mouth-top"}},
}};

// The position is the class number the classifier answers: 0 is "resting", 3 is "smiling". Model
// files must list the same order.
const std::array<const char*, GESTURE_CLASS_COUNT> GESTURE_CLASSES = {"resting", "open_mouth", "raise_eyebrows",
                                                                       "smiling", "fish_face"};

const Plane BASE_PLANE(Point(0.5, 0.5, 0.0), cv::Vec3d(0.0, 0.0, 1.0));

namespace {

struct HeadClassState {
  std::shared_ptr<const FacialGestureClassifier> classifier;
  HeadThresholds thresholds;
};

// The function-local static is built on the first call, so the state is ready even when another
// file's static initialiser asks for it.
HeadClassState& head_class_state() {
  static HeadClassState state;
  return state;
}

double norm(const cv::Vec3d& v) { return std::sqrt(v.dot(v)); }

// Predicate names as mode files write them, each with its canonical name.
struct PredicateName {
  // name is the accepted spelling, canonical the one reported back, and read the member function
  // that gives the answer. Aliases of one predicate must agree in the last two.
  const char* name;
  const char* canonical;
  bool (Head::*read)() const;
};
const PredicateName PREDICATES[] = {
    {"smiling", "smiling", &Head::smiling},
    {"smile", "smiling", &Head::smiling},
    {"open_mouth", "open_mouth", &Head::open_mouth},
    {"opened_mouth", "open_mouth", &Head::open_mouth},
    {"mouth_open", "open_mouth", &Head::open_mouth},
    {"mouth_opened", "open_mouth", &Head::open_mouth},
    {"raise_eyebrows", "raise_eyebrows", &Head::raise_eyebrows},
    {"raised_eyebrows", "raise_eyebrows", &Head::raise_eyebrows},
    {"eyebrows_raise", "raise_eyebrows", &Head::raise_eyebrows},
    {"eyebrows_raised", "raise_eyebrows", &Head::raise_eyebrows},
    {"fish_face", "fish_face", &Head::fish_face},
    {"turn_left", "turn_left", &Head::turn_left},
    {"left_turn", "turn_left", &Head::turn_left},
    {"turn_right", "turn_right", &Head::turn_right},
    {"right_turn", "turn_right", &Head::turn_right},
    {"tilt_left", "tilt_left", &Head::tilt_left},
    {"left_tilt", "tilt_left", &Head::tilt_left},
    {"tilt_right", "tilt_right", &Head::tilt_right},
    {"right_tilt", "tilt_right", &Head::tilt_right},
};

// The match is exact and case-sensitive. The returned pointer refers to the static table and stays
// valid; nullptr means an unknown name.
const PredicateName* find_predicate(std::string_view name) {
  for (const auto& p : PREDICATES)
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace

// A head whose pose has already been cached keeps its old answer; evaluate() uses the classifier
// set at the time of the call.
void Head::set_classifier(std::shared_ptr<const FacialGestureClassifier> classifier) {
  head_class_state().classifier = std::move(classifier);
}
std::shared_ptr<const FacialGestureClassifier> Head::classifier() { return head_class_state().classifier; }
// The turn and tilt predicates compare on every call, so new thresholds also apply to heads whose
// measures are already cached.
void Head::set_thresholds(const HeadThresholds& thresholds) { head_class_state().thresholds = thresholds; }
const HeadThresholds& Head::thresholds() { return head_class_state().thresholds; }

// Averages each coordinate on its own: points with y 0.2 and 0.6 give y 0.4. The list must not be
// empty, as 0 / 0 would give NaN coordinates.
Point Head::get_average(std::initializer_list<std::string_view> names) const {
  cv::Vec3d sum(0, 0, 0);
  for (std::string_view name : names) sum += at(name);
  double n = static_cast<double>(names.size());
  return Point(sum[0] / n, sum[1] / n, sum[2] / n);
}

const HeadArray& Head::array() const {
  return array_.get([&] {
    HeadArray rows;
    for (int i = 0; i < HEAD_POINT_COUNT; ++i) {
      const Point& p = at(HEAD_LABEL_MAP[i].second);
      for (int c = 0; c < 3; ++c) rows(i, c) = p[c];
    }
    return rows;
  });
}

Head Head::from_array(const HeadArray& rows) {
  PointMap points;
  points.reserve(HEAD_POINT_COUNT);
  for (int i = 0; i < HEAD_POINT_COUNT; ++i)
    points.emplace_back(HEAD_LABEL_MAP[i].second, Point(rows(i, 0), rows(i, 1), rows(i, 2)));
  return Head(std::move(points));
}

Head Head::from_array(const cv::Mat& rows) {
  // Two layouts pass: 43 x 3 with one channel and 43 x 1 with three channels. The reshape below
  // brings both to 43 x 3, and the conversion to CV_64F makes at<double> valid for any input
  // depth.
  if (rows.dims != 2 || rows.rows != HEAD_POINT_COUNT || rows.cols * rows.channels() != 3) {
    throw ValueError("a head array has 43 rows of 3 numbers, got " + std::to_string(rows.rows) + " x " +
                     std::to_string(rows.cols * rows.channels()));
  }
  cv::Mat doubles;
  rows.reshape(1, HEAD_POINT_COUNT).convertTo(doubles, CV_64F);
  HeadArray m;
  for (int i = 0; i < HEAD_POINT_COUNT; ++i)
    for (int c = 0; c < 3; ++c) m(i, c) = doubles.at<double>(i, c);
  return from_array(m);
}

// Computes afresh on every call; pose() is the cached form. The metrics are worked out before the
// classifier is looked up, so a problem with the points shows up ahead of a classifier that is not
// set.
std::string Head::evaluate() const {
  Head projected = project_landmarks(*this);
  FacialMetrics metrics = get_metrics(projected);
  auto model = classifier();
  if (!model) throw RuntimeError("the facial-gesture classifier is not loaded: the person model is not ready");
  int cls = model->predict(metrics);
  // The number comes from a replaceable classifier, so it is checked before it indexes
  // GESTURE_CLASSES.
  if (cls < 0 || cls >= GESTURE_CLASS_COUNT) {
    throw ValueError("the facial-gesture classifier answered class " + std::to_string(cls) + ", not 0 to 4");
  }
  return GESTURE_CLASSES[cls];
}

const std::string& Head::pose() const {
  return pose_.get([&] { return evaluate(); });
}

double Head::turn_ratio() const {
  return turn_ratio_.get([&] {
    double distance_left = distance_squared("nose-tip", "left-cheek");
    double distance_right = distance_squared("nose-tip", "right-cheek");
    return distance_left - distance_right;
  });
}

double Head::tilt_angle() const {
  return tilt_angle_.get([&] {
    const Point& temple = at("temple-centre");
    const Point& chin = at("chin-centre");
    cv::Vec3d height_vector = temple - chin;
    // The angle is in radians and 0 for an upright head: y grows downwards, so chin to temple is
    // (0, -h), atan2 gives -pi/2 and the added pi/2 cancels it. A vector of (0.1, -0.1) gives
    // -pi/4 + pi/2 = pi/4, so a temple shifted towards larger x is positive.
    return std::atan2(height_vector[1], height_vector[0]) + std::numbers::pi / 2;
  });
}

// The comparison is strict, and left and right have separate thresholds. With -0.02 and 0.02, a
// ratio between them, or equal to either, is no turn.
bool Head::turn_left() const {
  double ratio = turn_ratio();
  return ratio < required_threshold(thresholds().turn_left_ratio, "head/calibration_metrics/turn_left/range_val");
}
bool Head::turn_right() const {
  double ratio = turn_ratio();
  return ratio > required_threshold(thresholds().turn_right_ratio, "head/calibration_metrics/turn_right/range_val");
}
bool Head::tilt_left() const {
  double angle = tilt_angle();
  return angle < required_threshold(thresholds().tilt_left_angle, "head/calibration_metrics/tilt_left/range_val");
}
bool Head::tilt_right() const {
  double angle = tilt_angle();
  return angle > required_threshold(thresholds().tilt_right_angle, "head/calibration_metrics/tilt_right/range_val");
}

// Needs no head, so a name can be checked before any points exist: "smile" gives "smiling", an
// unknown name gives nullopt.
std::optional<std::string> Head::predicate_name(std::string_view name) {
  if (const PredicateName* p = find_predicate(name)) return std::string(p->canonical);
  return std::nullopt;
}

bool Head::predicate(std::string_view name) const {
  const PredicateName* p = find_predicate(name);
  if (p == nullptr) {
    throw MissingMemberError(std::string(name), "'Head' object has no attribute '" + std::string(name) + "'");
  }
  return (this->*(p->read))();
}

bool Head::is_other_member(std::string_view name) {
  static constexpr std::string_view MEMBERS[] = {
      "array",     "pose", "turn_ratio", "tilt_angle",       "evaluate", "get_average",   "from_array",
      "from_dict", "get",  "distance",   "distance_squared", "to_array", "_get_landmark",
  };
  return std::find(std::begin(MEMBERS), std::end(MEMBERS), name) != std::end(MEMBERS);
}

// The normal is stored with length 1, which project_points relies on. A zero vector has no
// direction and gives NaN components.
Plane::Plane(const Point& origin, const cv::Vec3d& normal) : origin(origin) {
  double length = norm(normal);
  this->normal = cv::Vec3d(normal[0] / length, normal[1] / length, normal[2] / length);
}

Plane3Pt::Plane3Pt(const std::array<Point, 3>& points)
    : Plane(get_plane_from_points(points).first, get_plane_from_points(points).second) {}

// The first point becomes the origin, and the normal is (a - b) x (a - c), not yet of unit length.
// For (0,0,0), (1,0,0), (0,1,0) it is (0,0,1); swapping the last two points flips its sign. Three
// points on one line give a zero normal.
std::pair<Point, cv::Vec3d> Plane3Pt::get_plane_from_points(const std::array<Point, 3>& plane_points) {
  const auto& [a, b, c] = plane_points;
  cv::Vec3d ab = a - b;
  cv::Vec3d ac = a - c;
  return {a, ab.cross(ac)};
}

cv::Mat Plane3Pt::project_points(const cv::Mat& source_points) const {
  if (source_points.dims != 2 || source_points.cols != 3 || source_points.type() != CV_64F) {
    throw ValueError("points to project must be an N x 3 matrix of doubles");
  }
  cv::Mat out(source_points.rows, 3, CV_64F);
  for (int i = 0; i < source_points.rows; ++i) {
    Point p(source_points.at<double>(i, 0), source_points.at<double>(i, 1), source_points.at<double>(i, 2));
    Point q = project_points(p);
    for (int c = 0; c < 3; ++c) out.at<double>(i, c) = q[c];
  }
  return out;
}

// d is the signed distance from the plane, which holds only for a unit normal. With origin (0,0,0)
// and normal (0,0,1), the point (0.3, 0.4, 0.2) has d = 0.2 and lands on (0.3, 0.4, 0).
Point Plane3Pt::project_points(const Point& source_point) const {
  double d = (source_point - origin).dot(normal);
  return source_point - d * normal;
}

// Spans the plane with one averaged point low on the face and one on each upper side. Averaging
// lessens the effect of a single moving point, such as the chin when the mouth opens.
Plane3Pt get_facial_plane(const Head& head) {
  Point face_lower = head.get_average({"mouth-top", "chin-centre", "left-cheek", "right-cheek"});
  Point face_left = head.get_average({"left-eye-left", "temple-left"});
  Point face_right = head.get_average({"right-eye-right", "temple-right"});
  return Plane3Pt({face_lower, face_left, face_right});
}

// Removes the depth relative to the face plane, then the position and size of the face. The points
// stay in their tilted plane; they are not rotated to face the viewer.
Head project_landmarks(const Head& head) {
  const HeadArray& rows = head.array();
  const Point& nose = head["nose-tip"];
  Plane3Pt plane = get_facial_plane(head);

  HeadArray mapped;
  for (int i = 0; i < HEAD_POINT_COUNT; ++i) {
    // The plane was taken from uncentred points. For the centred ones this only adds the same
    // shift along the normal to every projection, so distances between points are unaffected.
    Point centred(rows(i, 0) - nose[0], rows(i, 1) - nose[1], rows(i, 2) - nose[2]);
    Point projected = plane.project_points(centred);
    for (int c = 0; c < 3; ++c) mapped(i, c) = projected[c];
  }
  Head mapped_head = Head::from_array(mapped);
  double face_width = mapped_head.distance("left-cheek", "right-cheek");
  double face_height = mapped_head.distance("temple-centre", "chin-centre");
  // Makes face width plus height equal 0.5. Width 0.3 and height 0.7 give a factor of 0.5, hence
  // 0.15 + 0.35.
  double scale_factor = 0.5 / (face_width + face_height);

  HeadArray result;
  for (int i = 0; i < HEAD_POINT_COUNT; ++i)
    for (int c = 0; c < 3; ++c) result(i, c) = mapped(i, c) * scale_factor + BASE_PLANE.origin[c];
  return Head::from_array(result);
}

FacialMetrics get_metrics(const Head& projected_head) {
  FacialMetrics out{};
  for (int i = 0; i < FACIAL_METRIC_COUNT; ++i) {
    const FacialMetric& m = FACIAL_METRICS[i];
    // Squared distances make each metric the square of a length ratio: a gap of 0.02 over 0.1
    // gives 0.04. A zero denominator gives infinity or NaN, which
    // SvmFacialGestureClassifier::predict answers with class 0.
    out[i] = projected_head.distance_squared(m.numerator.first, m.numerator.second) /
             projected_head.distance_squared(m.denominator.first, m.denominator.second);
  }
  return out;
}

// Lists each mesh point once per prefix, in order of first appearance, with lips before oval
// before nose. Connections (61, 146) and (146, 91) under "lip-" give lip-61, lip-146, lip-91.
// Since the prefix is part of the name, an index found in two sets is listed under both.
std::vector<std::pair<std::string, int>> create_facial_landmark_map() {
  std::vector<std::pair<std::string, int>> out;
  std::set<std::string> seen;
  auto add_set = [&](const auto& connections, const char* prefix) {
    for (const auto& [i, j] : connections) {
      for (int index : {i, j}) {
        std::string name = std::string(prefix) + std::to_string(index);
        if (seen.insert(name).second) out.emplace_back(name, index);
      }
    }
  };
  add_set(FACEMESH_LIPS, "lip-");
  add_set(FACEMESH_FACE_OVAL, "face-");
  add_set(FACEMESH_NOSE, "nose-");
  return out;
}

}  // namespace corvane
