// The cartoon face: its four strokes and their geometry, what a missing point
// leaves out, the two contour outlines and the quadratic spline under the U.

#include "lib/view/elements/face_element.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

#include "lib/common/errors.h"
#include "lib/view/elements/element_factory.h"
#include "support/face_strokes.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using Cartoon = Recording<FaceElement>;

// Checks the cartoon face by what it draws. A Cartoon is the element in a recording form: a test
// gives it named points, calls update with a frame, and reads the strokes in drawing order. The
// two contour outlines are called directly with their five points, as update is not needed for
// them, and the curve functions behind such outlines are checked on plain numbers. Two further
// groups build elements from mode-file arguments, and one of them covers the outline of
// face_element_2 as well, since both take a thickness.
const cv::Scalar GREEN(0, 255, 0);

// A face with all nine names the cartoon reads, on pixels of a 640 x 480 frame.
std::vector<std::pair<std::string, cv::Point>> nine_points() {
  // The eye corners lie 21 and 11 pixels apart, both odd, so their midpoints fall on half pixels
  // and the tests can see how these are rounded.
  return {{"left-eye-top-left", {250, 200}},  {"left-eye-bottom-right", {271, 211}},
          {"right-eye-top-left", {360, 200}}, {"right-eye-bottom-right", {381, 211}},
          {"lip-left", {300, 300}},           {"lip-right", {340, 300}},
          {"lip-top", {320, 295}},            {"lip-bottom", {320, 306}},
          {"nose-tip", {320, 260}}};
}

// Works on its own copy of the points, so each call starts from a full face and removes one name
// from it.
std::vector<std::pair<std::string, cv::Point>> without(std::vector<std::pair<std::string, cv::Point>> points,
                                                       const std::string& name) {
  std::erase_if(points, [&](const auto& p) { return p.first == name; });
  return points;
}

TEST(FaceElement, DrawsNothingBeforeAFaceAndNothingForAnEmptyOne) {
  Cartoon cartoon(GREEN, 1);
  cv::Mat frame = blank();
  cartoon.update(frame);
  // This is a different state from the first update: a face has been given, but it holds no
  // points. The strokes are checked once, after both updates, so neither may draw.
  cartoon.update_face_elements(std::make_shared<Landmarks>());
  cartoon.update(frame);
  EXPECT_TRUE(cartoon.strokes.empty());
  EXPECT_EQ(cv::countNonZero(frame.reshape(1)), 0);
  EXPECT_FALSE(cartoon.contains({320, 260})) << "a click never picks the cartoon";
}

TEST(FaceElement, AWholeFaceIsTwoEyesASmileAndTheHeadInThatOrder) {
  Cartoon cartoon(GREEN, 2);
  cartoon.update_face_elements(face_on_pixels(nine_points()));
  cv::Mat frame = blank();
  cartoon.update(frame);
  // The first three strokes are all ellipses, so their kind does not tell an eye from the mouth.
  // The centres and the angles below do that.
  ASSERT_EQ(cartoon.kinds(), (std::vector<std::string>{"ellipse", "ellipse", "ellipse", "circle"}));
  const auto& s = cartoon.strokes;
  // The corners (250, 200) and (271, 211) have their middle at (260.5, 205.5), which is rounded
  // down to (260, 205).
  EXPECT_EQ(s[0].centre, cv::Point(260, 205));
  EXPECT_EQ(s[1].centre, cv::Point(370, 205));
  EXPECT_EQ(s[2].start, 0);
  // OpenCV measures angles from the x axis toward larger y, which is downward in the picture, so 0
  // to 180 covers the lower half of the ellipse.
  EXPECT_EQ(s[2].end, 180) << "the lower half: a smile, not a frown";
  for (const Stroke& stroke : s) {
    EXPECT_EQ(stroke.colour, GREEN);
    EXPECT_EQ(stroke.thickness, 2);
  }
  // Drawn: the bottom of the smile (20 across, 13 deep below its centre (320, 300)), the top of the head circle.
  EXPECT_EQ(frame.at<cv::Vec3b>(313, 320), cv::Vec3b(0, 255, 0));
  // The head's centre lies 20 pixels above the nose tip at this frame height and its radius is 92,
  // so its top is at y = 260 - 20 - 92 = 148.
  EXPECT_EQ(frame.at<cv::Vec3b>(260 - 20 - 92, 320), cv::Vec3b(0, 255, 0));
}

