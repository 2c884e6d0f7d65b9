#pragma once
// Two-finger swipe: with the index and middle fingers of one hand stretched,
// the middle fingertip beyond "threshold_max" or at or below "threshold_min"
// (0..1 of the picture; the x axis with "horizontal" true: right and left,
// else the y axis: down and up) points in a direction. The first frame in a
// new direction lets go of the previous direction's key; once a direction
// has been counted on more than "sensitivity" further frames, its arrow key
// is pressed on every frame. Frames in the band between the thresholds and
// frames without the two fingers neither count nor reset the count. The three
// numbers are required.
//
// Each frame that shows the fingers is counted on the frame loop and its
// decision (the key to let go or press) handed to the pose's strand, where at
// most one such press waits behind the running one and a newer one replaces it.

#include <memory>
#include <optional>
#include <string>

#include "lib/drivers/base/driver.h"
#include "lib/gestures/base/pose.h"
#include "lib/modules/side.h"

namespace corvane::plugins::mr_swipe {

class MRSwipeEvent : public Pose {
 public:
  struct Settings {
    Side hand = Side::RIGHT;
    double sensitivity = 0;
    double threshold_min = 0;
    double threshold_max = 1;
    bool horizontal = false;
  };

  explicit MRSwipeEvent(const Settings& settings);

  // Reads "hand", "sensitivity" (a number, 0 or more), "threshold_min" and
  // "threshold_max" (numbers from 0 to 1) and "horizontal".
  static std::shared_ptr<MRSwipeEvent> from_kwargs(const Json& entry);

  // The direction of a fingertip: "right"/"left" or "down"/"up", none in the band.
  std::optional<std::string> _check_hand_pos(const Point& coords) const;

  // Counts the frame's direction and acts on it.
  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;
  // Forgets the count and the direction (a swap, shutdown), so that a mode
  // shown again starts its count afresh.
  void release_held() override;

  long long counter() const { return counter_; }
  const std::optional<std::string>& previous_direction() const { return previous_direction_; }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  // What one frame's action does: let go of the previous key, or press one.
  struct Decision {
    std::optional<BoundCall> call;
  };
  Decision advance(const Person& person);

  const Side hand_;
  const double sensitivity_;
  const double threshold_min_;
  const double threshold_max_;
  const bool horizontal_;
  const BoundOperation press_;
  const BoundOperation release_;
  // Frame loop only.
  long long counter_ = 0;
  std::optional<std::string> previous_direction_;
};

}  // namespace corvane::plugins::mr_swipe
