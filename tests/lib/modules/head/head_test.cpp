/*
 * Checks the measures of Head on built faces with known coordinates: array form, facial plane and
 * projection, metrics, turn and tilt, the classified expression, and the errors of an empty head.
 * Points pass through project_landmarks into get_metrics, and the tests repeat that path on moved,
 * turned and scaled copies to show that the results hold. FixedClassifier replaces a real model,
 * so a test chooses the class and can count classifications. Thresholds and classifier are static
 * state of Head, which is why HeadTest sets and resets them around each test.
 */
#include "lib/modules/head/head.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <set>

#include "lib/common/errors.h"
#include "lib/modules/person.h"
#include "support/faces.h"

namespace corvane {
namespace {

using testing::frontal_face;
using testing::frontal_face_points;

// Answers a fixed class and counts its calls.
class FixedClassifier : public FacialGestureClassifier {
 public:
  explicit FixedClassifier(int cls) : cls_(cls) {}
  int predict(const FacialMetrics&) const override {
    ++calls;
    return cls_;
  }
  // Mutable because predict is const, and atomic so that calls from several threads would still be
  // counted exactly.
  mutable std::atomic<int> calls{0};

 private:
  int cls_;
};

class HeadTest : public ::testing::Test {
 protected:
  // The four values are, in order, the limits for turn left, turn right, tilt left and tilt right.
  // The left predicates are true below their limit and the right ones above it, so a measure
  // between the two limits of a pair is neither.
  void SetUp() override { Head::set_thresholds({-0.01, 0.01, -0.2, 0.2}); }
  void TearDown() override {
    Head::set_thresholds({});
    Head::set_classifier(nullptr);
  }
};

// The points of a head moved by `f`.
template <class F>
Head transformed(const Head& head, F f) {
  PointMap out;
  for (const auto& [name, p] : head) out.emplace_back(name, f(p));
  return Head(out);
}

// The frontal face with some relief, so that projection matters.
Head face_with_depth() {
  Head head = frontal_face();
  head.set("nose-tip", head["nose-tip"] + Point(0, 0, -0.06));
  head.set("nose-bridge", head["nose-bridge"] + Point(0, 0, -0.03));
  head.set("left-cheek", head["left-cheek"] + Point(0, 0, 0.04));
  head.set("right-cheek", head["right-cheek"] + Point(0, 0, 0.05));
  head.set("chin-centre", head["chin-centre"] + Point(0, 0, 0.01));
  head.set("temple-left", head["temple-left"] + Point(0, 0, 0.03));
  return head;
}

// The matrices are written row by row and applied from right to left: pitch about x first, then
// yaw about y, then roll about z. A product of rotations keeps lengths, so it turns a head without
// distorting it.
cv::Matx33d rotation(double yaw, double pitch, double roll) {
  cv::Matx33d rx(1, 0, 0, 0, std::cos(pitch), -std::sin(pitch), 0, std::sin(pitch), std::cos(pitch));
  cv::Matx33d ry(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw));
  cv::Matx33d rz(std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0, 0, 1);
  return rz * ry * rx;
}

TEST_F(HeadTest, ArrayOrderAndAverages) {
  Head head = frontal_face();
  ASSERT_EQ(HEAD_LABEL_MAP.size(), 43u);
  EXPECT_EQ(HEAD_LABEL_MAP[25], (std::pair<int, std::string>{473, "left-iris"}));
  EXPECT_EQ(HEAD_LABEL_MAP[26], (std::pair<int, std::string>{468, "right-iris"}));
  const HeadArray& rows = head.array();
  EXPECT_EQ(rows(0, 0), 0.40);   // temple-left
  EXPECT_EQ(rows(42, 1), 0.72);  // chin-centre
  // The array holds no names, so from_array has to give them back by row position; a changed row
  // order would attach the wrong names to the points.
  Head back = Head::from_array(rows);
  EXPECT_EQ(back.names(), head.names());
  EXPECT_EQ(back.values(), head.values());
  EXPECT_EQ(Head::from_array(cv::Mat(rows)).values(), head.values());
  EXPECT_THROW(Head::from_array(cv::Mat::zeros(42, 3, CV_64F)), ValueError);

  Point mid = head.get_average({"left-eye-left", "temple-left"});
  EXPECT_NEAR(cv::norm(mid - Point(0.40, 0.315, 0)), 0, 1e-15);
  EXPECT_EQ(head.get_average({"nose-tip"}), head["nose-tip"]);
}

TEST_F(HeadTest, PlaneFromThreePoints) {
  std::array<Point, 3> pts{Point(0, 0, 0), Point(1, 0, 0), Point(0, 1, 0)};
  // The first point is the origin, and the normal follows the cross product of the edges to the
  // second and third: (1,0,0) x (0,1,0) is (0,0,1). Swapping the last two points reverses it.
  auto [origin, normal] = Plane3Pt::get_plane_from_points(pts);
  EXPECT_EQ(origin, Point(0, 0, 0));
  EXPECT_EQ(normal, cv::Vec3d(0, 0, 1));
  std::array<Point, 3> swapped{pts[0], pts[2], pts[1]};
  EXPECT_EQ(Plane3Pt::get_plane_from_points(swapped).second, cv::Vec3d(0, 0, -1));

  Plane3Pt plane(pts), plane_swapped(swapped);
  // The normal enters a projection twice, once in the distance and once in the step back, so its
  // sign cancels: from z 0.7 both planes arrive at z 0.
  EXPECT_NEAR(cv::norm(plane.project_points(Point(0.2, 0.3, 0.7)) - Point(0.2, 0.3, 0)), 0, 1e-15);
  EXPECT_NEAR(cv::norm(plane_swapped.project_points(Point(0.2, 0.3, 0.7)) - Point(0.2, 0.3, 0)), 0, 1e-15);
  EXPECT_EQ(plane.project_points(Point(0.4, -2, 0)), Point(0.4, -2, 0));

  // A tilted plane, with rows projected together.
  Plane3Pt tilted({Point(0, 0, 1), Point(1, 0, 1), Point(0, 1, 2)});
  // The edges (1,0,0) and (0,1,1) have the cross product (0,-1,1) of length sqrt(2), so unlike the
  // planes above this one shows whether the normal is normalised.
  EXPECT_NEAR(cv::norm(tilted.normal), 1.0, 1e-15);
  cv::Mat rows = (cv::Mat_<double>(2, 3) << 0, 0, 0, 3, 1, 5);
  cv::Mat projected = tilted.project_points(rows);
  for (int i = 0; i < 2; ++i) {
    Point q(projected.at<double>(i, 0), projected.at<double>(i, 1), projected.at<double>(i, 2));
    EXPECT_NEAR((q - tilted.origin).dot(tilted.normal), 0, 1e-15);  // on the plane
  }
  EXPECT_EQ(BASE_PLANE.origin, Point(0.5, 0.5, 0));
}

TEST_F(HeadTest, FacialPlaneAndProjection) {
  // All points at one depth: the normal is along z, every projected z is the
  // scale factor times that depth, and the nose tip lands on (0.5, 0.5).
  Head flat = frontal_face(0.3);
  Plane3Pt plane = get_facial_plane(flat);
  // The sign of a normal depends on the order of the three points, so only its size counts here.
  EXPECT_NEAR(std::abs(plane.normal[2]), 1.0, 1e-15);
  EXPECT_NEAR(cv::norm(plane.origin - Point(0.5, 0.57, 0.3)), 0, 1e-15);
  Head projected = project_landmarks(flat);
  double width = std::hypot(0.28, 0), height = 0.5;  // cheeks 0.36..0.64, temple 0.22 to chin 0.72
  // The projection brings width plus height to 0.5. Here the factor is 0.5 / 0.78, about 0.641, so
  // a depth of 0.3 becomes about 0.192 and the chin, 0.22 below the nose tip, lands near y 0.641.
  double scale = 0.5 / (width + height);
  for (const auto& [name, p] : projected) EXPECT_NEAR(p[2], scale * 0.3, 1e-12) << name;
  EXPECT_NEAR(cv::norm(projected["nose-tip"] - Point(0.5, 0.5, scale * 0.3)), 0, 1e-12);
  EXPECT_NEAR(projected["chin-centre"][1], 0.5 + 0.22 * scale, 1e-12);
  EXPECT_EQ(flat["nose-tip"], Point(0.5, 0.5, 0.3));  // the source head is unchanged

  // Shifting or scaling the head moves the projection by one common vector at most.
  Head relief = face_with_depth();
  Head base = project_landmarks(relief);
  for (int variant = 0; variant < 2; ++variant) {
    Head moved = variant == 0 ? transformed(relief, [](Point p) { return p + Point(0.1, -0.2, 0.3); })
                              : transformed(relief, [](Point p) { return Point((p - Point(0.2, 0.1, 0)) * 2.5); });
    Head out = project_landmarks(moved);
    // Both sizes together come to 0.5 whatever the input size, so the head scaled by 2.5 comes out
    // as large as the shifted one.
    EXPECT_NEAR(out.distance("left-cheek", "right-cheek") + out.distance("temple-centre", "chin-centre"), 0.5, 1e-12);
    cv::Vec3d offset = out["nose-tip"] - base["nose-tip"];
    for (const auto& [name, p] : out) EXPECT_NEAR(cv::norm(p - base[name] - offset), 0, 1e-12) << name;
  }
}

TEST_F(HeadTest, MetricsPairsAndOrder) {
  // Each metric is a ratio of squared distances, for example a lip opening of 0.01 over 0.16 from
  // mouth top to chin: 0.0001 / 0.0256. The scale of the projection cancels, so the expected
  // values can be written from the unprojected face. Left and right differ in each pair, which
  // would expose swapped sides.
  FacialMetrics m = get_metrics(project_landmarks(frontal_face()));
  const double expected[] = {
      0.0041 / 0.0157,     // left cheek-inner to lip corner over left undereye to mouth top
      0.0050 / 0.0157,     // the right side
      0.0001 / 0.0256,     // lip opening over mouth top to chin
      0.0064 / 0.0144,     // mouth width over undereye distance
      0.0001 / 0.0256,     // left lip opening
      0.000144 / 0.0256,   // right lip opening
      0.00425 / 0.0036,    // left brow to eye bottom over nose tip to mouth top
      0.00305 / 0.0036,    // the right side
  };
  // The tolerance is relative because the values run from about 0.004 to 1.18.
  for (int i = 0; i < FACIAL_METRIC_COUNT; ++i) EXPECT_NEAR(m[i], expected[i], 1e-9 * expected[i]) << i;

  // Moving, turning and scaling a head together leaves its metrics alone.
  Head relief = face_with_depth();
  FacialMetrics base = get_metrics(project_landmarks(relief));
  cv::Matx33d r = rotation(0.3, -0.2, 0.25);
  // Scaled by 1.7 first, then turned, then shifted. The facial plane is taken from the head's own
  // points and turns with them, so distances on it keep their proportions.
  Head turned = transformed(relief, [&](Point p) { return Point(r * (p * 1.7) + cv::Vec3d(0.05, 0.1, -0.2)); });
  FacialMetrics moved = get_metrics(project_landmarks(turned));
  for (int i = 0; i < FACIAL_METRIC_COUNT; ++i) EXPECT_NEAR(moved[i], base[i], 1e-9 * base[i]) << i;
}

TEST_F(HeadTest, TurnAndTilt) {
  struct Case {
    Point temple, chin;
    double tilt;
  };
  const double pi = std::numbers::pi;
  const Case tilts[] = {
      {{0.5, 0.2, 0}, {0.5, 0.8, 0}, 0.0},
      {{0.6, 0.2, 0}, {0.5, 0.3, 0}, pi / 4},
      {{0.4, 0.2, 0}, {0.5, 0.3, 0}, -pi / 4},
      {{0.5, 0.2, 0.9}, {0.5, 0.8, -0.4}, 0.0},  // depth does not count
      {{0.5, 0.9, 0}, {0.5, 0.2, 0}, pi},        // upside down
  };
  for (const auto& c : tilts) {
    // Two points are enough for the tilt. y grows downwards: a temple 0.1 to the right of the chin
    // and 0.1 above it gives pi/4. With the temple below the chin the result is pi, where an
    // arctangent of the plain ratio would give 0.
    Head head(PointMap{{"temple-centre", c.temple}, {"chin-centre", c.chin}});
    EXPECT_NEAR(head.tilt_angle(), c.tilt, 1e-12);
  }

  struct TurnCase {
    double nose_x;
    double turn;
    bool left, right;
  };
  // Cheeks at x 0.36 ("left-cheek") and 0.64; thresholds -0.01 and 0.01.
  const TurnCase turns[] = {
      {0.50, 0.0, false, false},
      {0.55, 0.19 * 0.19 - 0.09 * 0.09, false, true},
      {0.45, 0.09 * 0.09 - 0.19 * 0.19, true, false},
      {0.51, 0.15 * 0.15 - 0.13 * 0.13, false, false},
  };
  for (const auto& c : turns) {
    Head head = frontal_face();
    head.set("nose-tip", {c.nose_x, 0.5, 0.0});
    // The measure is the squared distance from the nose tip to left-cheek minus that to
    // right-cheek; the cheeks share y and z, so only x matters. At 0.55 it is 0.0361 - 0.0081 =
    // 0.028, above 0.01 and so a right turn; at 0.51 it is 0.0056, between the limits.
    EXPECT_NEAR(head.turn_ratio(), c.turn, 1e-12) << c.nose_x;
    EXPECT_EQ(head.turn_left(), c.left) << c.nose_x;
    EXPECT_EQ(head.turn_right(), c.right) << c.nose_x;
  }

  // Strict comparisons: a value equal to its threshold is false.
  Head upright(PointMap{{"temple-centre", {0.5, 0.2, 0}}, {"chin-centre", {0.5, 0.8, 0}}});
  Head::set_thresholds({0.0, 0.0, 0.0, 0.0});
  EXPECT_FALSE(upright.tilt_left());
  EXPECT_FALSE(upright.tilt_right());
  EXPECT_FALSE(frontal_face().turn_left());
  // With the limits crossed, a measure of 0 lies below each left limit and above each right one,
  // so both sides are true at once: each predicate looks only at its own limit.
  Head::set_thresholds({0.001, -0.001, 0.1, -0.1});
  EXPECT_TRUE(upright.tilt_left());
  EXPECT_TRUE(upright.tilt_right());
  EXPECT_TRUE(frontal_face().turn_left());
  EXPECT_TRUE(frontal_face().turn_right());

  // A missing threshold fails its own predicate on every read, and no other.
  Head::set_thresholds({std::nullopt, 0.01, -0.2, 0.2});
  Head head = frontal_face();
  EXPECT_THROW(head.turn_left(), TypeError);
  EXPECT_THROW(head.turn_left(), TypeError);
  EXPECT_FALSE(head.turn_right());
  EXPECT_FALSE(head.tilt_left());
  EXPECT_FALSE(head.tilt_right());
}

TEST_F(HeadTest, ExpressionThroughTheClassifier) {
  auto smiling = std::make_shared<FixedClassifier>(3);
  Head::set_classifier(smiling);
  Head head = frontal_face();
  EXPECT_TRUE(head.smiling());
  EXPECT_FALSE(head.open_mouth());
  EXPECT_FALSE(head.raise_eyebrows());
  EXPECT_FALSE(head.fish_face());
  EXPECT_EQ(smiling->calls.load(), 1);  // four predicates, one classification
  // evaluate classifies afresh, while the four predicates share one kept result; hence the count
  // of 2 below.
  EXPECT_EQ(head.evaluate(), "smiling");
  EXPECT_EQ(smiling->calls.load(), 2);

  struct Case {
    int cls;
    const char* pose;
  };
  for (const Case& c : {Case{0, "resting"}, Case{1, "open_mouth"}, Case{2, "raise_eyebrows"}, Case{4, "fish_face"}}) {
    Head::set_classifier(std::make_shared<FixedClassifier>(c.cls));
    // A new head for each class, so that no result kept from an earlier classifier can answer.
    Head h = frontal_face();
    EXPECT_EQ(h.pose(), c.pose);
    int true_count = h.smiling() + h.open_mouth() + h.raise_eyebrows() + h.fish_face();
    EXPECT_EQ(true_count, c.cls == 0 ? 0 : 1) << c.pose;
  }

  Head::set_classifier(std::make_shared<FixedClassifier>(5));
  EXPECT_THROW(frontal_face().pose(), ValueError);
  Head::set_classifier(nullptr);
  EXPECT_THROW(frontal_face().pose(), RuntimeError);
}

TEST_F(HeadTest, PredicatesByName) {
  Head::set_classifier(std::make_shared<FixedClassifier>(3));
  Head head = frontal_face();
  struct Case {
    const char* name;
    const char* canonical;
  };
  const Case cases[] = {
      {"smile", "smiling"},         {"smiling", "smiling"},          {"mouth_opened", "open_mouth"},
      {"opened_mouth", "open_mouth"}, {"mouth_open", "open_mouth"},  {"eyebrows_raise", "raise_eyebrows"},
      {"raised_eyebrows", "raise_eyebrows"}, {"eyebrows_raised", "raise_eyebrows"}, {"fish_face", "fish_face"},
      {"left_turn", "turn_left"},   {"right_turn", "turn_right"},    {"left_tilt", "tilt_left"},
      {"right_tilt", "tilt_right"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Head::predicate_name(c.name), std::optional<std::string>(c.canonical)) << c.name;
    // This compares two readings with each other, so the fixed answers after the loop are needed
    // to show that the values themselves are right.
    EXPECT_EQ(head.predicate(c.name), head.predicate(c.canonical)) << c.name;
  }
  EXPECT_TRUE(head.predicate("smile"));
  EXPECT_FALSE(head.predicate("mouth_open"));
  for (const char* none : {"resting", "Smile", "pose", "nose-tip"}) {
    EXPECT_FALSE(Head::has_predicate(none));
    EXPECT_THROW(head.predicate(none), MissingMemberError);
  }
}

TEST_F(HeadTest, EmptyHeadProbes) {
  // Which error an empty head gives: the missing point for the projected
  // measures and the tilt; the missing member for the turn (looked up by
  // name); nothing is cached after a failure.
  Head::set_classifier(std::make_shared<FixedClassifier>(0));
  // Other exception types are not caught and would fail the test, so a probe cannot pass with an
  // unexpected error.
  auto error_of = [](auto&& read) -> std::string {
    try {
      read();
    } catch (const MissingPointError& e) {
      return "point " + e.key();
    } catch (const MissingMemberError& e) {
      return "member " + e.member();
    }
    return "(none)";
  };
  Head head;
  struct Case {
    const char* what;
    std::function<void()> read;
    const char* error;
  };
  const Case cases[] = {
      {"array", [&] { head.array(); }, "point temple-left"},
      {"project_landmarks", [&] { project_landmarks(head); }, "point temple-left"},
      {"pose", [&] { head.pose(); }, "point temple-left"},
      {"smiling", [&] { head.smiling(); }, "point temple-left"},
      {"smile by name", [&] { head.predicate("smile"); }, "point temple-left"},
      {"tilt_angle", [&] { head.tilt_angle(); }, "point temple-centre"},
      {"tilt_left", [&] { head.tilt_left(); }, "point temple-centre"},
      {"turn_ratio", [&] { head.turn_ratio(); }, "member nose-tip"},
      {"turn_right", [&] { head.turn_right(); }, "member nose-tip"},
      {"facial plane", [&] { get_facial_plane(head); }, "point mouth-top"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.read), c.error) << c.what;

  // Filled afterwards, the same object measures.
  for (const auto& [name, p] : frontal_face_points()) head.set(name, p);
  EXPECT_EQ(head.pose(), "resting");
  EXPECT_NEAR(head.tilt_angle(), 0.0, 1e-12);
  EXPECT_NEAR(head.turn_ratio(), 0.0, 1e-12);

  // The probe through a person: a removed head is the missing member.
  Person person;
  // A removed field makes the accessor throw instead of returning null.
  person.remove(Person::Field::head);
  EXPECT_THROW(person.head(), MissingMemberError);
}

TEST_F(HeadTest, FacialLandmarkMapNames) {
  auto map = create_facial_landmark_map();
  ASSERT_GE(map.size(), 3u);
  EXPECT_EQ(map[0], (std::pair<std::string, int>{"lip-61", 61}));
  EXPECT_EQ(map[1], (std::pair<std::string, int>{"lip-146", 146}));
  std::set<std::string> names;
  for (const auto& [name, index] : map) {
    // insert reports false for a name already seen, so duplicates fail here, and the count at the
    // end is then the length of the map too.
    EXPECT_TRUE(names.insert(name).second) << name;
    // The part after the first hyphen must be the mesh index, as in face-152.
    EXPECT_EQ(name.substr(name.find('-') + 1), std::to_string(index));
  }
  EXPECT_TRUE(names.count("face-152"));
  EXPECT_TRUE(names.count("nose-4"));
  EXPECT_EQ(names.size(), 40u + 36u + 24u);
}

}  // namespace
}  // namespace corvane
