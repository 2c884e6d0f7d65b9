/*
 * Turns a hand with three stretched fingers into a cursor target plus a pinch flag, which act then
 * plays out on the mouse. The flag pressed_ links act to release_held, so that only a button this
 * pose pressed is let go.
 */
#include "data/poses/plugins/brick_ball.h"

#include "lib/drivers/base/mouse.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/gestures/base/hand_pose.h"

namespace corvane::plugins::brick_ball {

BrickBall::BrickBall(Side hand) : hand_(hand), move_to_(find_driver("mouse")->bind("move_to")) {}

std::shared_ptr<BrickBall> BrickBall::from_kwargs(const Json& entry) {
  return std::make_shared<BrickBall>(EntryReader(entry, "brick-ball mouse").required_side("hand"));
}

bool BrickBall::test(const PersonPtr& person) {
  const HandPtr hand = HandPose::seen_hand(*person, hand_);
  return hand && hand->middle_stretched() && hand->ring_stretched() && hand->pinky_stretched();
}

std::optional<Decision> BrickBall::decide(const PersonPtr& person, View*) {
  const Hand& hand = *(*person->hands())[hand_];
  const Point& tip = hand.at("middle_tip");
  // A tip at (0.5, 0.25) gives the target (500, 250).
  return Decision{BoundCall{move_to_, Json::array({tip[0] * SCALE, tip[1] * SCALE})}, hand.index_pinched()};
}

void BrickBall::act(const Decision& d) {
  // The move comes first, so a press or release lands at the new position.
  d.move();
  if (d.pinched) {
    mouse().hold("left");
    pressed_.store(true);
  } else {
    mouse().release("left");
    pressed_.store(false);
  }
}

void BrickBall::release_held() {
  Pose::release_held();
  // The queued task uses this, so the shared pointer keeps the pose alive until it has run;
  // exchange makes sure one press is released once.
  auto keep = shared_from_this();
  run_after_actions([this, keep] {
    if (pressed_.exchange(false)) mouse().release("left");
  });
}

}  // namespace corvane::plugins::brick_ball