TEST(FaceElement, EachStrokeFollowsItsPixelsAndTheFrameHeight) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, cv::Point>> points;
    int rows;
    std::string kind;
    cv::Point centre;
    cv::Size axes;  // ellipses
    int radius;     // circles
  };
  // The expected numbers follow a few patterns. A midpoint is rounded down even when negative: (-3
  // + 0) / 2 gives -2, where C++ integer division would give -1. The mouth's half axes are a half
  // and a third of its width, rounded down, so 40 gives 20 and 13, and 31 gives 15 and 10 even
  // with the corners swapped. The head's centre is 1/24 of the rows above the nose tip: 20, 25 and
  // 30 pixels.
  const Case cases[] = {
      {"eye corners (100, 50) and (111, 61)", {{"left-eye-top-left", {100, 50}}, {"left-eye-bottom-right", {111, 61}}},
       480, "ellipse", {105, 55}, {15, 15}, 0},
      {"corners left of the frame: floor division", {{"left-eye-top-left", {-3, -1}}, {"left-eye-bottom-right", {0, 0}}},
       480, "ellipse", {-2, -1}, {15, 15}, 0},
      {"mouth 40 wide", {{"lip-left", {300, 300}}, {"lip-right", {340, 300}}, {"lip-top", {320, 295}}, {"lip-bottom", {320, 306}}},
       480, "ellipse", {320, 300}, {20, 13}, 0},
      {"mouth 31 wide, corners swapped", {{"lip-left", {331, 300}}, {"lip-right", {300, 300}}, {"lip-top", {315, 295}}, {"lip-bottom", {315, 305}}},
       480, "ellipse", {315, 300}, {15, 10}, 0},
      {"480 rows", {{"nose-tip", {320, 260}}}, 480, "circle", {320, 240}, {}, 92},
      {"600 rows: 114, not 115", {{"nose-tip", {320, 260}}}, 600, "circle", {320, 235}, {}, 114},
      {"720 rows", {{"nose-tip", {320, 260}}}, 720, "circle", {320, 230}, {}, 138},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cartoon cartoon(GREEN, 1);
    // The same width and height go to the landmarks and to the frame. If they differed, the points
    // would no longer land on the pixels in the table and the expected centres would not hold.
    cartoon.update_face_elements(face_on_pixels(c.points, 640, c.rows));
    cv::Mat frame = blank(640, c.rows);
    cartoon.update(frame);
    // Each row gives the points of one feature, so one stroke is expected, and the index 0 below
    // is valid only if it is there.
    ASSERT_EQ(cartoon.strokes.size(), 1u);
    const Stroke& s = cartoon.strokes[0];
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.centre, c.centre);
    // Axes are filled in for ellipse rows and the radius for circle rows. The other field is a
    // filler in the table, so it must not be compared.
    if (c.kind == "ellipse") EXPECT_EQ(s.axes, c.axes);
    if (c.kind == "circle") EXPECT_EQ(s.radius, c.radius);
  }
}

