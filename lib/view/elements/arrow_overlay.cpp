/*
 * Keeps a light, a hold flag and a countdown per direction in parallel arrays and draws arrows
 * around a centre. Triggers write these under the mutex; each update with a centre then recomputes
 * the lights from holds and countdowns, so a hold or a count is what carries a light from frame to
 * frame. Drawing runs outside update's lock, and draw_arrow looks at the light again before it
 * draws.
 */
#include "lib/view/elements/arrow_overlay.h"

#include <opencv2/imgproc.hpp>

namespace corvane {

ArrowOverlayElement::ArrowOverlayElement(int arrow_size, cv::Scalar arrow_color, cv::Scalar highlight_color,
                                         std::optional<cv::Point2d> center_point, int padding, int trigger_duration)
    : arrow_size_(arrow_size),
      arrow_color_(arrow_color),
      highlight_color_(highlight_color),
      padding_(padding),
      trigger_duration_(trigger_duration),
      center_point_(center_point) {}

int ArrowOverlayElement::index_of(std::string_view direction) {
  for (size_t i = 0; i < DIRECTIONS.size(); ++i)
    if (DIRECTIONS[i] == direction) return static_cast<int>(i);
  return -1;
}

void ArrowOverlayElement::update(cv::Mat& frame) {
  std::array<bool, 4> lit{};
  cv::Point centre;
  {
    // The lock must end before the drawing loop: draw_arrow takes the same non-recursive mutex, so
    // holding it there would deadlock.
    std::lock_guard lock(mu_);
    if (!center_point_) return;
    centre = scale_point(*center_point_, frame.cols, frame.rows);
    for (size_t i = 0; i < DIRECTIONS.size(); ++i) {
      if (hold_states_[i]) {
        states_[i] = true;
      } else if (trigger_counts_[i] > 0) {
        // A count of 3 lights three updates (3 to 2, 2 to 1, 1 to 0) and the fourth turns the
        // arrow off. A held arrow takes the branch above, so its count stands still meanwhile.
        states_[i] = true;
        --trigger_counts_[i];
      } else {
        states_[i] = false;
      }
      lit[i] = states_[i];
    }
  }
  const int d = arrow_size_ + padding_;
  // Image y grows downward, so "up" subtracts. With size 20, padding 5 and centre (100, 100), the
  // up arrow runs from (100, 75) to (100, 55).
  const std::array<cv::Point, 4> tails = {cv::Point(centre.x, centre.y - d), cv::Point(centre.x + d, centre.y),
                                          cv::Point(centre.x, centre.y + d), cv::Point(centre.x - d, centre.y)};
  for (size_t i = 0; i < DIRECTIONS.size(); ++i) {
    draw_arrow(frame, tails[i], DIRECTIONS[i], lit[i] ? highlight_color_ : arrow_color_);
  }
}

void ArrowOverlayElement::draw_arrow(cv::Mat& frame, cv::Point position, std::string_view direction,
                                     const cv::Scalar& color) {
  int i = index_of(direction);
  if (i < 0) return;
  {
    std::lock_guard lock(mu_);
    if (!states_[i]) return;
  }
  const int s = arrow_size_;
  const std::array<cv::Point, 4> offsets = {cv::Point(0, -s), cv::Point(s, 0), cv::Point(0, s), cv::Point(-s, 0)};
  cv::arrowedLine(frame, position, position + offsets[i], color, 2, cv::LINE_8, 0, 0.5);
}

void ArrowOverlayElement::trigger_arrow(std::string_view direction, bool hold) {
  int i = index_of(direction);
  if (i < 0) return;
  std::lock_guard lock(mu_);
  states_[i] = true;
  if (hold) {
    hold_states_[i] = true;
  } else {
    // Any hold stays set and wins over this count until it is released.
    trigger_counts_[i] = trigger_duration_;
  }
}

void ArrowOverlayElement::untrigger_arrow(std::string_view direction) {
  int i = index_of(direction);
  if (i < 0) return;
  std::lock_guard lock(mu_);
  states_[i] = false;
  hold_states_[i] = false;
}

void ArrowOverlayElement::reset_arrows() {
  std::lock_guard lock(mu_);
  states_ = {};
  hold_states_ = {};
  trigger_counts_ = {};
}

void ArrowOverlayElement::update_center_point(std::optional<cv::Point2d> new_center_point) {
  std::lock_guard lock(mu_);
  center_point_ = new_center_point;
}

std::optional<cv::Point2d> ArrowOverlayElement::center_point() const {
  std::lock_guard lock(mu_);
  return center_point_;
}

bool ArrowOverlayElement::held(std::string_view direction) const {
  int i = index_of(direction);
  std::lock_guard lock(mu_);
  return i >= 0 && hold_states_[i];
}

int ArrowOverlayElement::trigger_count(std::string_view direction) const {
  int i = index_of(direction);
  std::lock_guard lock(mu_);
  return i < 0 ? 0 : trigger_counts_[i];
}

}  // namespace corvane
