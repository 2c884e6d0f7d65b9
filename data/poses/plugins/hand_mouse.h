#pragma once
// Hand mouse: the palm of one hand steers the cursor through a box on the
// view that stands for the whole screen, with the desktop mouse's absolute
// move and its own smoothing. The box is the lower right quarter of a
// 640 x 480 picture for the right hand and the lower left one for the left;
// it shrinks while the hand looks small and can be dragged in the view. A palm
// outside the box holds the cursor at the nearest screen edge.
//
// The frame decides the target (see BoxHandMouse); the move runs on the pose's
// coalescing strand.

#include <memory>

#include "data/poses/plugins/box_hand_mouse.h"

namespace corvane::plugins::hand_mouse {

class HandMouse : public BoxHandMouse {
 public:
  // The box of each hand, in view pixels.
  static AOIElement::Options box_of(Side hand);

  explicit HandMouse(Side hand, PoseArgs args = {});

  // Reads "hand" (a side in any letter case, required) and keeps the pose's
  // name; every other key is ignored.
  static std::shared_ptr<HandMouse> from_kwargs(const Json& entry);
};

}  // namespace corvane::plugins::hand_mouse
