#pragma once
// Zoom pinch: while both hands hold the index pinch (and no other finger is
// pinched) with their palms towards the camera, every change of the distance
// between the two index fingertips, in palm heights, larger than
// "hands/zoom/movement_threshold" scrolls the mouse wheel by that change,
// both ways: apart is positive, together negative. Scrolling starts once the
// gesture has been seen "hands/zoom/frames_for_switch" frames in a row (2 at
// least). The four "hands/zoom/..." settings are required numbers, read when
// the pose is built (a mode's "config" may set them).
//
// The check counts the gesture frames on the frame loop; each frame's action
// measures that frame's hands with that frame's count, one at a time on the
// pose's strand, which alone keeps the last distance.

#include <atomic>
#include <memory>
#include <optional>

#include "lib/gestures/base/pose.h"
#include "lib/modules/side.h"

namespace corvane::plugins::zoom_pinch {

class ZoomEvent : public Pose {
 public:
  struct Settings {
    Side hand = Side::RIGHT;
    double frames_for_switch = 2;
    double movement_threshold = 0;
    double starting_distance = 0;
    double frames_held = 0;
  };

  explicit ZoomEvent(const Settings& settings);

  // Reads "hand" (ValueError "hand must not be None" without one) and the
  // four settings (ValueError naming a missing or non-numeric one).
  static std::shared_ptr<ZoomEvent> from_kwargs(const Json& entry);

  // Twice the distance between the index tips over the sum of the two palm
  // heights (wrist to middle base); none when both palms have no height.
  static std::optional<double> _get_hands_dist(const Hand& first, const Hand& second);

  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;

  Side dom_hand() const { return dom_hand_; }
  Side off_hand() const { return off_hand_; }
  double frames_for_switch() const { return n_frames_for_switch_; }
  double frames_held() const { return frames_held_.load(); }

 protected:
  bool test(const PersonPtr& person) override;

 private:
  // Measures the person's hands; scrolls by the change when `frames_held`
  // allows it and the change is large enough; records the distance.
  void zoom(const Person& person, double frames_held);

  const Side dom_hand_;
  const Side off_hand_;
  const double n_frames_for_switch_;
  const double movement_threshold_;
  double last_hands_dist_;  // actions only, one at a time
  std::atomic<double> frames_held_;
};

}  // namespace corvane::plugins::zoom_pinch
