/*
 * Steers the cursor from a hand held in a gun shape. The check accepts the frame by its five
 * finger states, then the decision scales the palm centre into a ready-made mouse call, which the
 * strand later runs without needing the person.
 */
#include "data/poses/plugins/gun_move.h"

#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::gun_move {

GunMoveEvent::GunMoveEvent(Side hand, double multiplier)
    : CoalescedPose(hand), multiplier_(multiplier), move_to_(find_driver("mouse")->bind("move_to")) {}

std::shared_ptr<GunMoveEvent> GunMoveEvent::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "gun-hand mouse");
  const Side hand = read.required_side("hand");
  // Without a factor every move would fail unseen: the entry is refused instead.
  return std::make_shared<GunMoveEvent>(hand, read.required_number("multiplier"));
}

bool GunMoveEvent::test(const PersonPtr& person) {
  const HandPtr hand = seen_hand(*person, hand_);
  if (!hand) return false;
  return hand->thumb_stretched() && hand->index_stretched() && hand->middle_stretched() && hand->ring_folded() &&
         hand->pinky_folded();
}

std::optional<BoundCall> GunMoveEvent::decide(const PersonPtr& person, View*) {
  // Dereferences without checks, so it relies on test having found this hand in the same person. A
  // palm at (400, 200) with a multiplier of 2.5 gives (1000, 500).
  const Point& palm = (*person->hands())[hand_]->palm_center();
  return BoundCall{move_to_, Json::array({palm[0] * multiplier_, palm[1] * multiplier_})};
}

}  // namespace corvane::plugins::gun_move
