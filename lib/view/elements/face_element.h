#pragma once
// Face overlays: drawings that follow the user's face in the view.
//
// `FaceOverlayElement` is what both overlays share: a pose hands it the
// person's head in its check (update_face_elements) and the view draws it
// (update), both on the main thread. The face is kept, not copied, until the
// next one is handed in, so a lost face leaves the drawing where it was.
// Points are read by name; a point the face lacks, or one that is no usable
// pixel (not finite, beyond the int range), leaves out only the stroke that
// needs it.
//
// `FaceElement` draws a cartoon face: a circle of radius 15 for each eye, an
// upward smile and a large head circle above the nose tip. It also offers two
// outlines along the contour of the face (a fitted ellipse and a smooth U) and
// the quadratic Bezier point.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/modules/landmarks.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

class FaceOverlayElement : public ViewElement {
 public:
  // Replaces the face to draw (a person's head); null draws nothing.
  void update_face_elements(std::shared_ptr<const Landmarks> face_coords);
  std::shared_ptr<const Landmarks> face_coords() const;

 protected:
  // `thickness`, or ValueError naming `owner` for one OpenCV refuses to draw
  // with (a polyline takes no negative thickness, no stroke one above 32767):
  // the view would otherwise fail on the first face.
  static int drawable_thickness(int thickness, const char* owner);

  // The named point of `face` as a pixel of `frame`, or none.
  static std::optional<cv::Point> pixel(const Landmarks& face, std::string_view name, const cv::Mat& frame);
  static std::optional<cv::Point> pixel(const std::optional<Point>& point, const cv::Mat& frame);

  // Every stroke goes through one of these, in drawing order; tests record them.
  virtual void ellipse(cv::Mat& frame, cv::Point centre, cv::Size axes, double angle, double start, double end,
                       const cv::Scalar& colour, int thickness, int line_type = cv::LINE_8, int shift = 0);
  virtual void ellipse(cv::Mat& frame, const cv::RotatedRect& box, const cv::Scalar& colour, int thickness);
  virtual void circle(cv::Mat& frame, cv::Point centre, int radius, const cv::Scalar& colour, int thickness);
  virtual void polylines(cv::Mat& frame, const std::vector<cv::Point>& points, bool closed, const cv::Scalar& colour,
                         int thickness);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Landmarks> face_;
};

class FaceElement : public FaceOverlayElement {
 public:
  FaceElement(const cv::Scalar& face_colour, int thickness);

  // Left eye, right eye, smile, head circle, in this order, in the face colour.
  void update(cv::Mat& frame) override;

  // Each draws nothing when one of its points is none.
  // A circle of radius 15 halfway between two opposite corners of an eye.
  void draw_eye(cv::Mat& frame, const std::optional<Point>& top_left, const std::optional<Point>& bottom_right,
                const cv::Scalar& color);
  // The ellipse fitted to the five contour points, widened by a fifth.
  void draw_face_shape(cv::Mat& frame, const std::optional<Point>& temple_left, const std::optional<Point>& temple_right,
                       const std::optional<Point>& left_cheek, const std::optional<Point>& right_cheek,
                       const std::optional<Point>& chin_centre, const cv::Scalar& color);
  // A circle of radius 1.15 x (rows // 6), a quarter of (rows // 6) above the nose tip.
  void draw_circular_face_shape(cv::Mat& frame, const std::optional<Point>& nose_center, const cv::Scalar& color);
  // The lower half of an ellipse as wide as the mouth and two thirds as deep.
  void draw_upward_smile(cv::Mat& frame, const std::optional<Point>& lip_left, const std::optional<Point>& lip_right,
                         const std::optional<Point>& lip_top, const std::optional<Point>& lip_bottom,
                         const cv::Scalar& color);
  // A quadratic spline through the five contour points (temple, cheek, chin,
  // cheek, temple), drawn as an open polyline of 100 points.
  void draw_u_shaped_face(cv::Mat& frame, const std::optional<Point>& temple_left,
                          const std::optional<Point>& temple_right, const std::optional<Point>& left_cheek,
                          const std::optional<Point>& right_cheek, const std::optional<Point>& chin_centre,
                          const cv::Scalar& color);

  static cv::Point2d quadratic_bezier(const cv::Point2d& p0, const cv::Point2d& p1, const cv::Point2d& p2, double t);

  const cv::Scalar& face_colour() const { return face_colour_; }
  int thickness() const { return thickness_; }

 private:
  const cv::Scalar face_colour_;
  const int thickness_;
};

// The interpolating quadratic spline through (t[i], y[i]) (t strictly
// increasing, at least two sites), evaluated at each of `at`. Pieces join at
// the sites with equal slopes; the one slope left free is the one that bends
// the curve least (the integral of the squared second derivative is
// smallest), which treats both ends alike. Outside [t.front(), t.back()] the
// end pieces continue. ValueError for fewer than two sites, sizes that differ
// or sites that do not increase.
std::vector<double> quadratic_spline(const std::vector<double>& t, const std::vector<double>& y,
                                     const std::vector<double>& at);

}  // namespace corvane
