/*
 * Keeps one shared face and turns its named points into strokes on a frame. A caller stores a face
 * through update_face_elements; update later takes its own reference to it, looks points up by
 * name, and passes them through pixel, which scales them to the size of the frame in hand. The
 * strokes then leave through the virtual ellipse, circle and polylines wrappers, so a subclass can
 * intercept them. The two contour outlines are not part of update: a caller hands them their
 * points directly. The U outline gets its curve from quadratic_spline, which knows nothing of
 * faces or pixels and works on plain numbers.
 */
#include "lib/view/elements/face_element.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>

#include "lib/common/arith.h"
#include "lib/common/errors.h"

namespace corvane {

// ---------------------------------------------------------------- shared

void FaceOverlayElement::update_face_elements(std::shared_ptr<const Landmarks> face_coords) {
  // The lock guards the pointer, not the points behind it. That is enough because the landmarks
  // are held as const here, and a reader that took the old pointer keeps that face alive until it
  // lets go.
  std::lock_guard lock(mu_);
  face_ = std::move(face_coords);
}

// Returns a counted reference taken under the lock, so the caller can go on reading this face
// after the lock is released, even if another one is stored meanwhile.
std::shared_ptr<const Landmarks> FaceOverlayElement::face_coords() const {
  std::lock_guard lock(mu_);
  return face_;
}

// Called from the constructors' initialiser lists, so a refused thickness means no element is
// built. The lower bound also shuts out OpenCV's negative "filled" values; 0 passes.
int FaceOverlayElement::drawable_thickness(int thickness, const char* owner) {
  constexpr int MAX_THICKNESS = 32767;  // OpenCV's own limit
  if (thickness < 0 || thickness > MAX_THICKNESS) {
    throw ValueError(std::string(owner) + ": thickness must be from 0 to 32767, not " + std::to_string(thickness));
  }
  return thickness;
}

// The result holds only for a frame of this size, since the columns and rows set the scale.
// Turning the ValueError into an empty result here lets the drawing methods test a single
// condition for both a missing and an unusable point.
std::optional<cv::Point> FaceOverlayElement::pixel(const std::optional<Point>& point, const cv::Mat& frame) {
  if (!point) return std::nullopt;
  try {
    return scale_point(*point, frame.cols, frame.rows);
  } catch (const ValueError&) {
    return std::nullopt;  // a landmark that is no pixel: left out like a missing one
  }
}

std::optional<cv::Point> FaceOverlayElement::pixel(const Landmarks& face, std::string_view name, const cv::Mat& frame) {
  return pixel(face.get(name), frame);
}

// With a shift above 0, centre and axes are fixed-point numbers with that many fractional bits;
// with the default of 0 they are whole pixels.
void FaceOverlayElement::ellipse(cv::Mat& frame, cv::Point centre, cv::Size axes, double angle, double start,
                                 double end, const cv::Scalar& colour, int thickness, int line_type, int shift) {
  cv::ellipse(frame, centre, axes, angle, start, end, colour, thickness, line_type, shift);
}

void FaceOverlayElement::ellipse(cv::Mat& frame, const cv::RotatedRect& box, const cv::Scalar& colour, int thickness) {
  cv::ellipse(frame, box, colour, thickness);
}

void FaceOverlayElement::circle(cv::Mat& frame, cv::Point centre, int radius, const cv::Scalar& colour,
                                int thickness) {
  cv::circle(frame, centre, radius, colour, thickness);
}

void FaceOverlayElement::polylines(cv::Mat& frame, const std::vector<cv::Point>& points, bool closed,
                                   const cv::Scalar& colour, int thickness) {
  cv::polylines(frame, std::vector<std::vector<cv::Point>>{points}, closed, colour, thickness);
}

// ---------------------------------------------------------------- the cartoon

FaceElement::FaceElement(const cv::Scalar& face_colour, int thickness)
    : face_colour_(face_colour), thickness_(drawable_thickness(thickness, "FaceElement")) {}

void FaceElement::update(cv::Mat& frame) {
  // One reference serves the whole drawing, so eyes, smile and head come from the same face. The
  // points are passed on as optionals, and each draw method decides for itself whether it has what
  // it needs.
  const std::shared_ptr<const Landmarks> face = face_coords();
  if (!face) return;
  draw_eye(frame, face->get("left-eye-top-left"), face->get("left-eye-bottom-right"), face_colour_);
  draw_eye(frame, face->get("right-eye-top-left"), face->get("right-eye-bottom-right"), face_colour_);
  draw_upward_smile(frame, face->get("lip-left"), face->get("lip-right"), face->get("lip-top"),
                    face->get("lip-bottom"), face_colour_);
  draw_circular_face_shape(frame, face->get("nose-tip"), face_colour_);
}

void FaceElement::draw_eye(cv::Mat& frame, const std::optional<Point>& top_left,
                           const std::optional<Point>& bottom_right, const cv::Scalar& color) {
  const auto a = pixel(top_left, frame), b = pixel(bottom_right, frame);
  if (!a || !b) return;
  // Sums in 64 bits: two pixels near the int range must not overflow.
  const cv::Point centre(static_cast<int>(floor_div<long long>(static_cast<long long>(a->x) + b->x, 2)),
                         static_cast<int>(floor_div<long long>(static_cast<long long>(a->y) + b->y, 2)));
  // The midpoint of two ints lies between them, so the narrowing casts above lose nothing. Corners
  // at x 100 and 131 give a centre at 115.
  ellipse(frame, centre, cv::Size(15, 15), 0, 0, 360, color, thickness_);
}

void FaceElement::draw_upward_smile(cv::Mat& frame, const std::optional<Point>& lip_left,
                                    const std::optional<Point>& lip_right, const std::optional<Point>& lip_top,
                                    const std::optional<Point>& lip_bottom, const cv::Scalar& color) {
  const auto left = pixel(lip_left, frame), right = pixel(lip_right, frame);
  const auto top = pixel(lip_top, frame), bottom = pixel(lip_bottom, frame);
  if (!left || !right || !top || !bottom) return;
  // The centre takes its x from the mouth corners and its y from the lip edges, so all four points
  // are needed.
  const long long cx = floor_div<long long>(static_cast<long long>(left->x) + right->x, 2);
  const long long cy = floor_div<long long>(static_cast<long long>(top->y) + bottom->y, 2);
  // The absolute value makes the order of the corners irrelevant, as in a mirrored picture. The
  // subtraction is done in 64 bits because the distance between two ints can exceed an int.
  const long long width = std::llabs(static_cast<long long>(left->x) - right->x);
  // Axes beyond the int range cannot be drawn (a wild landmark); nothing is.
  if (width / 2 > INT32_MAX) return;
  // The axes are half axes: corners at x 200 and 260 give a width of 60, hence 30 across and 20
  // down. Image y grows downwards, so the angles 0 to 180 trace the lower half.
  ellipse(frame, cv::Point(static_cast<int>(cx), static_cast<int>(cy)),
          cv::Size(static_cast<int>(width / 2), static_cast<int>(width / 3)), 0, 0, 180, color, thickness_);
}

void FaceElement::draw_circular_face_shape(cv::Mat& frame, const std::optional<Point>& nose_center,
                                           const cv::Scalar& color) {
  const auto nose = pixel(nose_center, frame);
  if (!nose) return;
  // The size follows the frame's height, not the face's. With 300 rows, r is 50, the centre sits
  // 12 pixels above the nose tip and the radius is 57.
  const int r = floor_div(frame.rows, 6);
  const long long y = static_cast<long long>(nose->y) - floor_div(r, 4);
  // Only the lower bound needs a check: the offset taken off is never negative, so y cannot rise
  // above the nose's own int value.
  if (y < INT32_MIN) return;
  const int radius = static_cast<int>(r * 1.15);  // truncated: 600 rows give 114, not 115
  circle(frame, cv::Point(nose->x, static_cast<int>(y)), radius, color, thickness_);
}

void FaceElement::draw_face_shape(cv::Mat& frame, const std::optional<Point>& temple_left,
                                  const std::optional<Point>& temple_right, const std::optional<Point>& left_cheek,
                                  const std::optional<Point>& right_cheek, const std::optional<Point>& chin_centre,
                                  const cv::Scalar& color) {
  // All five points are required because fitEllipse takes no fewer; one that is missing drops the
  // whole outline.
  std::vector<cv::Point2f> contour;
  for (const std::optional<Point>* p : {&temple_left, &left_cheek, &chin_centre, &right_cheek, &temple_right}) {
    const auto px = pixel(*p, frame);
    if (!px) return;
    contour.emplace_back(static_cast<float>(px->x), static_cast<float>(px->y));
  }
  cv::RotatedRect box;
  try {
    box = cv::fitEllipse(contour);
  } catch (const cv::Exception&) {
    return;  // no ellipse fits these points
  }
  // This is the full width along the box's own, possibly tilted, axis: 200 becomes 240, 20 more on
  // each side of an unchanged centre.
  box.size.width *= 1.2f;
  // The catch above covers only a fit that throws. This test handles a box that came back with
  // unusable numbers, and stands after the widening so that an overflow there is caught too.
  const bool finite = std::isfinite(box.center.x) && std::isfinite(box.center.y) && std::isfinite(box.size.width) &&
                      std::isfinite(box.size.height) && std::isfinite(box.angle);
  if (!finite) return;
  ellipse(frame, box, color, thickness_);
}

void FaceElement::draw_u_shaped_face(cv::Mat& frame, const std::optional<Point>& temple_left,
                                     const std::optional<Point>& temple_right, const std::optional<Point>& left_cheek,
                                     const std::optional<Point>& right_cheek, const std::optional<Point>& chin_centre,
                                     const cv::Scalar& color) {
  std::vector<double> xs, ys;
  // The order matters here, unlike in the ellipse fit: the curve runs through the points in this
  // sequence, which differs from the order of the parameters.
  for (const std::optional<Point>* p : {&temple_left, &left_cheek, &chin_centre, &right_cheek, &temple_right}) {
    const auto px = pixel(*p, frame);
    if (!px) return;
    xs.push_back(static_cast<float>(px->x));
    ys.push_back(static_cast<float>(px->y));
  }
  // x and y are each a spline over a common parameter from 0 to 1, rather than y over x, so the
  // curve may turn back or run vertically. The sites must stay as many as the points, five.
  const std::vector<double> sites = {0.0, 0.25, 0.5, 0.75, 1.0};
  std::vector<double> at(100);
  // Dividing by 99 makes the last sample exactly 1, so the polyline starts and ends on the
  // temples. The chin, at 0.5, falls between samples 49 and 50.
  for (int i = 0; i < 100; ++i) at[i] = i / 99.0;
  const std::vector<double> x = quadratic_spline(sites, xs, at), y = quadratic_spline(sites, ys, at);
  std::vector<cv::Point> curve;
  curve.reserve(at.size());
  for (size_t i = 0; i < at.size(); ++i) {
    // One sample that is no pixel drops the whole curve. Nothing has been drawn by then, as the
    // stroke comes after the loop.
    try {
      curve.emplace_back(truncate_pixel(x[i]), truncate_pixel(y[i]));
    } catch (const ValueError&) {
      return;
    }
  }
  polylines(frame, curve, false, color, thickness_);
}

// The weights add up to 1: t = 0 gives p0, t = 1 gives p2, and t = 0.5 takes a quarter of p0, half
// of p1 and a quarter of p2. t is not clamped.
cv::Point2d FaceElement::quadratic_bezier(const cv::Point2d& p0, const cv::Point2d& p1, const cv::Point2d& p2,
                                          double t) {
  return (1 - t) * (1 - t) * p0 + 2 * (1 - t) * t * p1 + t * t * p2;
}

// ---------------------------------------------------------------- the spline

std::vector<double> quadratic_spline(const std::vector<double>& t, const std::vector<double>& y,
                                     const std::vector<double>& at) {
  const size_t n = t.size();
  if (n < 2 || y.size() != n) throw ValueError("a quadratic spline needs at least two sites, each with a value");
  std::vector<double> h(n - 1), d(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) {
    h[i] = t[i + 1] - t[i];
    // Written as a negated comparison so that a step that is not a number is refused along with
    // zero and negative ones; the division below relies on it.
    if (!(h[i] > 0)) throw ValueError("the sites of a quadratic spline must increase");
    d[i] = (y[i + 1] - y[i]) / h[i];
  }
  // With slope s[i] at site i, piece i is y[i] + s[i] u + (d[i] - s[i]) / h[i] u^2
  // (u = t - t[i]); equal slopes at the joins give s[i + 1] = 2 d[i] - s[i], so
  // s[i] = a[i] + (-1)^i s[0]. The bending of piece i is 4 (d[i] - s[i])^2 / h[i];
  // the sum is least for the s[0] below.
  double a = 0, sign = 1, numerator = 0, denominator = 0;
  // Here a is the slope at site i if s[0] were 0. For sites 0, 1, 2 with values 0, 1, 0, d is 1
  // and -1, the numerator reaches 4 and the denominator 2, so s[0] is 2.
  for (size_t i = 0; i + 1 < n; ++i) {
    numerator += sign * (d[i] - a) / h[i];
    denominator += 1 / h[i];
    a = 2 * d[i] - a;
    sign = -sign;
  }
  std::vector<double> s(n);
  s[0] = numerator / denominator;
  // In that example the slopes become 2, 0 and -2, and both pieces lie on the single parabola 2t -
  // t^2. With just two sites the result is the straight line.
  for (size_t i = 0; i + 1 < n; ++i) s[i + 1] = 2 * d[i] - s[i];

  std::vector<double> out;
  out.reserve(at.size());
  for (double v : at) {
    // The search restarts for each value, so the values need no order. It stops at the last piece,
    // which therefore also serves values past the end; a value exactly on a join uses the left
    // piece, and both pieces agree there.
    size_t i = 0;
    while (i + 2 < n && v > t[i + 1]) ++i;
    const double u = v - t[i];
    out.push_back(y[i] + s[i] * u + (d[i] - s[i]) / h[i] * u * u);
  }
  return out;
}

}  // namespace corvane
