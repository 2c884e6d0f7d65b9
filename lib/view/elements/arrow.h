#pragma once
// One straight arrow with a head, from a start point in the direction of an
// angle. The start is normalised to the frame, the length a percentage of the
// frame's smaller side; with a positive trigger duration the arrow hides itself
// once it has been drawn more than that many times since the duration was set.
//
// Its position is kept normalised (position_x/position_y). x() and y() give it
// in pixels of the last frame drawn, so that the view's hit test and dragging,
// which work in view pixels, meet the same arrow the user sees.
//
// Owners turn, move and show it from action workers while the view draws it:
// every field is read and written under one small lock.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "lib/view/elements/view_element.h"

namespace corvane {

class ArrowElement : public ViewElement {
 public:
  // ValueError for a thickness below 1 (or above OpenCV's limit), a negative
  // shift or an unknown line type: OpenCV would refuse them on every frame.
  explicit ArrowElement(cv::Point2d position = {0, 0}, double size = 10, double angle = 0,
                        cv::Scalar color = cv::Scalar(255, 255, 255), int thickness = 2, double tip_length = 0.3,
                        int line_type = cv::LINE_AA, int shift = 0, long long trigger_duration = 0,
                        bool visible = true);

  // Draws unless hidden; hides itself (and resets the count) when
  // 0 < trigger_duration < the count of drawn frames.
  void update(cv::Mat& frame) override;

  // The start and end pixels on a frame of `frame` size (truncated toward zero).
  std::pair<cv::Point, cv::Point> segment(cv::Size frame) const;

  // Hit test in view pixels: the point is brought to the arrow's normalised
  // units with the size of the last frame drawn (false before the first).
  bool contains(cv::Point point) override;
  // The hit test in normalised units: within thickness / 100 of the segment
  // from the start, size / 100 * 0.1 long in the arrow's direction.
  bool hit_test(const cv::Point2d& point) const;

  // The start in pixels of the last frame drawn (-1 before the first); writes
  // before the first drawn frame are ignored.
  int x() const override;
  void set_x(int value) override;
  int y() const override;
  void set_y(int value) override;

  // The start, normalised.
  double position_x() const;
  double position_y() const;
  void set_position_x(double value);
  void set_position_y(double value);

  double size() const;
  void set_size(double value);
  double angle() const;
  void set_angle(double value);
  cv::Scalar color() const;
  void set_color(cv::Scalar value);
  int thickness() const;
  void set_thickness(int value);  // ValueError as in the constructor
  double tip_length() const;
  void set_tip_length(double value);
  long long trigger_duration() const;
  // Also restarts the count of drawn frames.
  void set_trigger_duration(long long value);
  long long frame_count() const;

  // Checks a thickness, line type and shift that OpenCV's arrowedLine accepts.
  static void check_line_style(int thickness, int line_type, int shift);

 private:
  std::pair<cv::Point, cv::Point> segment_locked(cv::Size frame) const;

  mutable std::mutex mu_;
  double x_norm_;
  double y_norm_;
  double size_;
  double angle_;
  cv::Scalar color_;
  int thickness_;
  double tip_length_;
  const int line_type_;
  const int shift_;
  long long trigger_duration_;
  long long frame_count_ = 0;
  std::optional<cv::Size> last_frame_;
};

using ArrowElementPtr = std::shared_ptr<ArrowElement>;

}  // namespace corvane
