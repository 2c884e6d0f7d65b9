#pragma once
// How far a held hand pose has got: a small hand picture whose fingers light
// while they are where the pose wants them, a ring round it that fills
// clockwise from 12 o'clock (light blue, green once complete) and, once
// complete, an optional text under it. The owner feeds `triggered` and
// `progress`; the element computes nothing about hands.

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "lib/view/elements/view_element.h"

namespace corvane {

// Draws `text` into `image` with the middle of its part above the baseline on
// `center` (origin truncated toward zero), anti-aliased.
void draw_centered_text(cv::Mat& image, const std::string& text, cv::Point center, int font, double font_scale,
                        const cv::Scalar& text_color, int thickness = 1);

// Which of the five fingers are lit. A fixed record, so no other name can
// reach the element; lit fingers are layered in this order.
struct FingerLights {
  static constexpr std::array<const char*, 5> NAMES = {"thumb", "index", "middle", "ring", "pinky"};
  std::array<bool, 5> lit{};

  bool operator==(const FingerLights&) const = default;
  bool all() const;
};

class HandPoseProgressElement : public ViewElement {
 public:
  struct Options {
    int size = 80;  // side of the hand picture in pixels, at least 1
    std::optional<std::string> active_text = std::string("Active");  // none or empty: no text
    bool index_only = false;  // the pointing hand's pictures instead of the open hand's
  };

  static constexpr const char* OPEN_HAND_FOLDER = "open_hand";
  static constexpr const char* INDEX_POINT_FOLDER = "index_point";

  // Reads and scales the six pictures of the folder once. ValueError for a
  // size below 1; FileNotFoundError naming a picture that is missing or unreadable.
  HandPoseProgressElement(cv::Point pos, Options options);
  explicit HandPoseProgressElement(cv::Point pos) : HandPoseProgressElement(pos, Options()) {}

  double progress() const { return progress_.load(); }
  // Stored limited to 0.0 .. 1.0.
  void set_progress(double value);
  void reset_progress() { progress_.store(0.0); }

  FingerLights triggered() const;
  void set_triggered(const FingerLights& lights);
  // No finger lit.
  void reset_triggered() { set_triggered({}); }

  int size() const { return size_; }
  const std::optional<std::string>& active_text() const { return active_text_; }

  void update(cv::Mat& frame) override;

 private:
  cv::Mat composite() const;
  void draw_ring(cv::Mat& frame, double progress) const;

  const int size_;
  const std::optional<std::string> active_text_;
  std::atomic<double> progress_{0.0};
  cv::Mat image_;                       // BGRA, size x size; never changes
  std::array<cv::Mat, 5> finger_images_;  // in FingerLights order; never change
  mutable std::mutex mu_;               // guards triggered_
  FingerLights triggered_;
};

}  // namespace corvane
