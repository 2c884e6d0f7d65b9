#pragma once
// Face overlays that record every stroke they draw, in order, and still draw
// it; faces placed on chosen pixels of a frame.

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "lib/view/elements/face_element.h"
#include "lib/view/elements/face_element_2.h"

namespace corvane::testing {

struct Stroke {
  std::string kind;  // "ellipse", "box", "circle", "polylines"
  cv::Point centre;
  cv::Size axes;
  double start = 0, end = 0;
  int radius = 0;
  std::vector<cv::Point> points;
  bool closed = false;
  cv::Scalar colour;
  int thickness = 0;
  int line_type = 0;
  int shift = 0;
  cv::RotatedRect box;
};

template <class Element>
class Recording : public Element {
 public:
  using Element::Element;
  std::vector<Stroke> strokes;
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const Stroke& s : strokes) out.push_back(s.kind);
    return out;
  }

 protected:
  void ellipse(cv::Mat& frame, cv::Point centre, cv::Size axes, double angle, double start, double end,
               const cv::Scalar& colour, int thickness, int line_type, int shift) override {
    Stroke s{"ellipse", centre, axes, start, end};
    s.colour = colour;
    s.thickness = thickness;
    s.line_type = line_type;
    s.shift = shift;
    strokes.push_back(s);
    Element::ellipse(frame, centre, axes, angle, start, end, colour, thickness, line_type, shift);
  }
  void ellipse(cv::Mat& frame, const cv::RotatedRect& box, const cv::Scalar& colour, int thickness) override {
    Stroke s{"box"};
    s.box = box;
    s.colour = colour;
    s.thickness = thickness;
    strokes.push_back(s);
    Element::ellipse(frame, box, colour, thickness);
  }
  void circle(cv::Mat& frame, cv::Point centre, int radius, const cv::Scalar& colour, int thickness) override {
    Stroke s{"circle", centre};
    s.radius = radius;
    s.colour = colour;
    s.thickness = thickness;
    strokes.push_back(s);
    Element::circle(frame, centre, radius, colour, thickness);
  }
  void polylines(cv::Mat& frame, const std::vector<cv::Point>& points, bool closed, const cv::Scalar& colour,
                 int thickness) override {
    Stroke s{"polylines"};
    s.points = points;
    s.closed = closed;
    s.colour = colour;
    s.thickness = thickness;
    strokes.push_back(s);
    Element::polylines(frame, points, closed, colour, thickness);
  }
};

// The normalised coordinate that a frame of `size` pixels truncates to `pixel`.
inline double fraction(int pixel, int size) { return (pixel + (pixel < 0 ? -0.5 : 0.5)) / size; }

// A face whose named points lie on the given pixels of a frame of `width` x `height`.
inline std::shared_ptr<Landmarks> face_on_pixels(const std::vector<std::pair<std::string, cv::Point>>& points,
                                                 int width = 640, int height = 480) {
  PointMap map;
  for (const auto& [name, p] : points) map.emplace_back(name, Point(fraction(p.x, width), fraction(p.y, height), 0));
  return std::make_shared<Landmarks>(map);
}

inline cv::Mat blank(int width = 640, int height = 480) { return cv::Mat(height, width, CV_8UC3, cv::Scalar(0, 0, 0)); }

}  // namespace corvane::testing
