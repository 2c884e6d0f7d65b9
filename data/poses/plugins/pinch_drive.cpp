/*
 * Turns index pinches of two visible hands into key presses for steering. The check stores one
 * flag per hand, decide() reads the pair back, and act() hands it to press(). The configured hand
 * plays no part in the check or in the choice of keys.
 */
#include "data/poses/plugins/pinch_drive.h"

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::pinch_drive {

PinchDrive::PinchDrive(std::optional<Side> hand, PoseArgs args, std::shared_ptr<Keyboard> keyboard)
    : CoalescedPose(std::move(args)), hand_(hand), keyboard_(std::move(keyboard)) {}

std::shared_ptr<PinchDrive> PinchDrive::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "pinch steering");
  PoseArgs args;
  std::tie(args.method, args.args) = read.action("action");
  std::optional<Side> hand = read.side("hand");
  return std::make_shared<PinchDrive>(hand, std::move(args), shared_driver<Keyboard>("keyboard"));
}

Pinches PinchDrive::pinches() const { return {left_.load(), right_.load()}; }

bool PinchDrive::test(const PersonPtr& person) {
  const HandsPtr& hands = person->hands();
  if (!hands || !*hands) return false;
  const HandPtr& left = hands->left();
  const HandPtr& right = hands->right();
  if (!left || left->empty() || !right || right->empty()) return false;
  bool l, r;
  try {
    // Both results go into locals first: if the second hand throws, neither stored flag has
    // changed, so the stored pair is not left half updated by a failed check.
    l = left->index_pinched();
    r = right->index_pinched();
  } catch (const MissingPointError&) {
    return false;  // a hand without the points of the pinch test
  }
  left_.store(l);
  right_.store(r);
  return l || r;
}

void PinchDrive::press(Pinches p) {
  keyboard_->press({Key::text("w")});
  if (p.left && !p.right) keyboard_->press({Key::text("a")});
  if (!p.left && p.right) keyboard_->press({Key::text("d")});
}


}  // namespace corvane::plugins::pinch_drive
