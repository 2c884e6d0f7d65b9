/*
 * Compares the nose with the ears and, when the head turns to a side, flips that side's open state
 * and runs its action. The test leaves a pending decision that action or submit_action takes once,
 * so it has to run before either of them. On the pool the action runs apart from the caller, which
 * is why the list of calls to undo has its own mutex. Releasing empties that list and makes the
 * calls.
 */
#include "data/poses/plugins/body_head_turn.h"

#include <algorithm>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/base/held_state.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::body_head_turn {

namespace {

const std::string OWNER = "body head turn";

std::mutex g_clock_mu;
Clock g_clock;

// Hands out a copy made under the lock, so replacing the clock later does not reach gestures
// already built.
Clock turn_clock() {
  std::lock_guard lock(g_clock_mu);
  return g_clock ? g_clock : Clock(monotonic_seconds);
}

std::optional<Action> read_side(const EntryReader& read, const char* key) {
  const Json* value = read.find(key);
  if (value == nullptr || !truthy(*value)) return std::nullopt;
  const std::string where = "The " + OWNER + " \"" + key + "\"";
  if (!value->is_object()) {
    throw TypeError(where + " must be an object with an \"action\" and a \"flag\", not " + repr_text(*value));
  }
  Action side;
  try {
    std::tie(side.method, side.args) = Pose::_get_method_and_args(*value);
  } catch (const Error& e) {
    throw ValueError(where + " action names no usable driver operation: " + e.what());
  }
  side.flag = EntryReader(*value, OWNER + " \"" + key + "\"").text("flag");
  return side;
}

bool equal_calls(const BoundCall& a, const BoundCall& b) { return a.op == b.op && a.args == b.args; }

}  // namespace

void Action::operator()() const {
  // Arguments that are not an array are replaced by an empty one; without a method the call does
  // nothing.
  if (method) method(args.is_array() ? args : Json::array());
}

void set_turn_clock(Clock clock) {
  std::lock_guard lock(g_clock_mu);
  g_clock = std::move(clock);
}

// The interval starts at construction, so a turn seen sooner than TURN_INTERVAL after it is
// ignored. The flags driver is fetched only if a side names a flag.
BodyHeadTurn::BodyHeadTurn(Settings s)
    : left_(std::move(s.left)),
      right_(std::move(s.right)),
      clock_(s.clock ? std::move(s.clock) : Clock(monotonic_seconds)),
      time_opened_(clock_()) {
  if ((left_ && left_->flag) || (right_ && right_->flag)) {
    flags_ = shared_driver<Flags>("flags");
  }
}

std::shared_ptr<BodyHeadTurn> BodyHeadTurn::from_kwargs(const Json& entry) {
  const EntryReader read(entry, OWNER);
  Settings s;
  s.left = read_side(read, "left");
  s.right = read_side(read, "right");
  s.clock = turn_clock();
  return std::make_shared<BodyHeadTurn>(std::move(s));
}

bool BodyHeadTurn::sees_tracked_part(const Person& person) const {
  return person.has(Person::Field::body) && person.body() && person.body()->contains("nose");
}

bool BodyHeadTurn::test(const PersonPtr& person) {
  // Drops a decision nobody took, so that an old turn cannot act on a later frame.
  pending_.reset();
  if (!person) return false;
  const BodyPtr& body = person->body();
  if (!body) return false;
  const std::optional<Point> nose = body->get("nose");
  if (!nose) return false;
  const std::optional<Point> left_ear = body->get("left_ear");
  if (!left_ear) return false;
  const std::optional<Point> right_ear = body->get("right_ear");
  if (!right_ear) return false;
  // Reached only with the nose and both ears present; frames lacking one of them leave side_ as it
  // was.
  side_.reset();
  // With the left ear at x = 40 and the right at 60, a nose at 35 means LEFT, at 65 RIGHT, and at
  // 50 no turn.
  if ((*nose)[0] < (*left_ear)[0]) {
    side_ = Side::LEFT;
  } else if ((*nose)[0] > (*right_ear)[0]) {
    side_ = Side::RIGHT;
  }
  if (!side_) return false;
  const double now = clock_();
  // Both sides share this interval, measured from the last accepted turn.
  if (now - time_opened_ < TURN_INTERVAL) return false;
  bool& state = open_[side_value(*side_)];
  state = !state;
  time_opened_ = now;
  pending_ = Decision{*side_, state};
  return true;
}

void BodyHeadTurn::action(const PersonPtr&, View*) {
  if (!pending_) return;
  const Decision d = *pending_;
  pending_.reset();
  act(d);
}

void BodyHeadTurn::submit_action(ThreadPool& pool, const PersonPtr&, View*) {
  if (!pending_) return;
  const Decision d = *pending_;
  pending_.reset();
  // The shared pointer keeps the gesture alive until the posted call has run, and the copied
  // decision is out of reach of the next test.
  std::shared_ptr<Event> keep = shared_from_this();
  strand_for(pool)->post([this, keep, d] { act(d); });
}

void BodyHeadTurn::act(const Decision& d) {
  const std::optional<Action>& turned = d.side == Side::LEFT ? left_ : right_;
  const std::optional<Action>& other = d.side == Side::LEFT ? right_ : left_;
  if (!turned) return;
  if (turned->flag) {
    flags_->set(*turned->flag, d.open);
    if (other && other->flag) flags_->set(*other->flag, false);
  }
  // Runs on each accepted turn, whether it opened or closed the side; only the flag carries the
  // state.
  run_side(*turned);
}

void BodyHeadTurn::run_side(const Action& side) {
  side();
  // The undo call is recorded after the action has run, and once only, so repeated turns do not
  // pile up equal releases.
  std::optional<BoundCall> undo = Pose::falling_edge_of(side.method, side.args, true);
  if (!undo) return;
  std::lock_guard lock(held_mu_);
  if (std::none_of(held_.begin(), held_.end(), [&](const BoundCall& c) { return equal_calls(c, *undo); })) {
    held_.push_back(*undo);
  }
}

bool BodyHeadTurn::holds_input() const {
  std::lock_guard lock(held_mu_);
  return !held_.empty();
}

void BodyHeadTurn::release_held() {
  Pose::release_held();
  pending_.reset();
  // Gives null when no shared pointer owns the gesture any more, where shared_from_this would
  // throw.
  std::shared_ptr<Event> keep = weak_from_this().lock();
  run_after_actions([this, keep] {
    std::vector<BoundCall> calls;
    {
      std::lock_guard lock(held_mu_);
      // Taken out under the lock but called after it is freed, so the calls do not block
      // holds_input or run_side.
      calls.swap(held_);
    }
    FirstError errors;
    for (const BoundCall& call : calls) errors.attempt([&] { call(); });
    errors.rethrow();
  });
}

}  // namespace corvane::plugins::body_head_turn