TEST(FaceElement, AMissingOrUnusablePointLeavesOutOnlyItsFeature) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Makes the second kind of unusable point: the name is still present, but its x is NaN. A check
  // for presence alone would let it through to the pixel arithmetic.
  auto with_nan_lip = [&] {
    auto face = face_on_pixels(nine_points());
    face->set("lip-bottom", Point(nan, 0.5, 0));
    return face;
  };
  // Both faces must give the same result, so an absent point and a NaN point are treated alike.
  for (const auto& face : {face_on_pixels(without(nine_points(), "lip-bottom")), with_nan_lip()}) {
    Cartoon cartoon(GREEN, 1);
    cartoon.update_face_elements(face);
    cv::Mat frame = blank();
    cartoon.update(frame);
    ASSERT_EQ(cartoon.kinds(), (std::vector<std::string>{"ellipse", "ellipse", "circle"})) << "eyes and head, no smile";
    // The second eye still has its usual centre, which shows that losing the smile did not disturb
    // the strokes before it.
    EXPECT_EQ(cartoon.strokes[1].centre, cv::Point(370, 205));
  }
  Cartoon cartoon(GREEN, 1);
  cartoon.update_face_elements(face_on_pixels(without(nine_points(), "right-eye-top-left")));
  cv::Mat frame = blank();
  cartoon.update(frame);
  // The list of kinds equals the one in the loop above, but here the two ellipses are the left eye
  // and the smile.
  EXPECT_EQ(cartoon.kinds(), (std::vector<std::string>{"ellipse", "ellipse", "circle"})) << "one eye, smile, head";
}

TEST(FaceElement, TheElementTableBuildsItFromAModeFile) {
  ViewElementPtr made = make_view_element("face_element", "FaceElement", parse_json("[[0, 255, 0], 3]"));
  auto cartoon = std::dynamic_pointer_cast<FaceElement>(made);
  ASSERT_TRUE(cartoon);
  EXPECT_EQ(cartoon->face_colour(), GREEN);
  EXPECT_EQ(cartoon->thickness(), 3);
  // The thickness has no default: leaving it out is a TypeError about the arguments, not a
  // ValueError about a range.
  EXPECT_THROW(make_view_element("face_element", "FaceElement", parse_json("[[0, 255, 0]]")), TypeError);
}

