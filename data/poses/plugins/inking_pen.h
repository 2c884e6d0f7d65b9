#pragma once
// Inking pen: writes on the screen with the synthetic pen. The palm of one
// hand steers the pen and the cursor through an area-of-interest box; the
// hand's mean depth becomes the pen pressure; pinching index and thumb draws
// (the pen moves in contact), otherwise the pen is put down afresh at each new
// point. The middle finger's pinch clicks the left button on every 2nd hand
// frame it is seen, the ring finger's presses "p" on every such frame, and
// the little finger's presses "e" on every 15th.
//
// The check runs on the frame loop: it counts the pinches, sends the clicks
// and key presses (each a press and a release, through a keyboard and a mouse
// of the pose's own) and resizes the box. The action copies the frame's
// decision (box, palm, pinch, depth) and moves the pen on the pose's strand;
// a move that waits is replaced by a newer one, since a move without a pinch
// takes 0.2 s. The pen is lifted behind the queued moves on a mode swap, at
// shutdown and once the hand has been lost for "poses/release_after_lost"
// seconds.

#include <atomic>
#include <memory>
#include <optional>

#include "lib/drivers/base/display.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/drivers/base/mouse.h"
#include "lib/drivers/windows/pen_mouse.h"
#include "lib/gestures/base/coalesced_pose.h"
#include "lib/gestures/base/hand_pose.h"
#include "lib/view/elements/aoi.h"

namespace corvane::plugins::inking_pen {

// What one move does: the pen's screen target, the pinch and the depth.
struct PenMove {
  double x = 0;
  double y = 0;
  bool pinch = false;
  double depth = 0;
};

class HandMouse : public CoalescedPose<HandPose, PenMove> {
 public:
  static constexpr int CLICK_CADENCE = 2;
  static constexpr int E_CADENCE = 15;
  static constexpr double DEPTH_FACTOR = 6500;

  struct Settings {
    Side hand = Side::RIGHT;
    // The pose's own keyboard and mouse; the platform's classes when null.
    std::shared_ptr<Keyboard> keyboard;
    std::shared_ptr<Mouse> mouse;
  };

  explicit HandMouse(Settings settings);

  // Reads "hand" (a side, required); other keys are ignored.
  static std::shared_ptr<HandMouse> from_kwargs(const Json& entry);

  // The pen touches the screen.
  bool holds_input() const override;
  // Lifts the pen behind the queued moves.
  void release_held() override;

  const AOIElementPtr& box() const { return box_; }
  bool index_pinch() const { return index_pinch_.load(); }
  int index_counter() const { return index_counter_; }
  int counter() const { return counter_; }

  // The move for a person's hand, through the box as it stands (in the
  // pixels of the frame it was drawn on, else the view's); none when the hand
  // has no points or no size is known.
  std::optional<PenMove> decide(const PersonPtr& person, View* view) override;

 protected:
  bool test(const PersonPtr& person) override;
  void act(const PenMove& move) override;

 private:
  void press(const std::string& key);

  const AOIElementPtr box_;
  const std::shared_ptr<Keyboard> keyboard_;
  const std::shared_ptr<Mouse> clicker_;
  const std::shared_ptr<PenMouse> pen_mouse_;
  const std::shared_ptr<Display> display_;

  std::atomic<bool> index_pinch_{false};
  // Frame loop only.
  int index_counter_ = 0;
  int counter_ = 0;
};

}  // namespace corvane::plugins::inking_pen
