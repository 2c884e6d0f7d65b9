#pragma once
// The base of everything drawn over the camera picture in the view: texts, the
// frame rate, on-screen buttons, tracking markers and feedback widgets.
//
// Elements are drawn and hit-tested on the main thread while pose actions on
// the action pool move, show, hide and re-texture them. Each field is read and
// written whole (atomics, or a small lock for the non-scalar ones); no order
// between different fields is promised.

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The folder, relative to the working directory, under which every image of
// elements and on-screen controls lies.
inline constexpr const char* ASSET_DIRECTORY = "data/assets";

// ASSET_DIRECTORY + "/" + `relative`. The name comes from mode files, so it
// must stay inside the asset folder: an empty name, an absolute path, a
// backslash or a ".." step throws ValueError naming it.
std::string asset_path(std::string_view relative);

// A real number turned into a pixel coordinate by truncation toward zero
// (-0.64 -> 0, 639.9 -> 639). NaN, an infinity or a value beyond the int
// range throws ValueError instead of being undefined behaviour.
int truncate_pixel(double value);

class ViewElement {
 public:
  explicit ViewElement(int x = 0, int y = 0) : x_(x), y_(y) {}
  virtual ~ViewElement() = default;
  ViewElement(const ViewElement&) = delete;
  ViewElement& operator=(const ViewElement&) = delete;

  // Position in view pixels (pixels of the mirrored camera frame), never
  // clamped. Elements that keep their position in another form override these;
  // the view's dragging goes through them.
  virtual int x() const { return x_.load(); }
  virtual void set_x(int value) { x_.store(value); }
  virtual int y() const { return y_.load(); }
  virtual void set_y(int value) { y_.store(value); }

  // The stored pair, not through the accessors above.
  cv::Point position() const { return {x_.load(), y_.load()}; }

  // Draws the element into `frame` (8-bit BGR) in place. Called by the view
  // once per frame while `visible`, after the mirror.
  virtual void update(cv::Mat& frame) = 0;

  // The hit test for a pixel point of the view frame. False unless overridden,
  // so an element with the base test is never pressed or dragged. Not const:
  // a group (the toolbox) remembers which of its parts was hit.
  virtual bool contains(cv::Point point) { return false; }

  // A normalised landmark point (0..1 across and down; further items such as a
  // depth ignored) to view pixels, truncated toward zero, not clamped: 1.0 maps
  // to `frame_width` itself.
  static cv::Point scale_point(const cv::Vec3d& point, int frame_width, int frame_height);
  static cv::Point scale_point(const cv::Point2d& point, int frame_width, int frame_height);

  // Name of the pose or gesture that owns the element; written by the pose
  // framework and the detectors.
  std::optional<std::string> pose() const;
  void set_pose(std::optional<std::string> name);

  // The press point while the left button is held on the element, else none.
  // Assigned only by the view's mouse handling (on the main thread); a group
  // may route it elsewhere.
  virtual std::optional<cv::Point> clicked() const;
  virtual void set_clicked(std::optional<cv::Point> point);

  // Whether the view draws and hit-tests the element.
  std::atomic<bool> visible{true};

 protected:
  std::atomic<int> x_;
  std::atomic<int> y_;

 private:
  mutable std::mutex mu_;  // guards pose_ and clicked_
  std::optional<std::string> pose_;
  std::optional<cv::Point> clicked_;
};

using ViewElementPtr = std::shared_ptr<ViewElement>;

}  // namespace corvane
