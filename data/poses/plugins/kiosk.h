#pragma once
// Kiosk hand mouse: a visitor's palm steers the cursor over the whole screen
// (scaled by SCREEN_SCALE, so the far edges are reached before the frame's),
// a pinch of index finger and thumb holds the left button (a drag), opening
// it lets go, and a pinch shorter than SHORT_PINCH clicks once more. A palm
// that jumps further than the movement threshold in one frame is not
// followed, and that frame's pinch is not judged. The pinch distance is the
// median of a sliding window.
//
// The pose publishes its hand's landmarks on the process's loopback feed
// (kiosk_feed.h), which may set its pinch threshold. The left button is let
// go on a swap, at shutdown and once the hand has been away for the grace.
//
// Actions run in order on the pose's strand, so the window and the pinch
// state are only touched by one action at a time.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/poses/plugins/kiosk_feed.h"
#include "lib/common/clock.h"
#include "lib/gestures/base/hand_pose.h"
#include "lib/view/elements/aoi.h"

namespace corvane {
class Config;
}

namespace corvane::plugins::kiosk {

// The three settings with their fallbacks, and a warning for each value that
// was there but could not be used.
struct KioskSettings {
  double pinch_threshold = 0.1;       // "hands/pinch_sensitivity", absolute landmark units
  double movement_threshold = 12000;  // "kiosk/mouse_movement_threshold", squared screen pixels
  long long window = 10;              // "kiosk/sliding_window_N", frames
  std::vector<std::string> warnings{};
};
KioskSettings read_kiosk_settings(const Config& store);

// The hand's 21 points as one JSON line in the person model's order:
// {"wrist": [x, y, z], ...}, numbers as float_text writes them.
std::string landmark_text(const Hand& hand);

// The sliding window of pinch distances: while it holds no more than `size`
// values a distance counts as it is; afterwards the oldest is dropped and the
// median of the last `size` counts (the mean of the middle two for an even size).
class DistanceWindow {
 public:
  explicit DistanceWindow(size_t size) : size_(size) {}
  double push(double distance);

 private:
  size_t size_;
  std::deque<double> values_;
};

class HandMouse : public HandPose, public FeedSource {
 public:
  static constexpr double SCREEN_SCALE = 1.2;
  static constexpr double SHORT_PINCH = 0.5;  // seconds, monotonic

  struct Seams {
    Clock clock = monotonic_seconds;
    std::function<void(const std::string&)> print{};  // console lines; print_line when empty
    std::shared_ptr<LandmarkFeed> feed{};             // none: no feed
  };

  HandMouse(Side hand, KioskSettings settings, Seams seams);

  // Reads "hand" only; the settings come from the configuration store, the
  // feed is the process's.
  static std::shared_ptr<HandMouse> from_kwargs(const Json& entry);

  // ---- the feed's side ----
  std::shared_ptr<const std::string> feed_text() const override { return text_.load(); }
  void set_pinch_threshold(double value) override { threshold_.store(value); }
  double pinch_threshold() const { return threshold_.load(); }

  // ---- held input: the left button while pinched ----
  bool holds_input() const override { return !last_hand_open_.load(); }
  void release_held() override;

  void action(const PersonPtr& person, View* view) override;
  const AOIElementPtr& box() const { return box_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  void print(const std::string& line) const;

  const AOIElementPtr box_;
  const double movement_threshold_;
  const Seams seams_;
  const BoundOperation move_to_, hold_, release_, press_;

  std::atomic<double> threshold_;
  std::atomic<std::shared_ptr<const std::string>> text_;
  std::atomic<bool> last_hand_open_{true};
  // Strand only.
  double last_hand_open_time_ = 0;
  std::optional<cv::Point2d> last_mouse_position_;
  DistanceWindow last_distance_;
};

}  // namespace corvane::plugins::kiosk
