/*
 * Sets up a desktop cursor pose by choosing a box, a rounding mode and a move operation for
 * BoxHandMouse, which does the per-frame work.
 */
#include "data/poses/plugins/hand_mouse.h"

#include "lib/gestures/base/entry_reader.h"

namespace corvane::plugins::hand_mouse {

AOIElement::Options HandMouse::box_of(Side hand) {
  // The right box spans x 320 to 640 and the left 0 to 320, so the two meet at x 320 without
  // overlapping.
  if (hand == Side::RIGHT) return {.x = 320, .y = 240, .width = 320, .height = 240};
  return {.x = 0, .y = 240, .width = 320, .height = 240};
}

HandMouse::HandMouse(Side hand, PoseArgs args)
    : BoxHandMouse(hand, box_of(hand), ScreenRounding::none, "move_to", std::move(args)) {}

std::shared_ptr<HandMouse> HandMouse::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "hand mouse");
  PoseArgs args;
  args.name = Pose::entry_name(entry);
  return std::make_shared<HandMouse>(read.required_side("hand"), std::move(args));
}

}  // namespace corvane::plugins::hand_mouse
