/*
 * Classifies the pose of two hands into a direction and presses the matching keys. test() works
 * through an ordered chain of rules and stores the result in direction_; submit_action() turns it
 * into a key list on the frame loop and queues the press. Part of the choice is random: a tilted
 * palm line mixes down presses with sideways ones from frame to frame.
 */
#include "data/poses/plugins/two_hands_rotation.h"

#include <cmath>
#include <numbers>
#include <random>

#include "data/poses/plugins/hand_common.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/hub.h"

namespace corvane::plugins::two_hands_rotation {

namespace {

// The engine sits behind a shared pointer, so copies of the returned function advance one common
// sequence instead of repeating each other's numbers.
RotationEvent::Uniform system_uniform() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

// Image y grows downward, so a larger mean is a lower hand. Averaging five tips keeps one bent
// finger from deciding alone.
double fingertips_mean_y(const Hand& hand) {
  double sum = 0;
  for (const char* tip : {"thumb_tip", "index_tip", "middle_tip", "ring_tip", "pinky_tip"}) sum += hand[tip][1];
  return sum / 5;
}

// Rules 1 and 2: the deciding hand points down when its palm is turned away
// or its thumb tip lies above its little-finger tip.
RotationEvent::Direction up_or_down(const Hand& hand) {
  const bool down = !hand.palm_facing_camera() || hand["thumb_tip"][1] < hand["pinky_tip"][1];
  return down ? RotationEvent::Direction::down : RotationEvent::Direction::up;
}

}  // namespace

RotationEvent::RotationEvent(Settings s)
    : movement_threshold_(s.movement_threshold),
      uniform_(s.uniform ? std::move(s.uniform) : system_uniform()),
      press_(find_driver("keyboard")->bind("press")) {}

std::shared_ptr<RotationEvent> RotationEvent::from_kwargs(const Json&) {
  Settings s;
  s.movement_threshold = required_setting_number("hands/rotation/movement_threshold");
  return std::make_shared<RotationEvent>(std::move(s));
}

// Right palm (0.6, 0.4) and left palm (0.4, 0.6) give atan2(-0.2, 0.2) = -45 degrees, returned as
// 315.
double RotationEvent::calculate_angle(const Point& right_palm_center, const Point& left_palm_center) {
  const double delta_y = right_palm_center[1] - left_palm_center[1];
  const double delta_x = right_palm_center[0] - left_palm_center[0];
  const double angle = std::atan2(delta_y, delta_x) * 180.0 / std::numbers::pi;
  // Modulo 360 with the sign of the divisor, as the angle is defined.
  const double wrapped = std::fmod(angle, 360.0);
  // fmod keeps the sign of the dividend, so negative angles still need a full turn added.
  return wrapped < 0 ? wrapped + 360.0 : wrapped;
}

RotationEvent::Direction RotationEvent::ratio_calculator(const Point& right_palm_center,
                                                         const Point& left_palm_center,
                                                         Direction default_direction) {
  double angle = calculate_angle(right_palm_center, left_palm_center);
  // Folds an upward tilt onto the matching downward one: 315 becomes 45, so p = 0.5. Angles from
  // 90 to 270 are not folded; their p is at least 1 and gives down.
  if (angle > 270) angle = 360 - angle;
  const double p = angle / 90;
  if (p < 0.1) return default_direction;
  if (p > 0.9) return Direction::down;
  // A uniform number falls below p with probability p. At p = 0.3, about three frames in ten give
  // down and the others the default.
  return uniform_() < p ? Direction::down : default_direction;
}

bool RotationEvent::test(const PersonPtr& person) {
  const Hand* right = hand_common::found_hand(*person, Side::RIGHT);
  const Hand* left = hand_common::found_hand(*person, Side::LEFT);
  // A check that fails, here or at the end of the chain, leaves direction_ at its earlier value.
  if (right == nullptr || left == nullptr) return false;
  const Point& right_center = right->palm_center();
  const Point& left_center = left->palm_center();
  const double angle = calculate_angle(right_center, left_center);
  const double right_x_thumb = (*right)["thumb_tip"][0], right_x_pinky = (*right)["pinky_tip"][0];
  const double left_x_thumb = (*left)["thumb_tip"][0], left_x_pinky = (*left)["pinky_tip"][0];

  // The right hand is tested first, so with both hands low the left one decides.
  if (fingertips_mean_y(*right) > movement_threshold_) {
    direction_ = up_or_down(*left);
  } else if (fingertips_mean_y(*left) > movement_threshold_) {
    // Holds when the left little finger lies at a larger x than the right thumb, or when each hand
    // has its little finger at a larger x than its thumb. The next branch is the mirror image;
    // equal x values satisfy neither.
    direction_ = up_or_down(*right);
  } else if (left_x_pinky > right_x_thumb || (left_x_pinky > left_x_thumb && right_x_pinky > right_x_thumb)) {
    direction_ = ratio_calculator(right_center, left_center, Direction::right);
  } else if (right_x_pinky < left_x_thumb || (left_x_pinky < left_x_thumb && right_x_pinky < right_x_thumb)) {
    direction_ = ratio_calculator(right_center, left_center, Direction::left);
  } else if (!left->palm_facing_camera() && !right->palm_facing_camera()) {
    // Above 270 the right palm has the smaller y and so is the higher one. A level line, at 0,
    // gives shift_right.
    direction_ = angle > 270 ? Direction::shift_left : Direction::shift_right;
  } else {
    return false;
  }
  return true;
}

Json RotationEvent::keys_of(Direction direction) {
  switch (direction) {
    case Direction::up: return Json::array({"up"});
    case Direction::down: return Json::array({"down"});
    case Direction::left: return Json::array({"left"});
    case Direction::right: return Json::array({"right"});
    case Direction::shift_left: return Json::array({"shift", "left"});
    case Direction::shift_right: return Json::array({"shift", "right"});
  }
  // Reached only by a value outside the enumerators.
  return Json::array();
}

void RotationEvent::action(const PersonPtr&, View*) {
  if (direction_) press_(keys_of(*direction_));
}

void RotationEvent::submit_action(ThreadPool& pool, const PersonPtr&, View*) {
  if (!direction_) return;
  std::shared_ptr<Event> keep = shared_from_this();
  // The keys are fixed here by value, because a later check may change direction_ before the
  // strand runs the press.
  const BoundCall press{press_, keys_of(*direction_)};
  strand_for(pool)->post_latest([keep, press] { press(); });
}

}  // namespace corvane::plugins::two_hands_rotation