// A thickness OpenCV refuses must not reach the view, where the first face
// would end the program: the element refuses it when the mode loads.
TEST(FaceOverlays, AThicknessOpenCVCannotDrawWithIsRefusedWhenTheModeLoads) {
  // One set of points serves both classes. The nine points complete the cartoon, and the added
  // ones give the outline an oval segment, a left eye and a left iris, so each element really
  // draws with the thickness under test.
  auto points = nine_points();
  points.insert(points.end(), {{"face-338", {350, 120}}, {"face-109", {290, 120}}, {"left-eye-left", {300, 200}},
                               {"left-eye-right", {260, 200}}, {"left-iris", {280, 200}}});
  struct Case {
    const char* unit;
    const char* cls;
    const char* args;
    bool refused;
  };
  // The rows stand on both sides of each limit: 0 and 32767 are taken, -1 and 32768 are not. A
  // thickness of 0 is allowed here, while the straight line in element_factory_test.cpp starts at
  // 1.
  const Case cases[] = {
      {"face_element", "FaceElement", "[[0, 255, 0], 0]", false},
      {"face_element", "FaceElement", "[[0, 255, 0], 32767]", false},
      {"face_element", "FaceElement", "[[0, 255, 0], 32768]", true},
      {"face_element", "FaceElement", "[[0, 255, 0], -1]", true},
      {"face_element_2", "FaceElement2", "[[0, 255, 0], [0, 0, 255], 0]", false},
      {"face_element_2", "FaceElement2", "[[0, 255, 0], [0, 0, 255], -1]", true},
      {"face_element_2", "FaceElement2", "[[0, 255, 0], [0, 0, 255], 40000]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " " + c.args);
    if (c.refused) {
      EXPECT_THROW(make_view_element(c.unit, c.cls, parse_json(c.args)), ValueError);
      // A refused element was never built, so there is nothing to draw in this row.
      continue;
    }
    ViewElementPtr made = make_view_element(c.unit, c.cls, parse_json(c.args));
    // The points must be set before update. Without a face neither element draws, and the
    // thickness would never reach OpenCV, so the check below would pass without testing it.
    std::dynamic_pointer_cast<FaceOverlayElement>(made)->update_face_elements(face_on_pixels(points));
    cv::Mat frame = blank();
    ::testing::internal::CaptureStdout();  // the second iris is missing
    EXPECT_NO_THROW(made->update(frame));
    ::testing::internal::GetCapturedStdout();
  }
}

// ---------------------------------------------------------------- contour outlines

const std::vector<std::pair<std::string, cv::Point>> CONTOUR = {
    {"temple-left", {260, 180}}, {"left-cheek", {250, 260}}, {"chin-centre", {320, 330}},
    {"right-cheek", {390, 260}}, {"temple-right", {380, 180}}};

// Gives a point as the optional that both outline methods take, so a test can pass std::nullopt in
// the same place.
std::optional<Point> at(const Landmarks& face, const char* name) { return face.get(name); }

TEST(FaceElement, TheUShapedOutlineRunsFromTempleToTempleThroughTheChin) {
  Cartoon cartoon(GREEN, 1);
  auto face = face_on_pixels(CONTOUR);
  cv::Mat frame = blank();
  // The arguments do not follow the order of the contour: both temples come first, then both
  // cheeks, then the chin. Swapping two of them still compiles, because they share one type, but
  // bends the curve differently.
  cartoon.draw_u_shaped_face(frame, at(*face, "temple-left"), at(*face, "temple-right"), at(*face, "left-cheek"),
                             at(*face, "right-cheek"), at(*face, "chin-centre"), GREEN);
  ASSERT_EQ(cartoon.strokes.size(), 1u);
  const Stroke& u = cartoon.strokes[0];
  EXPECT_EQ(u.kind, "polylines");
  EXPECT_FALSE(u.closed);
  // The size is asserted first because front(), back() and index 50 below depend on it.
  ASSERT_EQ(u.points.size(), 100u);
  EXPECT_EQ(u.points.front(), cv::Point(260, 180));
  EXPECT_EQ(u.points.back(), cv::Point(380, 180));
  int lowest = 0;
  // The lowest place in the picture has the largest y. With 100 evenly spaced samples none falls
  // exactly in the middle, as 49 / 99 and 50 / 99 lie on either side of it, so the chin is
  // compared within 2 pixels.
  for (const cv::Point& p : u.points) lowest = std::max(lowest, p.y);
  EXPECT_NEAR(lowest, 330, 2) << "the curve bottoms out at the chin";
  EXPECT_NEAR(u.points[50].x, 320, 2);

  // The recording keeps adding strokes from one call to the next, so the first outline must be
  // removed before an empty list can show that the second call drew nothing.
  cartoon.strokes.clear();
  cartoon.draw_u_shaped_face(frame, at(*face, "temple-left"), std::nullopt, at(*face, "left-cheek"),
                             at(*face, "right-cheek"), at(*face, "chin-centre"), GREEN);
  EXPECT_TRUE(cartoon.strokes.empty()) << "a missing point draws nothing";
}

TEST(FaceElement, TheFittedOutlineIsTheContourEllipseWidenedByAFifth) {
  Cartoon cartoon(GREEN, 1);
  auto face = face_on_pixels(CONTOUR);
  cv::Mat frame = blank();
  cartoon.draw_face_shape(frame, at(*face, "temple-left"), at(*face, "temple-right"), at(*face, "left-cheek"),
                          at(*face, "right-cheek"), at(*face, "chin-centre"), GREEN);
  ASSERT_EQ(cartoon.kinds(), std::vector<std::string>{"box"});
  std::vector<cv::Point2f> contour;  // temple, cheek, chin, cheek, temple
  // CONTOUR is already listed in the order of the comment above. Its five points are the fewest
  // that fitEllipse accepts, so none can be taken out.
  for (const auto& [name, p] : CONTOUR) contour.emplace_back(p);
  const cv::RotatedRect fitted = cv::fitEllipse(contour);
  const cv::RotatedRect drawn = cartoon.strokes[0].box;
  // Only the width of the fitted box changes, by a factor of 1.2. The height and the centre stay
  // as fitted, so the ellipse widens evenly to both sides. EXPECT_FLOAT_EQ leaves room for a few
  // last-digit differences from the multiplication.
  EXPECT_FLOAT_EQ(drawn.size.width, fitted.size.width * 1.2f);
  EXPECT_FLOAT_EQ(drawn.size.height, fitted.size.height);
  EXPECT_EQ(drawn.center, fitted.center);
  EXPECT_GT(cv::countNonZero(frame.reshape(1)), 0);
}

TEST(FaceElement, QuadraticBezierMixesItsThreePoints) {
  const cv::Point2d p0(0, 0), p1(10, 20), p2(20, 0);
  EXPECT_EQ(FaceElement::quadratic_bezier(p0, p1, p2, 0), p0);
  EXPECT_EQ(FaceElement::quadratic_bezier(p0, p1, p2, 1), p2);
  // At 0.5 the weights are 1/4, 1/2 and 1/4. This gives x = 0 + 5 + 5 = 10 and y = 0 + 10 + 0 =
  // 10, so the curve is pulled toward p1 at (10, 20) without reaching it.
  EXPECT_EQ(FaceElement::quadratic_bezier(p0, p1, p2, 0.5), cv::Point2d(10, 10));
}

TEST(QuadraticSpline, PassesThroughItsSitesBendsLeastAndTreatsBothEndsAlike) {
  const std::vector<double> t = {0, 0.25, 0.5, 0.75, 1};
  // Through every site.
  const std::vector<double> y = {3, -1, 4, 1, 5};
  // This compares doubles for exact equality, so a query at a site has to return that site's value
  // with no rounding error at all.
  EXPECT_EQ(quadratic_spline(t, y, t), y);
  // A parabola through five evenly spaced sites is its own least-bending spline.
  auto parabola = [](double v) { return 2 * v * v - 3 * v + 1; };
  // The four probes fall in the four different intervals between sites, so each piece of the
  // spline is checked once.
  std::vector<double> py, probes = {0.1, 0.3, 0.62, 0.9};
  for (double v : t) py.push_back(parabola(v));
  const std::vector<double> got = quadratic_spline(t, py, probes);
  for (size_t i = 0; i < probes.size(); ++i) EXPECT_NEAR(got[i], parabola(probes[i]), 1e-12) << probes[i];
  // Mirror-symmetric values give a mirror-symmetric curve.
  const std::vector<double> u = {180, 260, 330, 260, 180};
  // The probes are paired around the middle: 0.1 with 0.9, 0.2 with 0.8 and 0.4 with 0.6. A method
  // that fixed the slope at one end only would give different values for the two halves.
  const std::vector<double> left = quadratic_spline(t, u, {0.1, 0.2, 0.4}), right = quadratic_spline(t, u, {0.9, 0.8, 0.6});
  for (size_t i = 0; i < left.size(); ++i) EXPECT_NEAR(left[i], right[i], 1e-9);
  // Two sites: the straight line.
  EXPECT_NEAR(quadratic_spline({0, 1}, {2, 4}, {0.25})[0], 2.5, 1e-12);

  // Three inputs define no curve and are refused: a single site, fewer values than sites, and two
  // sites at the same place, whose interval has no length to divide by.
  EXPECT_THROW(quadratic_spline({0}, {1}, {0}), ValueError);
  EXPECT_THROW(quadratic_spline({0, 1}, {1}, {0}), ValueError);
  EXPECT_THROW(quadratic_spline({0, 0}, {1, 2}, {0}), ValueError);
}

}  // namespace
}  // namespace corvane
