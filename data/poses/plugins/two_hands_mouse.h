#pragma once
// Two-hands mouse: the palm of the hand named by the entry steers the cursor
// through a blue box on the view that stands for the whole screen (the other
// hand is ignored), with the desktop mouse's absolute move and its own
// smoothing. The box covers the lower right three quarters of a 640 x 480
// picture, shrinks while the hand looks small and can be dragged in the view;
// a palm outside it holds the cursor at the nearest screen edge.
//
// The frame decides the target from one snapshot of the box (see
// BoxHandMouse); the move runs on the pose's coalescing strand.

#include <memory>

#include "data/poses/plugins/box_hand_mouse.h"

namespace corvane::plugins::two_hands_mouse {

class HandMouse : public BoxHandMouse {
 public:
  explicit HandMouse(Side hand);

  // Reads "hand" (a side in any letter case, required); nothing else.
  static std::shared_ptr<HandMouse> from_kwargs(const Json& entry);
};

}  // namespace corvane::plugins::two_hands_mouse
