// The face-mesh outline: the circle through a chord and its sagitta, the
// fixed-point arcs, the strokes of a face and what missing or coincident
// points leave out.

#include "lib/view/elements/face_element_2.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/common/errors.h"
#include "lib/view/elements/element_factory.h"
#include "support/face_strokes.h"

namespace corvane {
namespace {

using namespace corvane::testing;
using Outline = Recording<FaceElement2>;

// Checks the face outline at two levels. The ConvertArc and DrawEllipse tests call the geometry
// functions directly, with numbers that can be worked out by hand. The FaceElement2 tests feed
// named points to an Outline, a recording form of the element, and read back the list of strokes
// it drew, in order. Most of them go through draw(), which sets the face, updates one frame and
// returns both the strokes and the printed text, because some unusable points are reported on
// standard output.
const cv::Scalar FACE(181, 203, 187), EYE(40, 40, 250);

// The ten named points the outline reads on a head: eyebrows, eye corners,
// irises, as an upright face shows them in the mirrored picture (each pair's
// first point right of its second).
std::vector<std::pair<std::string, cv::Point>> ten_points() {
  // Each eye and eyebrow is 40 pixels wide, the eyebrows lie 30 pixels above the eyes, and each
  // iris is midway between its corners, as (300 + 260) / 2 = 280. The tests below rely on y = 170
  // for the eyebrows and y = 200 for the eyes.
  return {{"left-eyebrow-top-left", {300, 170}}, {"left-eyebrow-top-right", {260, 170}},
          {"right-eyebrow-top-left", {380, 170}}, {"right-eyebrow-top-right", {340, 170}},
          {"left-eye-left", {300, 200}},         {"left-eye-right", {260, 200}},
          {"right-eye-left", {380, 200}},        {"right-eye-right", {340, 200}},
          {"left-iris", {280, 200}},             {"right-iris", {360, 200}}};
}

// Takes the points by value, so the caller's list stays whole. A name that is not in the list
// removes nothing and gives no error, so a misspelt name would quietly test a complete face.
std::vector<std::pair<std::string, cv::Point>> without(std::vector<std::pair<std::string, cv::Point>> points,
                                                       const std::string& name) {
  std::erase_if(points, [&](const auto& p) { return p.first == name; });
  return points;
}

// Draws `points` and returns the outline with its strokes, and what it printed.
std::pair<std::unique_ptr<Outline>, std::string> draw(const std::vector<std::pair<std::string, cv::Point>>& points) {
  auto outline = std::make_unique<Outline>(FACE, EYE, 1);
  // The face has to be set before update, which draws nothing without one. This also happens
  // before the capture starts, so the returned text holds what drawing printed and nothing from
  // setting the points.
  outline->update_face_elements(face_on_pixels(points));
  cv::Mat frame = blank();
  ::testing::internal::CaptureStdout();
  outline->update(frame);
  // Fetching the text also ends the capture. Google Test allows one stdout capture at a time, so
  // it must be closed here before a test calls draw() again.
  return {std::move(outline), ::testing::internal::GetCapturedStdout()};
}

// The height of the arc above its chord is the square of half the chord divided by the sagitta
// argument. For a chord of 40 and an argument of 25 that is 20 * 20 / 25 = 16, so the radius is
// (400 + 256) / 32 = 20.5 and the centre's y is 100 - 16 + 20.5 = 104.5. A larger argument gives a
// flatter arc: 70 gives 400 / 70 = 5.71. Since y grows downward, end a at (20, -4.5) from the
// centre has the angle -12.68.
TEST(ConvertArc, GivesTheCircleThroughBothEndsAndTheSagittaPoint) {
  struct Case {
    cv::Point2d a, b;
    double sag;
    cv::Point2d centre;
    double radius, angle_a, angle_b;
  };
  const Case cases[] = {
      {{0, 0}, {0, 2}, 1, {0, 1}, 1, -90, 90},
      {{140, 100}, {100, 100}, 25, {120, 104.5}, 20.5, -12.68, -167.32},  // an upper lid, 16 px above the line
      {{140, 100}, {100, 100}, -25, {120, 95.5}, 20.5, 12.68, 167.32},    // a lower lid
      {{140, 100}, {100, 100}, 70, {120, 132.14}, 37.86, -58.11, -121.89},  // an eyebrow, 5.71 px high
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sag);
    const CircleArc arc = convert_arc(c.a, c.b, c.sag);
    EXPECT_NEAR(arc.centre.x, c.centre.x, 0.005);
    EXPECT_NEAR(arc.centre.y, c.centre.y, 0.005);
    EXPECT_NEAR(arc.radius, c.radius, 0.005);
    EXPECT_NEAR(arc.angle_a, c.angle_a, 0.005);
    EXPECT_NEAR(arc.angle_b, c.angle_b, 0.005);
    EXPECT_TRUE(arc.finite());
  }
  // The table's values are rounded to two decimals and compared within 0.005. This centre is
  // exact, 104.5 - 20.5 = 84, so it can be held to a much tighter tolerance.
  EXPECT_NEAR(convert_arc({140, 100}, {100, 100}, 25).centre.y - 20.5, 84, 1e-9) << "top of the upper lid";
}

TEST(ConvertArc, CoincidentEndsOrAThirdPointOnTheChordSayWhyAndGiveNoUsableCircle) {
  ::testing::internal::CaptureStdout();
  // With both ends on one point the chord has no length and so no direction in which to place a
  // centre. The result must say so through finite(), which a caller can test before drawing.
  const CircleArc same = convert_arc({120, 100}, {120, 100}, 25);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: The distance between points a and b is too small.\n");
  EXPECT_FALSE(same.finite());

  ::testing::internal::CaptureStdout();
  const CircleArc flat = convert_arc({140, 100}, {100, 100}, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error: The third point is collinear.\n");
  // Either outcome passes: a circle that is not finite, or one with a radius of at least 1e6. An
  // argument of 0 puts the third point on the chord, and three points on one line have no circle
  // through them.
  EXPECT_FALSE(flat.finite() && std::fabs(flat.radius) < 1e6) << "no circle of any sensible size";
}

TEST(DrawEllipse, HandsOpenCVTheCentreAndAxesInFixedPointRoundedHalfToEven) {
  // Fixed point here means 1/1024 of a pixel, which is OpenCV's shift of 10: 120 * 1024 = 122880,
  // 104.5 * 1024 = 107008 and 20.5 * 1024 = 20992.
  const FixedPointEllipse e = to_fixed_point({120, 104.5}, {20.5, 20.5});
  EXPECT_EQ(e.centre, cv::Point(122880, 107008));
  EXPECT_EQ(e.axes, cv::Size(20992, 20992));
  struct Half {
    double pixels;
    int fixed;
  };
  // Dividing by 1024 is exact in binary, so these really are halves when scaled back. The cases
  // 0.5 and 2.5 tell the rules apart: half to even gives 0 and 2, where rounding away from zero
  // would give 1 and 3.
  for (const Half h : {Half{1.5 / 1024, 2}, Half{0.5 / 1024, 0}, Half{2.5 / 1024, 2}, Half{-1.5 / 1024, -2}}) {
    EXPECT_EQ(to_fixed_point({h.pixels, 0}, {0, 0}).centre.x, h.fixed) << h.pixels * 1024;
  }
  // Converting NaN to an int is undefined in C++, so it has to be refused before the conversion.
  // The next line does the same for size: 3e6 * 1024 is 3072000000, above the int limit of
  // 2147483647.
  EXPECT_THROW(to_fixed_point({std::nan(""), 0}, {1, 1}), ValueError);
  EXPECT_THROW(to_fixed_point({0, 0}, {3e6, 3e6}), ValueError) << "beyond the int range in 1/1024 pixel";

  cv::Mat drawn = blank(), expected = blank();
  draw_ellipse(drawn, {120, 104.5}, {20.5, 20.5}, 0, -167.32, -12.68, EYE);
  cv::ellipse(expected, cv::Point(122880, 107008), cv::Size(20992, 20992), 0, -167.32, -12.68, EYE, 1, cv::LINE_AA, 10);
  // NORM_INF is the largest difference of any channel, so 0 means the two pictures are identical.
  // The count after it rules out two blank frames that would match trivially.
  EXPECT_EQ(cv::norm(drawn, expected, cv::NORM_INF), 0);
  EXPECT_GT(cv::countNonZero(drawn.reshape(1)), 0);
}

TEST(FaceElement2, DrawsNothingAndSaysNothingBeforeAFace) {
  Outline outline(FACE, EYE, 1);
  cv::Mat frame = blank();
  ::testing::internal::CaptureStdout();
  outline.update(frame);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(outline.strokes.empty());
  EXPECT_EQ(cv::countNonZero(frame.reshape(1)), 0);
  EXPECT_FALSE(outline.contains({280, 200}));
}

TEST(FaceElement2, AHeadsNamedPointsGiveEightStrokesInOrder) {
  auto [outline, printed] = draw(ten_points());
  EXPECT_EQ(printed, "");
  // The indexes 0 to 7 used below need exactly this list, so a mismatch must stop the test here.
  ASSERT_EQ(outline->kinds(), (std::vector<std::string>{"ellipse", "ellipse", "ellipse", "ellipse", "ellipse",
                                                         "ellipse", "circle", "circle"}));
  const auto& s = outline->strokes;
  // Eyebrows: one shallow arch each, in the face colour, centred below their points.
  for (int i : {0, 1}) {
    EXPECT_EQ(s[i].colour, FACE);
    // Ellipse centres are recorded in 1/1024 pixel, so the eyebrow line y = 170 becomes 174080. A
    // centre with a larger y lies lower in the picture, which makes the drawn arc bulge upward.
    EXPECT_GT(s[i].centre.y, 170 * 1024);
    EXPECT_EQ(s[i].shift, 10);
    EXPECT_EQ(s[i].line_type, cv::LINE_AA);
  }
  EXPECT_LT(s[0].centre.x, s[1].centre.x) << "left eyebrow first";
  // Eyes: left then right, each the upper lid (+25, centre below the line) then the lower one.
  for (int i : {2, 3, 4, 5}) EXPECT_EQ(s[i].colour, EYE);
  EXPECT_GT(s[2].centre.y, 200 * 1024);
  EXPECT_LT(s[3].centre.y, 200 * 1024);
  EXPECT_LT(s[2].start, 0) << "the upper arc runs over the top (negative angles)";
  EXPECT_GT(s[3].start, 0);
  EXPECT_LT(s[2].centre.x, s[4].centre.x) << "left eye first";
  // Irises: radius 3 on their points, left first.
  EXPECT_EQ(s[6].centre, cv::Point(280, 200));
  // Circles are recorded in whole pixels, so these centres carry no factor of 1024, unlike the
  // ellipses above.
  EXPECT_EQ(s[7].centre, cv::Point(360, 200));
  EXPECT_EQ(s[6].radius, 3);
  EXPECT_EQ(s[7].colour, EYE);
}

TEST(FaceElement2, MeshPointsByNameGetTheirSegmentsOvalFirstAndNoLeftOutNoseLine) {
  auto points = ten_points();
  // 338-109 is one of the extra oval connections; 61-146 a lip connection; 5-4 a nose
  // connection; 344-440 a nose connection left out.
  for (const auto& [name, p] : std::vector<std::pair<std::string, cv::Point>>{
           {"face-338", {350, 120}}, {"face-109", {290, 120}}, {"lip-61", {300, 300}}, {"lip-146", {305, 306}},
           {"nose-5", {320, 250}}, {"nose-4", {320, 262}}, {"nose-344", {340, 250}}, {"nose-440", {330, 240}}}) {
    points.emplace_back(name, p);
  }
  auto [outline, printed] = draw(points);
  const auto& s = outline->strokes;
  // The connection 344-440 has both of its points present, so drawing it would make 12 strokes.
  // The count is what proves that it is left out.
  ASSERT_EQ(s.size(), 11u) << "oval, 8 named strokes, lip, nose";
  auto segment = [](const Stroke& stroke) { return stroke.points; };
  EXPECT_EQ(s[0].kind, "polylines");
  EXPECT_EQ(segment(s[0]), (std::vector<cv::Point>{{350, 120}, {290, 120}}));
  EXPECT_TRUE(s[0].closed);
  EXPECT_EQ(s[0].colour, FACE);
  // The lip segment comes after the two irises at indexes 7 and 8, and the oval moves the eight
  // named strokes up by one from index 0.
  EXPECT_EQ(segment(s[9]), (std::vector<cv::Point>{{300, 300}, {305, 306}}));
  EXPECT_EQ(segment(s[10]), (std::vector<cv::Point>{{320, 250}, {320, 262}}));
}

TEST(FaceElement2, MissingPointsEndTheirPartAndAMissingIrisIsReportedEveryFrame) {
  struct Case {
    const char* missing;
    size_t eye_arcs;
    std::string printed;
  };
  const Case cases[] = {
      {"left-eye-right", 0, ""},  // a left point missing: no eye at all
      {"right-eye-left", 2, ""},  // the left eye only
      {"left-iris", 4, "No left iris found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    auto [outline, printed] = draw(without(ten_points(), c.missing));
    EXPECT_EQ(printed, c.printed);
    size_t eye_arcs = 0, brows = 0, irises = 0;
    for (const Stroke& s : outline->strokes) {
      // Eyebrows and lids are both ellipses, so the colour is what tells them apart; this works
      // because FACE and EYE differ.
      if (s.kind == "ellipse" && s.colour == EYE) ++eye_arcs;
      if (s.kind == "ellipse" && s.colour == FACE) ++brows;
      if (s.kind == "circle") ++irises;
    }
    EXPECT_EQ(eye_arcs, c.eye_arcs);
    EXPECT_EQ(brows, 2u) << "eyebrows still drawn";
    // A missing eye corner stops the lids but not the irises, so both circles remain in those
    // rows. The std::string is needed because comparing two const char pointers would compare
    // addresses.
    EXPECT_EQ(irises, std::string(c.missing) == "left-iris" ? 1u : 2u);
  }
}

TEST(FaceElement2, ASmallFaceWithEyeCornersOnOnePixelSkipsThoseArcsAndDrawsTheRest) {
  auto points = ten_points();
  for (auto& [name, p] : points)
    if (name == "left-eye-right") p = {300, 200};  // on the other corner's pixel
  auto [outline, printed] = draw(points);
  // The message appears twice because the upper and the lower lid each ask for an arc through the
  // same two corners.
  EXPECT_EQ(printed,
            "Error: The distance between points a and b is too small.\n"
            "Error: The distance between points a and b is too small.\n");
  EXPECT_EQ(outline->kinds(), (std::vector<std::string>{"ellipse", "ellipse", "ellipse", "ellipse", "circle", "circle"}))
      << "both eyebrows, the right eye's two lids and both irises";
}

TEST(FaceElement2, TheElementTableBuildsItFromAModeFile) {
  auto made = std::dynamic_pointer_cast<FaceElement2>(
      make_view_element("face_element_2", "FaceElement2", parse_json("[[181, 203, 187], [40, 40, 250], 2]")));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->face_colour(), FACE);
  EXPECT_EQ(made->eye_colour(), EYE);
  EXPECT_EQ(made->thickness(), 2);
  // The eye colour is left out, so the 2 stands where a colour is expected and no thickness
  // follows.
  EXPECT_THROW(make_view_element("face_element_2", "FaceElement2", parse_json("[[181, 203, 187], 2]")), TypeError);
}

}  // namespace
}  // namespace corvane
