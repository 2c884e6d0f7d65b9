#pragma once
// The face-mesh outline: the face oval, the lips and the nose as straight
// segments between face-mesh points, each eye as two circular arcs between its
// corners, each eyebrow as one arc, each iris as a small circle.
//
// Oval, lip and nose points are read under "face-<index>", "lip-<index>" and
// "nose-<index>" (face-mesh indices, no leading zeros). The engine's heads
// carry only their named points, so on them only the eyebrows, eyes and
// irises are drawn; a face handed in with such names gets the rest too.
//
// Drawing order: oval, eyebrows, eyes, irises, lips, nose (later strokes over
// earlier ones). An arc whose circle cannot be found (its two end points on
// one pixel, its third point on the chord) is left out.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <string>
#include <vector>

#include "lib/view/elements/face_element.h"
#include "lib/view/landmark_drawing.h"

namespace corvane {

// The circle through `point_a`, `point_b` and a third point `sag` pixels from
// the middle of the chord, on the side the chord's direction turned a quarter
// turn points to (up for a chord running towards +x). Angles are those of the
// two points seen from the centre, in degrees (-180..180). End points within
// 1e-8 of each other print "Error: The distance between points a and b is too
// small." and give values that are not numbers; a third point on the chord
// prints "Error: The third point is collinear." and gives values far out of
// range or infinite.
struct CircleArc {
  cv::Point2d centre;
  double radius;
  double angle_a;
  double angle_b;
  // Centre, radius and angles are all finite.
  bool finite() const;
};
CircleArc convert_arc(const cv::Point2d& point_a, const cv::Point2d& point_b, double sag);

// Centre and half axes in fixed point with `shift` fractional bits, each value
// times 2^shift rounded half to even. ValueError when a value is not finite or
// its fixed-point form lies beyond the int range.
struct FixedPointEllipse {
  cv::Point centre;
  cv::Size axes;
};
FixedPointEllipse to_fixed_point(const cv::Point2d& center, const cv::Size2d& axes, int shift = 10);

// An elliptic arc with sub-pixel centre and axes (pixels; axes are half axes),
// through OpenCV's fixed-point drawing. ValueError as for to_fixed_point,
// drawing nothing.
void draw_ellipse(cv::Mat& img, const cv::Point2d& center, const cv::Size2d& axes, double angle, double start_angle,
                  double end_angle, const cv::Scalar& color, int thickness = 1, int line_type = cv::LINE_AA,
                  int shift = 10);

class FaceElement2 : public FaceOverlayElement {
 public:
  // The six segments drawn after the oval's own.
  static const Connections EXTRA_CONNECTIONS;
  // A nose connection with an end at one of these is not drawn.
  static const std::array<int, 11> LANDMARKS_TO_REMOVE;
  static constexpr double SAGITTA = 25;  // eye arcs: +25 the upper lid, -25 the lower
  static constexpr double EYEBROW_SAGITTA = 70;
  static constexpr int IRIS_RADIUS = 3;
  static constexpr int SHIFT = 10;

  FaceElement2(const cv::Scalar& face_colour, const cv::Scalar& eye_colour, int thickness);

  void update(cv::Mat& frame) override;

  // One segment per connection whose two "<prefix>-<index>" points the face has.
  void draw_landmarks(cv::Mat& frame, const Connections& connections, const std::string& prefix);
  // FACEMESH_NOSE less the connections touching LANDMARKS_TO_REMOVE, prefix "nose".
  void draw_nose(cv::Mat& frame, const Connections& connections);
  // The connections, then EXTRA_CONNECTIONS.
  void draw_face(cv::Mat& frame, const Connections& connections, const std::string& prefix);
  // Left side, then right; a missing point ends the call (a missing left point draws neither side).
  void draw_eyes(cv::Mat& frame);
  void draw_eyebrows(cv::Mat& frame);
  // Each iris present gets its circle; a missing one prints "No left iris found" / "No right iris found".
  void draw_irises(cv::Mat& frame);

  const cv::Scalar& face_colour() const { return face_colour_; }
  const cv::Scalar& eye_colour() const { return eye_colour_; }
  int thickness() const { return thickness_; }

 protected:
  // Draws the arc of convert_arc(a, b, sag) unless its circle could not be found.
  void draw_arc(cv::Mat& frame, cv::Point a, cv::Point b, double sag, const cv::Scalar& colour);

 private:
  // Draws the arcs of one side's point pair with each sagitta; false when a point is missing.
  bool draw_side(cv::Mat& frame, const char* first, const char* second, std::initializer_list<double> sagittas,
                 const cv::Scalar& colour);

  const cv::Scalar face_colour_;
  const cv::Scalar eye_colour_;
  const int thickness_;
};

}  // namespace corvane
