/*
 * Draws landmarks and their connections on small black pictures and probes single pixels to check
 * dot sizes, drawing order, skipped connections and scaling. The later part checks the face, hand
 * and pose connection tables as graphs, by counting how often a point occurs, and then against a
 * stored face-mesh result. Points are looked up by name through a label map from index to name, so
 * the names in a test must match its map.
 */
#include "lib/view/landmark_drawing.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "lib/common/errors.h"
#include "support/npy.h"

namespace corvane {
namespace {

// Gives index i the name "p" plus i, the same names the point maps below use.
LabelMap numbered(int count) {
  LabelMap map;
  for (int i = 0; i < count; ++i) map.emplace_back(i, "p" + std::to_string(i));
  return map;
}

// Takes x before y, while cv::Mat::at wants the row first.
cv::Vec3b at(const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(y, x); }
const cv::Vec3b BLACK(0, 0, 0);
const cv::Vec3b WHITE(224, 224, 224);

TEST(DrawLandmarks, RimRadiusIsTheLargerOfRadiusPlusOneAndTwelveTenths) {
  // The larger value wins: radius 2 gives 3 over 2.4, radius 5 gives 6 either way, and radius 10
  // gives 12 over 11. The four probes find the last dot pixel, the first and last rim pixels and
  // the first pixel beyond; for radii 2 and 5 the rim is one pixel wide, so the middle two
  // coincide.
  for (auto [radius, rim] : {std::pair{2, 3}, {5, 6}, {10, 12}}) {
    cv::Mat img(60, 60, CV_8UC3, cv::Scalar(0, 0, 0));
    Landmarks points(PointMap{{"p0", Point(30, 30, 0)}});
    draw_landmarks(img, points, numbered(1), {}, DrawingSpec{cv::Scalar(0, 0, 255), -1, radius});
    EXPECT_EQ(at(img, 30 + radius, 30), cv::Vec3b(0, 0, 255)) << radius;
    EXPECT_EQ(at(img, 30 + radius + 1, 30), WHITE) << radius;
    EXPECT_EQ(at(img, 30 + rim, 30), WHITE) << radius;
    EXPECT_EQ(at(img, 30 + rim + 1, 30), BLACK) << radius;
  }
}

TEST(DrawLandmarks, SkipsConnectionsOfMissingPointsAndDrawsTheRest) {
  // Shoulders 11 and 12, left wrist 15; the left elbow 13 was filtered out.
  cv::Mat img(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  Landmarks body(PointMap{{"p11", Point(50.9, 50, 0)}, {"p12", Point(50, 150, 0)}, {"p15", Point(150, 50, 0)}});
  draw_landmarks(img, body, numbered(33), POSE_CONNECTIONS, PointSpec{}, DrawingSpec{cv::Scalar(0, 255, 0), 1, 2});
  EXPECT_EQ(at(img, 50, 100), cv::Vec3b(0, 255, 0));  // 11-12 drawn (x truncated to 50)
  // (100, 50) lies halfway between points 11 and 15, so a line joining them past the missing elbow
  // would show here.
  EXPECT_EQ(at(img, 100, 50), BLACK);                  // no 11-13 nor 13-15
  EXPECT_EQ(at(img, 150, 50), BLACK);                  // no point spec: no dots

  // Dots lie over the lines; every point is drawn, in or out of a connection.
  draw_landmarks(img, body, numbered(33), POSE_CONNECTIONS, POSE_LANDMARKS_STYLE());
  EXPECT_NE(at(img, 150, 50), BLACK);
  // Point 11's dot now covers the end of the green line left by the first call.
  EXPECT_NE(at(img, 50, 50), cv::Vec3b(0, 255, 0));

  Landmarks stranger(PointMap{{"nobody", Point(1, 1, 0)}});
  // A point whose name is not in the label map is an error, unlike a connection whose end is
  // absent, which is skipped.
  EXPECT_THROW(draw_landmarks(img, stranger, numbered(33), {}, POSE_LANDMARKS_STYLE()), KeyError);
}

TEST(DrawPersonLandmarks, DrawsScaledCopiesOfTheHandsAndLeavesThePersonAlone) {
  PointMap right;
  // In a picture 200 wide these land 8 pixels apart, from about x = 20 to 180, on row 50.
  for (int i = 0; i < 21; ++i) right.emplace_back("p" + std::to_string(i), Point(0.1 + 0.04 * i, 0.5, 0));
  Person person;
  person.set_hands(std::make_shared<Hands>(Hands::from_points(std::nullopt, right)));
  cv::Mat img(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  draw_person_landmarks(img, person, numbered(33), numbered(21));

  int dots = 0;
  for (int i = 0; i < 21; ++i) {
    // Uses the same sum and the same cut to int as the drawing, so rounding cannot put the probe
    // beside the dot.
    cv::Point p(static_cast<int>((0.1 + 0.04 * i) * 200), 50);
    dots += at(img, p.x, p.y) != BLACK;
  }
  EXPECT_EQ(dots, 21);
  EXPECT_EQ(at(img, 10, 20), BLACK);  // no body, no left hand
  EXPECT_EQ(person.hands()->right()->at("p20"), Point(0.1 + 0.04 * 20, 0.5, 0));  // still normalised

  cv::Mat empty_img(10, 10, CV_8UC3, cv::Scalar(0, 0, 0));
  draw_person_landmarks(empty_img, Person(), numbered(33), numbered(21));
  // countNonZero accepts one channel, hence the reshape.
  EXPECT_EQ(cv::countNonZero(empty_img.reshape(1)), 0);
}

// Degree of every point in a contour set.
std::map<int, int> degrees(const Connections& c) {
  std::map<int, int> d;
  for (auto [a, b] : c) ++d[a], ++d[b];
  return d;
}

TEST(FaceMeshContours, ClosedLoopsWhereTheFaceHasThemAndInTheRightPlacesOnARealFace) {
  for (const Connections* loop : {&FACEMESH_LIPS, &FACEMESH_LEFT_EYE, &FACEMESH_RIGHT_EYE, &FACEMESH_FACE_OVAL,
                                  &FACEMESH_LEFT_IRIS, &FACEMESH_RIGHT_IRIS}) {
    // Degree 2 at every point means closed rings without loose ends. The eyebrows are not in this
    // list.
    for (auto [point, degree] : degrees(*loop)) EXPECT_EQ(degree, 2) << point;
  }
  EXPECT_EQ(degrees(FACEMESH_FACE_OVAL).size(), 36u);
  EXPECT_EQ(HAND_CONNECTIONS.size(), 21u);
  EXPECT_EQ(POSE_CONNECTIONS.size(), 35u);
  // Two eyes of 16 edges, two eyebrows of 8 and the 36 of the oval join the lips; the irises add
  // nothing to this total.
  EXPECT_EQ(FACEMESH_CONTOURS.size(), FACEMESH_LIPS.size() + 2 * 16 + 2 * 8 + 36);

  // The face-mesh model's output on a photograph: 468 points (x, y, z) in pixels of its 192 input.
  auto mesh = testing::read_npy(std::string(CORVANE_TEST_DATA) + "/landmark-models/outputs/face_landmark__conv2d_21.npy");
  ASSERT_EQ(mesh.data.size(), 468u * 3);
  // Averages over distinct points: going through degrees() counts a point shared by two edges
  // once. The data is flat, so point p has its x at 3 * p and its y right after it.
  auto centre = [&](const Connections& c) {
    cv::Point2d sum(0, 0);
    auto d = degrees(c);
    for (auto [p, n] : d) sum += cv::Point2d(mesh.data[3 * p], mesh.data[3 * p + 1]);
    return sum / static_cast<double>(d.size());
  };
  cv::Point2d lips = centre(FACEMESH_LIPS), left_eye = centre(FACEMESH_LEFT_EYE), right_eye = centre(FACEMESH_RIGHT_EYE);
  cv::Point2d left_brow = centre(FACEMESH_LEFT_EYEBROW), right_brow = centre(FACEMESH_RIGHT_EYEBROW);
  cv::Point2d oval = centre(FACEMESH_FACE_OVAL);
  // Image y grows downwards, so a smaller y means higher on the face.
  EXPECT_LT(left_brow.y, left_eye.y);
  EXPECT_LT(right_brow.y, right_eye.y);
  EXPECT_LT(left_eye.y, lips.y);
  EXPECT_LT(right_eye.x, left_eye.x);  // an unmirrored picture shows the person's right eye on the left
  // The lips may sit at most 19.2 pixels to the side of the oval's centre; the wider limit in the
  // loop below is 76.8.
  EXPECT_LT(std::abs(lips.x - oval.x), 0.1 * 192);
  for (const Connections* part : {&FACEMESH_LIPS, &FACEMESH_LEFT_EYE, &FACEMESH_RIGHT_EYE}) {
    for (auto [p, n] : degrees(*part)) {
      EXPECT_LT(std::abs(mesh.data[3 * p] - oval.x), 0.4 * 192) << p;
    }
  }
}

}  // namespace
}  // namespace corvane
