#pragma once
// Touch pinch: while the dominant hand pinches index finger and thumb, one
// touch contact is down at the dominant touch point and follows it; while the
// other hand pinches as well, a second contact is down at the other touch
// point; when the dominant pinch ends, every contact is lifted and the cursor
// is placed at the dominant touch point.
//
// The touch points are the mouse driver's shared dom_hand and off_hand, which
// a pose such as the touch mouse publishes; each is read whole when a touch
// call is made. A pinch begins with one press of contact 0 alone; later
// actions move, adding contact 1 while the other hand pinches and lifting it
// as soon as a move leaves it out.
//
// The actions run in order on the pose's strand; the falling edge's release
// is queued behind them, so a lift never overtakes its press. The contacts are
// also let go of on a mode swap, at shutdown and once the hand has been lost
// for "poses/release_after_lost" seconds.

#include <atomic>
#include <memory>

#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/touch.h"
#include "lib/gestures/base/hand_pose.h"

namespace corvane::plugins::touch_pinch {

class TouchPinch : public HandPose {
 public:
  explicit TouchPinch(Side hand);

  // Reads "hand" (a side, required).
  static std::shared_ptr<TouchPinch> from_kwargs(const Json& entry);

  // The first action of a pinch presses contact 0; later ones move.
  void action(const PersonPtr& person, View* view) override;
  // Lifts every contact behind the pose's queued actions (a lift the system
  // refuses is ignored), then places the cursor.
  void deactivate() override;
  void release_held() override { deactivate(); }
  bool holds_input() const override { return is_active() || touched_.load(); }

  bool touched() const { return touched_.load(); }

 protected:
  bool test(const PersonPtr& person) override;
  // After the contacts were lifted: the cursor to the dominant touch point
  // with the game path's move.
  virtual void after_release();

  const std::shared_ptr<WindowsMouse> mouse_;
  const std::shared_ptr<WindowsTouch> touch_;

 private:
  std::atomic<bool> touched_{false};
};

// The shared touch point `point` as whole screen pixels.
TouchPoints::value_type touch_point(const SharedPoint& point);

}  // namespace corvane::plugins::touch_pinch
