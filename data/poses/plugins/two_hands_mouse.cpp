/*
 * Sets up BoxHandMouse for one hand, which does the steering.
 */
#include "data/poses/plugins/two_hands_mouse.h"

#include "lib/gestures/base/entry_reader.h"

namespace corvane::plugins::two_hands_mouse {

// The box spans 160 + 480 = 640 across and 120 + 360 = 480 down, so it ends at the picture's right
// and bottom edges.
HandMouse::HandMouse(Side hand)
    : BoxHandMouse(hand, {.x = 160, .y = 120, .width = 480, .height = 360, .color = {255, 0, 0}},
                   ScreenRounding::none, "move_to") {}

std::shared_ptr<HandMouse> HandMouse::from_kwargs(const Json& entry) {
  return std::make_shared<HandMouse>(EntryReader(entry, "two-hands mouse").required_side("hand"));
}

}  // namespace corvane::plugins::two_hands_mouse
