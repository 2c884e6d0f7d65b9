/*
 * Draws a face as straight segments between numbered points, plus arcs for eyes and eyebrows and
 * circles for irises. Segments look up both ends by a name built from prefix and index. An arc
 * starts as two pixels and a sagitta: convert_arc finds the circle, to_fixed_point scales it, and
 * draw_arc sends it through the inherited ellipse stroke. Failures travel as values that are not
 * finite or as ValueError, and draw_arc turns both into a skipped arc. Each drawing step fetches
 * the stored face for itself, so the face should not be replaced while update runs.
 */
#include "lib/view/elements/face_element_2.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "lib/common/errors.h"
#include "lib/common/json.h"
#include "lib/logger.h"

namespace corvane {

// ---------------------------------------------------------------- arcs

bool CircleArc::finite() const {
  return std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(radius) && std::isfinite(angle_a) &&
         std::isfinite(angle_b);
}

namespace {

// Determinant of the matrix with rows a, b and c, expanded along the first row.
double det3(double a1, double a2, double a3, double b1, double b2, double b3, double c1, double c2, double c3) {
  return a1 * (b2 * c3 - b3 * c2) - a2 * (b1 * c3 - b3 * c1) + a3 * (b1 * c2 - b2 * c1);
}

// Scales by a power of two: 2.5 with a shift of 10 becomes 2560. The range is tested on the
// rounded double, before the cast, because converting a double that does not fit an int is
// undefined.
int fixed(double value, int shift) {
  const double scaled = std::nearbyint(std::ldexp(value, shift));  // default rounding: half to even
  if (!std::isfinite(scaled) || scaled < std::numeric_limits<int>::min() || scaled > std::numeric_limits<int>::max()) {
    throw ValueError("an ellipse value cannot be drawn in fixed point: " + float_text(value));
  }
  return static_cast<int>(scaled);
}

}  // namespace

// Finds the circle from determinants over its three points. Worked through for (0, 0), (100, 0)
// and sag 25: the third point is (50, -25), base_det is -2500, the centre comes out at (50, 37.5)
// with radius 62.5, and the angles are about -143.1 and -36.9 degrees.
CircleArc convert_arc(const cv::Point2d& point_a, const cv::Point2d& point_b, double sag) {
  const double xa = point_a.x, ya = point_a.y, xb = point_b.x, yb = point_b.y;
  // The chord turned a quarter turn; divided by its length below, it becomes a unit vector, so sag
  // is measured in pixels.
  cv::Point2d n(yb - ya, xa - xb);
  const double d = std::sqrt(n.x * n.x + n.y * n.y);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (std::fabs(d) <= 1e-8) {
    print_line("Error: The distance between points a and b is too small.");
    // The calculation carries on, and these values spread to the centre, radius and angles, so
    // finite() reports the failure. The collinear message does not follow, since a comparison with
    // such a number is false.
    n = cv::Point2d(nan, nan);  // what dividing by a length of zero gives
  } else {
    n /= d;
  }
  // The sign of sag picks the side of the chord, which is how one pair of eye corners yields two
  // different arcs.
  const cv::Point2d c = cv::Point2d((xa + xb) / 2, (ya + yb) / 2) + sag * n;
  const double sa = xa * xa + ya * ya, sb = xb * xb + yb * yb, sc = c.x * c.x + c.y * c.y;
  const double base_det = det3(xa, ya, 1, xb, yb, 1, c.x, c.y, 1);
  const double x_det = det3(sa, ya, 1, sb, yb, 1, sc, c.y, 1);
  const double y_det = det3(sa, xa, 1, sb, xb, 1, sc, c.x, 1);
  const double rad_det = det3(sa, xa, ya, sb, xb, yb, sc, c.x, c.y);
  if (std::fabs(base_det) <= 1e-8) print_line("Error: The third point is collinear.");
  // A determinant of exactly zero gives what the division would: no number.
  const auto over_base = [&](double v) { return base_det == 0 ? nan : v / base_det; };
  const double cx = 0.5 * over_base(x_det);
  const double cy = -0.5 * over_base(y_det);
  // Rounding could leave a negative sum here; the root is then not a number and finite() rejects
  // the arc.
  const double radius = std::sqrt(cx * cx + cy * cy + over_base(rad_det));
  const double to_degrees = 180 / std::numbers::pi;
  return CircleArc{{cx, cy}, radius, std::atan2(ya - cy, xa - cx) * to_degrees, std::atan2(yb - cy, xb - cx) * to_degrees};
}

// The result means nothing without its shift: the same value must go to the drawing call, or
// centre and size come out wrong by a power of two.
FixedPointEllipse to_fixed_point(const cv::Point2d& center, const cv::Size2d& axes, int shift) {
  return FixedPointEllipse{{fixed(center.x, shift), fixed(center.y, shift)},
                           {fixed(axes.width, shift), fixed(axes.height, shift)}};
}

void draw_ellipse(cv::Mat& img, const cv::Point2d& center, const cv::Size2d& axes, double angle, double start_angle,
                  double end_angle, const cv::Scalar& color, int thickness, int line_type, int shift) {
  // Converted before drawing, so a ValueError leaves the image untouched. This function calls
  // OpenCV directly, while FaceElement2's arcs go through the virtual stroke.
  const FixedPointEllipse e = to_fixed_point(center, axes, shift);
  cv::ellipse(img, e.centre, e.axes, angle, start_angle, end_angle, color, thickness, line_type, shift);
}

// ---------------------------------------------------------------- the outline

const Connections FaceElement2::EXTRA_CONNECTIONS = {{338, 109}, {67, 54}, {93, 58}, {148, 377}, {323, 288}, {284, 297}};
// Compared with the bare indices of a connection, before any prefix is added.
const std::array<int, 11> FaceElement2::LANDMARKS_TO_REMOVE = {278, 220, 115, 440, 98, 97, 64, 275, 326, 327, 48};

FaceElement2::FaceElement2(const cv::Scalar& face_colour, const cv::Scalar& eye_colour, int thickness)
    : face_colour_(face_colour), eye_colour_(eye_colour), thickness_(drawable_thickness(thickness, "FaceElement2")) {}

void FaceElement2::update(cv::Mat& frame) {
  if (!face_coords()) return;
  // The order decides which colour stays on top where strokes cross, since eyes and irises use
  // eye_colour_ and the rest face_colour_.
  draw_face(frame, FACEMESH_FACE_OVAL, "face");
  draw_eyebrows(frame);
  draw_eyes(frame);
  draw_irises(frame);
  draw_landmarks(frame, FACEMESH_LIPS, "lip");
  draw_nose(frame, FACEMESH_NOSE);
}

void FaceElement2::draw_landmarks(cv::Mat& frame, const Connections& connections, const std::string& prefix) {
  const std::shared_ptr<const Landmarks> face = face_coords();
  if (!face) return;
  for (const auto& [a, b] : connections) {
    // The pair {338, 109} with prefix "face" reads "face-338" and "face-109". The index must be
    // written exactly as to_string gives it, or the point counts as missing.
    const auto start = pixel(*face, prefix + "-" + std::to_string(a), frame);
    const auto end = pixel(*face, prefix + "-" + std::to_string(b), frame);
    if (!start || !end) continue;
    // Closing a line of two points only retraces the same segment.
    polylines(frame, {*start, *end}, true, face_colour_, thickness_);
  }
}

void FaceElement2::draw_nose(cv::Mat& frame, const Connections& connections) {
  // One listed end is enough to drop a connection. The others keep their order.
  const auto removed = [](int index) {
    return std::find(LANDMARKS_TO_REMOVE.begin(), LANDMARKS_TO_REMOVE.end(), index) != LANDMARKS_TO_REMOVE.end();
  };
  Connections kept;
  for (const Connection& c : connections)
    if (!removed(c.first) && !removed(c.second)) kept.push_back(c);
  draw_landmarks(frame, kept, "nose");
}

void FaceElement2::draw_face(cv::Mat& frame, const Connections& connections, const std::string& prefix) {
  draw_landmarks(frame, connections, prefix);
  // Uses the same prefix as the outline, so these segments appear only if the face has those
  // points under it.
  draw_landmarks(frame, EXTRA_CONNECTIONS, prefix);
}

void FaceElement2::draw_arc(cv::Mat& frame, cv::Point a, cv::Point b, double sag, const cv::Scalar& colour) {
  const CircleArc arc = convert_arc(a, b, sag);
  // Must come before the conversion for the case of two end points on one pixel, which gives no
  // circle at all.
  if (!arc.finite()) return;
  FixedPointEllipse fixed_arc;
  try {
    // With 10 fractional bits, a centre coordinate or radius beyond about 2,097,151 pixels no
    // longer fits an int. Nearly flat arcs have such large circles.
    fixed_arc = to_fixed_point(arc.centre, {arc.radius, arc.radius}, SHIFT);
  } catch (const ValueError&) {
    return;  // a circle too large for OpenCV's fixed point: no arc to speak of
  }
  // Equal axes make the ellipse a circle, so its rotation can stay 0 and the angles from
  // convert_arc apply unchanged.
  ellipse(frame, fixed_arc.centre, fixed_arc.axes, 0, arc.angle_a, arc.angle_b, colour, thickness_, cv::LINE_AA, SHIFT);
}

bool FaceElement2::draw_side(cv::Mat& frame, const char* first, const char* second,
                             std::initializer_list<double> sagittas, const cv::Scalar& colour) {
  const std::shared_ptr<const Landmarks> face = face_coords();
  if (!face) return false;
  // Looked up apart from the pixel conversion so that the two failures stay distinct: a missing
  // point returns false and stops the caller, an unusable one returns true and lets the other side
  // be drawn.
  const std::optional<Point> a = face->get(first), b = face->get(second);
  if (!a || !b) return false;
  const auto pa = pixel(a, frame), pb = pixel(b, frame);
  if (!pa || !pb) return true;  // present but no pixel: this side only is left out
  for (double sag : sagittas) draw_arc(frame, *pa, *pb, sag, colour);
  return true;
}

void FaceElement2::draw_eyes(cv::Mat& frame) {
  if (!draw_side(frame, "left-eye-left", "left-eye-right", {SAGITTA, -SAGITTA}, eye_colour_)) return;
  // The result is ignored because no side follows this one.
  draw_side(frame, "right-eye-left", "right-eye-right", {SAGITTA, -SAGITTA}, eye_colour_);
}

void FaceElement2::draw_eyebrows(cv::Mat& frame) {
  if (!draw_side(frame, "left-eyebrow-top-left", "left-eyebrow-top-right", {EYEBROW_SAGITTA}, face_colour_)) return;
  draw_side(frame, "right-eyebrow-top-left", "right-eyebrow-top-right", {EYEBROW_SAGITTA}, face_colour_);
}

void FaceElement2::draw_irises(cv::Mat& frame) {
  const std::shared_ptr<const Landmarks> face = face_coords();
  if (!face) return;
  const std::optional<Point> left = face->get("left-iris"), right = face->get("right-iris");
  // The pairs hold pointers to the two optionals above, which outlive the loop. The left and right
  // irises are handled independently, unlike the eyes.
  for (const auto& [iris, missing] : {std::pair{&left, "No left iris found"}, std::pair{&right, "No right iris found"}}) {
    if (!*iris) {
      print_line(missing);
      continue;
    }
    // An iris that is present but no usable pixel is skipped without a message.
    if (const auto centre = pixel(*iris, frame)) circle(frame, *centre, IRIS_RADIUS, eye_colour_, thickness_);
  }
}

}  // namespace corvane
