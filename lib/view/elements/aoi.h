#pragma once
// The area-of-interest box of the hand pointer, touch and pen poses: a
// rectangle of the view that stands for the whole screen. A point in the box
// maps onto the display (box_to_screen); the box shrinks to 60 % while the
// palm looks small (a far hand) and grows back when it looks large, always
// about its anchor, the centre it keeps; the owning pose zooms it by writing
// its size at factor 1 and re-centres it by writing the anchor. The view draws
// it with the pose's tracking point and lets the user drag it.
//
// Box coordinates are pixels of the frame the box is drawn on. The size of
// the last frame drawn is kept, so that a pose maps a normalised hand point
// in the same pixels as the box it sees (the view's configured size and the
// camera frame may differ, and always do in the overlay).
//
// The owning pose writes the box from its check (frame loop) and reads it from
// its actions (action pool) while the view draws and drags it: every field
// sits behind one lock, and readers take a consistent snapshot with box().

#include <opencv2/core.hpp>

#include <memory>
#include <mutex>
#include <optional>

#include "lib/view/elements/view_element.h"

namespace corvane {

class Hand;
class View;

class AOIElement : public ViewElement {
 public:
  // A palm measure above MEDIUM is a near hand (factor 1.0); at or below FAR a far one (0.6).
  static constexpr double MEDIUM = 0.4;
  static constexpr double FAR = 0.2;

  struct Options {
    int x = 0;
    int y = 0;
    int width = 100;
    int height = 100;
    cv::Scalar color{230, 230, 230};  // BGR
  };

  // The box's corner and size taken together, and the size of the frame it
  // was last drawn on (none before the first drawing).
  struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::optional<cv::Size> frame;
  };

  AOIElement();
  explicit AOIElement(Options options);

  // The corner. Writing it moves the anchor with the box (anchor = corner +
  // current size floor-divided by 2), as a drag in the view does.
  int x() const override;
  void set_x(int value) override;
  int y() const override;
  void set_y(int value) override;

  int width() const;
  int height() const;
  // Written directly they change nothing else until the next update_bounds.
  void set_width(int value);
  void set_height(int value);
  int original_width() const;
  int original_height() const;
  void set_original_size(int width, int height);
  cv::Point original_center() const;
  void set_original_center(cv::Point centre);
  double scalar() const;

  // The tracking point to mark, view pixels; (0, 0) for none.
  cv::Point point() const;
  void set_point(cv::Point point);
  void reset_point();

  // Resizes from the hand's palm measure (palm_scalar): > MEDIUM gives factor
  // 1.0, <= FAR gives 0.6, in between keeps the factor; a measure of 0 or
  // less changes nothing. The size is the size at factor 1 times the factor,
  // truncated, and the box is re-centred on its anchor.
  void update_bounds(const Hand& hand);
  void update_bounds(double palm_scalar);

  Box box() const;

  // Outline in the box colour, 2 pixels; the point as a filled red dot of
  // radius 5 when both its coordinates are above 0. Keeps the frame's size.
  void update(cv::Mat& frame) override;
  // Edges included.
  bool contains(cv::Point point) override;

  const cv::Scalar color;

 private:
  mutable std::mutex mu_;  // with x_ and y_ of the base, written only under it
  int width_;
  int height_;
  int original_width_;
  int original_height_;
  cv::Point original_center_;
  double scalar_ = 1.0;
  cv::Point point_{0, 0};
  std::optional<cv::Size> frame_;
};

using AOIElementPtr = std::shared_ptr<AOIElement>;

// How box_to_screen turns the mapped point into screen pixels. Truncating
// before or after the clamp gives the same pixel (the bounds are whole).
enum class ScreenRounding {
  none,      // real numbers
  truncate,  // each coordinate truncated toward zero
  // Only points in the box (edges included) map, each coordinate truncated;
  // a point outside maps to nothing, so the cursor stays where it is.
  truncate_inside,
};

// A point in pixels of the frame the box is drawn on, mapped through the box
// onto a display of `display` pixels: (p - corner) x display / box size on
// each axis (the scale is taken first), clamped to 0 .. display width and
// 0 .. display height, both ends included. None when the box has no area, so
// that nothing divides by zero.
std::optional<cv::Point2d> box_to_screen(const AOIElement::Box& box, cv::Point2d frame_point, cv::Size display,
                                         ScreenRounding rounding);

// The pixels in which a pose maps normalised points through `box`: the frame
// the box was last drawn on; before the first drawing (and while a hidden view
// draws nothing) the view's size; none without either.
std::optional<cv::Size> mapping_frame(const AOIElement::Box& box, const View* view);

// A normalised point (0..1 of the frame) in pixels of `frame`, unrounded.
inline cv::Point2d frame_pixels(double x, double y, cv::Size frame) { return {x * frame.width, y * frame.height}; }

}  // namespace corvane
