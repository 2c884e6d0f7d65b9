/*
 * Reads the side an entry's "hand" names and looks up that hand on a person; require_hand() turns
 * the "none" of _get_hand() into an error.
 */
#include "lib/gestures/base/hand_pose.h"

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/modules/person.h"

namespace corvane {

std::optional<Side> HandPose::_get_hand(const Json& entry) {
  auto it = entry.find("hand");
  if (it == entry.end() || !truthy(*it)) return std::nullopt;
  if (!it->is_string()) throw TypeError("\"hand\" must be \"left\" or \"right\", not " + repr_text(*it));
  return side_from_name(ascii_upper(it->get<std::string>()));
}

HandPtr HandPose::seen_hand(const Person& person, Side side) {
  const HandsPtr& hands = person.hands();
  if (!hands || !*hands) return nullptr;
  const HandPtr& hand = (*hands)[side];
  // The pointer may be null, or the hand may exist without points; callers get null for both.
  return hand && *hand ? hand : nullptr;
}

Side HandPose::require_hand(const Json& entry) {
  if (std::optional<Side> hand = _get_hand(entry)) return *hand;
  // An entry without a name still gets a readable message.
  std::string name = Pose::entry_name(entry).value_or("hand pose");
  throw ValueError("Pose '" + name + "' needs a hand: give its entry \"hand\": \"left\" or \"right\", " +
                   "or set \"hand\" in the mode's \"config\"");
}

}  // namespace corvane
