#pragma once
// Four arrows about a centre, one per direction ("up", "right", "down",
// "left"), each pointing away from the centre. A tracking pose lights the arrow
// of the direction it acts on, held until it lets go or for a number of drawn
// frames; only lit arrows are drawn. The centre is normalised to the view and
// can move at any time (the nose box moves it with the box).
//
// Poses light and clear arrows from the frame loop and from action workers
// while the view draws: the whole state sits behind one small lock.

#include <opencv2/core.hpp>

#include <array>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/view/elements/view_element.h"

namespace corvane {

class ArrowOverlayElement : public ViewElement {
 public:
  // The directions in drawing order.
  static constexpr std::array<std::string_view, 4> DIRECTIONS = {"up", "right", "down", "left"};

  // `arrow_size` and `padding` in view pixels, `trigger_duration` in drawn
  // frames; no centre means nothing is drawn until update_center_point.
  ArrowOverlayElement(int arrow_size, cv::Scalar arrow_color, cv::Scalar highlight_color,
                      std::optional<cv::Point2d> center_point, int padding = 5, int trigger_duration = 15);

  // Draws the lit arrows and runs the timed lights down by one frame. Without
  // a centre nothing is drawn and no count runs.
  void update(cv::Mat& frame) override;

  // Draws the arrow of `direction` with its tail at `position` when that
  // direction is lit in the current frame.
  void draw_arrow(cv::Mat& frame, cv::Point position, std::string_view direction, const cv::Scalar& color);

  // Lights `direction`: held until untrigger_arrow when `hold`, else for the
  // trigger duration (a new timed trigger restarts the count). Other texts are ignored.
  void trigger_arrow(std::string_view direction, bool hold = false);
  // Clears the light and the hold of `direction`; a timed count keeps running.
  void untrigger_arrow(std::string_view direction);
  // Every arrow off, every hold released, every count cleared.
  void reset_arrows();
  void update_center_point(std::optional<cv::Point2d> new_center_point);

  std::optional<cv::Point2d> center_point() const;
  // For tests and diagnostics.
  bool held(std::string_view direction) const;
  int trigger_count(std::string_view direction) const;
  int arrow_size() const { return arrow_size_; }
  int padding() const { return padding_; }
  int trigger_duration() const { return trigger_duration_; }

 private:
  static int index_of(std::string_view direction);  // -1 for an unknown direction

  const int arrow_size_;
  const cv::Scalar arrow_color_;
  const cv::Scalar highlight_color_;
  const int padding_;
  const int trigger_duration_;

  mutable std::mutex mu_;
  std::array<bool, 4> states_{};
  std::array<bool, 4> hold_states_{};
  std::array<int, 4> trigger_counts_{};
  std::optional<cv::Point2d> center_point_;
};

}  // namespace corvane
