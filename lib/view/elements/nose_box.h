#pragma once
// The nose box of nose tracking: a rectangle about a movable centre whose half
// sizes are fractions of the view, with the user's smoothed nose point drawn
// as a small crosshair (in the triggered colour while the point lies in the
// box) and, optionally, a line from the box centre to the nose point.
//
// The box is normalised, so it keeps its place and proportions when the view
// size changes. The size of the first frame drawn with a box is kept as
// view_width/view_height: x, y and the containment test work in those pixels,
// the drawing in the pixels of each frame.
//
// The pose sets the box and feeds the nose point from the frame loop and reads
// the box from its action workers while the view draws and drags it: all state
// sits behind one lock and readers take a consistent snapshot.

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/drivers/base/smoothers.h"
#include "lib/view/elements/arrow_overlay.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

class NoseBoxElement : public ViewElement {
 public:
  // Everything the box's users read, taken together.
  struct Box {
    std::optional<cv::Point2d> centre;  // normalised
    std::optional<double> size_x;       // half width, fraction of the view width
    std::optional<double> size_y;       // half height, fraction of the view height
    std::optional<int> view_width;      // size of the first frame drawn with a box
    std::optional<int> view_height;
    std::optional<cv::Point2d> nose_point;  // last smoothed nose point, normalised
    bool set() const { return centre && size_x && size_y; }
    bool drawn() const { return view_width && view_height; }
  };

  NoseBoxElement(cv::Scalar box_colour, cv::Scalar nose_dot_colour, cv::Scalar nose_dot_triggered_colour,
                 bool draw_line = false, std::shared_ptr<ArrowOverlayElement> arrow_element = nullptr);

  // Sets the half sizes (fractions of the view) and the centre; no centre
  // removes the box. The arrow overlay is not moved (its owner moves it).
  virtual void update_nose_box(std::pair<double, double> nose_box_size, std::optional<cv::Point2d> nose_box_centre);
  // Smooths the point (first two coordinates) for drawing; none changes nothing.
  void update_nose_point(std::optional<cv::Point2d> nose_point);

  // The box centre in view pixels (-1 without a box or before the first drawn
  // frame). Writing moves the centre and, with it, the arrow overlay; writes
  // before the first drawn frame, or without a box, are ignored.
  int x() const override;
  void set_x(int value) override;
  int y() const override;
  void set_y(int value) override;

  void update(cv::Mat& frame) override;
  // Whether a point in view pixels lies in the box, borders included.
  bool contains(cv::Point point) override;

  Box box() const;
  // The containment test on a snapshot taken earlier (a decision made on it stays whole).
  bool box_contains_point(const Box& box, cv::Point point) const { return box_contains(box, point); }
  std::optional<cv::Point2d> nose_box_centre() const { return box().centre; }
  std::optional<double> nose_box_size_x() const { return box().size_x; }
  std::optional<double> nose_box_size_y() const { return box().size_y; }
  std::optional<int> view_width() const { return box().view_width; }
  std::optional<int> view_height() const { return box().view_height; }
  std::optional<cv::Point2d> nose_point() const { return box().nose_point; }
  // Kept for callers; never set.
  std::optional<cv::Point2d> true_nose_box_centre() const { return std::nullopt; }

  std::shared_ptr<ArrowOverlayElement> arrow_element() const;
  void set_arrow_element(std::shared_ptr<ArrowOverlayElement> element);

  const cv::Scalar box_colour;
  const cv::Scalar nose_dot_colour;
  const cv::Scalar nose_dot_triggered_colour;
  const bool draw_line;

  // A crosshair of half size 5 at `point`, two pixels thick.
  static void draw_crosshair(cv::Mat& frame, cv::Point point, const cv::Scalar& colour);

 protected:
  // The containment test on a snapshot.
  virtual bool box_contains(const Box& box, cv::Point point) const;
  // Takes the view size from `frame` on the first drawing with a box; returns the box.
  Box take_view_size(const cv::Mat& frame);
  void set_centre(std::optional<cv::Point2d> centre, std::optional<std::pair<double, double>> sizes);
  // The line from the box centre to `point` in the nose dot colour.
  void draw_centre_line(cv::Mat& frame, const Box& box, cv::Point point) const;

 private:
  void move_centre(bool horizontal, int value);

  mutable std::mutex mu_;
  Box box_;
  std::shared_ptr<ArrowOverlayElement> arrow_element_;
  ContracturesSmoother smoother_{4};
};

using NoseBoxElementPtr = std::shared_ptr<NoseBoxElement>;

}  // namespace corvane
