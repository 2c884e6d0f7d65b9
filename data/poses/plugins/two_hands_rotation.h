#pragma once
// Two hands rotation: how both hands are held presses an arrow key, or Shift
// with the left or right arrow, once per frame while it lasts (a 0.1 s press).
// The rules, first that holds wins: fingertips of one hand below the level
// "hands/rotation/movement_threshold" (0 top, 1 bottom): the other hand
// chooses down (palm turned away, or thumb above the little finger) or up;
// thumbs and little fingers crossed one way or the other: right or left, or
// down with a chance growing with the tilt of the line between the palms;
// neither palm towards the camera: Shift with left when the right palm is the
// higher, else with right. The entry's keys are ignored; the setting is a
// required number, read when the pose is built.
//
// The check decides the direction on the frame loop; the press of that frame
// is queued on the pose's strand, where at most one press waits behind the
// running one and a newer one replaces it, so no backlog builds up.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/drivers/base/driver.h"
#include "lib/gestures/base/pose.h"

namespace corvane::plugins::two_hands_rotation {

class RotationEvent : public Pose {
 public:
  enum class Direction { up, down, left, right, shift_left, shift_right };
  // A uniform number in [0, 1).
  using Uniform = std::function<double()>;

  struct Settings {
    double movement_threshold = 0.5;
    Uniform uniform;  // empty: a generator seeded from the system
  };

  explicit RotationEvent(Settings settings);

  // Reads "hands/rotation/movement_threshold" (ValueError naming it when it
  // is missing or not a number); the entry's keys are ignored.
  static std::shared_ptr<RotationEvent> from_kwargs(const Json& entry);

  // The direction of the line from the left to the right palm centre, in
  // degrees in [0, 360): 0 level, a little above 0 with the right palm lower.
  static double calculate_angle(const Point& right_palm_center, const Point& left_palm_center);
  // `default_direction` for a palm line within 9 degrees of level, down beyond
  // 81, and between them down with the chance tilt / 90.
  Direction ratio_calculator(const Point& right_palm_center, const Point& left_palm_center,
                             Direction default_direction);

  // The direction of the latest check that held (frame loop).
  std::optional<Direction> rotation_direction() const { return direction_; }
  // The key names pressed together for a direction.
  static Json keys_of(Direction direction);

  // Presses the keys of the latest check's direction.
  void action(const PersonPtr& person, View* view) override;
  void submit_action(ThreadPool& pool, const PersonPtr& person, View* view) override;

 protected:
  bool test(const PersonPtr& person) override;

 private:
  const double movement_threshold_;
  const Uniform uniform_;
  const BoundOperation press_;
  std::optional<Direction> direction_;  // frame loop only
};

}  // namespace corvane::plugins::two_hands_rotation
