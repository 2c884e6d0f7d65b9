/*
 * Turns an index pinch into left clicks through the hub mouse. The pose keeps no pinch history of
 * its own, so the test looks at the current frame alone.
 */
#include "data/poses/plugins/hand_left_click.h"

#include "data/poses/plugins/hand_common.h"
#include "lib/drivers/hub.h"

namespace corvane::plugins::hand_left_click {

std::shared_ptr<HandLeftClick> HandLeftClick::from_kwargs(const Json& entry) {
  PoseArgs args;
  args.name = entry_name(entry);
  return std::make_shared<HandLeftClick>(require_hand(entry), std::move(args));
}

bool HandLeftClick::test(const PersonPtr& person) {
  // A hand that was not found comes back as null, so the pointer is checked before the hand is
  // asked anything.
  const Hand* hand = hand_common::found_hand(*person, hand_);
  return hand != nullptr && hand->visible() && hand->index_pinched();
}

void HandLeftClick::action(const PersonPtr&, View*) { mouse().click("left"); }

}  // namespace corvane::plugins::hand_left_click
