/*
 * Holds what several hand poses share: finding a hand, reading their entries, and two ways of
 * turning a gesture into actions. HandLatch passes on every matching frame or once per gesture,
 * remembering the latter in latched_. PinchHold turns the pinch state into steps, stores the step
 * in the check and copies it when the action is submitted, so the strand acts on the step of that
 * frame.
 */
#include "data/poses/plugins/hand_common.h"

#include <array>
#include <utility>

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/common/thread_pool.h"

namespace corvane::plugins::hand_common {

// The pointer is borrowed from the person and must not outlive it.
const Hand* found_hand(const Person& person, Side side) {
  const HandsPtr& hands = person.hands();
  if (!hands || !*hands) return nullptr;
  const HandPtr& hand = (*hands)[side];
  return hand && !hand->empty() ? hand.get() : nullptr;
}

std::optional<double> wrist_below_nose(const Person& person) {
  const BodyPtr& body = person.body();
  if (!body) return std::nullopt;
  const std::optional<Point> wrist = body->get("right_wrist");
  const std::optional<Point> nose = body->get("nose");
  if (!wrist || !nose) return std::nullopt;
  // Picture y grows downward, so a wrist at 260 and a nose at 200 give 60, and a positive result
  // means below.
  return (*wrist)[1] - (*nose)[1];
}

LatchEntry read_latch_entry(const Json& entry, const EntryReader& read) {
  LatchEntry out{HandPose::require_hand(entry), read.flag("key_hold", false), {}};
  std::tie(out.args.method, out.args.args) = read.action("action");
  return out;
}

HandLatch::HandLatch(const LatchEntry& entry) : HandPose(entry.hand, entry.args), key_hold_(entry.key_hold) {}

bool HandLatch::test(const PersonPtr& person) {
  const Hand* hand = found_hand(*person, hand_);
  if (hand == nullptr) return false;
  const std::optional<Reading> r = read(*person, *hand);
  if (!r) return false;
  if (r->gesture && r->condition) {
    if (key_hold_) return true;
    // exchange returns the old value, so the first matching frame passes and later ones fail until
    // the latch is cleared.
    return !latched_.exchange(true);
  }
  // Only the end of the gesture clears the latch. If the condition lapses and returns while the
  // gesture is kept up, the pose does not fire again.
  if (!r->gesture) latched_.store(false);
  return false;
}

void HandLatch::release_held() {
  HandPose::release_held();
  latched_.store(false);
}

namespace {

constexpr std::array<std::pair<const char*, Finger>, 5> FINGER_NAMES = {{
    {"index", Finger::index},
    {"middle", Finger::middle},
    {"ring", Finger::ring},
    {"pinky", Finger::pinky},
    {"thumb", Finger::thumb},
}};

}  // namespace

Finger validate_finger(const std::string& name) {
  for (const auto& [text, finger] : FINGER_NAMES)
    if (name == text) return finger;
  throw ValueError("Invalid finger: " + name);
}

PinchHoldEntry read_pinch_hold_entry(const Json& entry, const EntryReader& read) {
  PinchHoldEntry out{HandPose::require_hand(entry), {}, Finger::index};
  std::tie(out.args.method, out.args.args) = read.action("action");
  // Lowered first because validate_finger compares exactly: "Ring" is accepted in an entry, and a
  // missing key means the index finger.
  out.finger = validate_finger(ascii_lower(read.text("finger").value_or("index")));
  return out;
}

PinchHold::PinchHold(const PinchHoldEntry& entry) : HandPose(entry.hand, entry.args), finger_(entry.finger) {}

bool PinchHold::get_pinched(const Hand& hand) const {
  switch (finger_) {
    case Finger::index: return hand.index_pinched();
    case Finger::middle: return hand.middle_pinched();
    case Finger::ring: return hand.ring_pinched();
    case Finger::pinky: return hand.pinky_pinched();
    case Finger::thumb: return hand.thumb_pinched();
  }
  return false;
}

bool PinchHold::test(const PersonPtr& person) {
  const Hand* hand = found_hand(*person, hand_);
  if (hand == nullptr) {
    // Queued behind this pose's actions, so an execute still waiting cannot
    // take the hold after its release.
    if (drop_on_loss()) deactivate();
    return false;
  }
  const std::optional<Step> step = advance(get_pinched(*hand));
  if (!step) return false;
  // Stored before the check passes, since action and submit_action both take their step from here.
  step_.store(*step);
  return true;
}

void PinchHold::action(const PersonPtr&, View*) { act(step_.load()); }

void PinchHold::submit_action(ThreadPool& pool, const PersonPtr&, View*) {
  std::shared_ptr<Event> keep = shared_from_this();
  // Copied now, so a later frame's step cannot replace this one while it waits on the strand.
  const Step step = step_.load();
  strand_for(pool)->post([this, keep, step] { act(step); });
}

void PinchHold::act(Step step) {
  if (step == Step::execute) {
    // Without a bound method an execute step does nothing; the other branch likewise sends nothing
    // when there is no falling edge call.
    if (method_) execute();
  } else if (std::optional<BoundCall> release = falling_edge_call()) {
    (*release)();
  }
}

// A hold without a falling edge call does not count, as there would be nothing to send to end it.
bool PinchHold::holds_input() const { return holding() && falling_edge_call().has_value(); }

void PinchHold::release_held() {
  if (forget()) deactivate();
}

}  // namespace corvane::plugins::hand_common
