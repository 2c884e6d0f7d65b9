/*
 * Turns the lean of an open hand into stick or trigger values on an Xbox 360 pad. test counts
 * frames and stores the measured tilt under mu_; action and submit_action copy that tilt out and
 * hand it to act, which maps it and calls the pad. deflected_ records that act has moved the pad,
 * so that neutral sends the zero values only when there is something to undo. Releases are queued
 * behind the pending actions, because a deflection that ran after its own release would stay on
 * the pad.
 */
#include "data/poses/plugins/joystick_wrist.h"

#include <algorithm>
#include <cmath>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::joystick_wrist {

namespace {

// The values come clamped to the pad's range; a landmark that is not a number
// (NaN passes the clamps) centres the stick instead of being converted.
long long to_raw(double value) { return std::isnan(value) ? 0 : static_cast<long long>(std::nearbyint(value)); }

}  // namespace

JoystickWrist::JoystickWrist(Settings s)
    : HandPose(s.hand),
      analog_name_(std::move(s.analog_name)),
      switch_(std::move(s.switch_on)),
      mode_(std::move(s.mode)),
      pad_(std::move(s.pad)) {}

std::shared_ptr<JoystickWrist> JoystickWrist::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "wrist joystick");
  Settings s;
  std::optional<Side> hand = read.side("hand");
  if (!hand) hand = HandPose::require_hand(entry);  // names the pose and how to give a hand
  s.hand = *hand;
  s.analog_name = read.text("analog_name");
  s.switch_on = read.text("switch");
  s.mode = read.text("mode");
  s.pad = shared_driver<X360Gamepad>("x360_gamepad");
  return std::make_shared<JoystickWrist>(std::move(s));
}

std::optional<JoystickWrist::Tilt> JoystickWrist::get_ratio(const Hand& hand) {
  const Point& wrist = hand["wrist"];
  const Point& knuckle = hand["middle_base"];
  const double dy = knuckle[1] - wrist[1];
  // Written as a negated >= so that a NaN height is refused together with a tiny one; a plain <
  // would let NaN through. dy keeps its sign: with the wrist at x 0.50, y 0.80 and the knuckle at
  // x 0.56, y 0.60, left_right is 0.06 / -0.2 = -0.3.
  if (!(std::fabs(dy) >= MIN_HEIGHT)) return std::nullopt;
  return Tilt{(knuckle[2] - wrist[2]) / dy, (knuckle[0] - wrist[0]) / dy};
}

std::pair<long long, long long> JoystickWrist::stick_values(const Tilt& t, const Ratios& r) {
  const double R = MAX_INPUT_RANGE_JOYSTICK;
  // Each direction has its own full-range tilt. A front_back of 0.325 gives 0.325 / 0.65 * 32767 =
  // 16383.5, which to_raw rounds to the even 16384; -0.7 gives twice the range and is cut to
  // -32767.
  const double fb = t.front_back > 0 ? std::min(t.front_back / r.stick_forward * R, R)
                                     : std::max(t.front_back / r.stick_backward * R, -R);
  const double lr = t.left_right > 0 ? std::min(t.left_right / r.stick_left * R, R)
                                     : std::max(t.left_right / r.stick_right * R, -R);
  // A positive left-right tilt must push the stick to negative x, hence the minus.
  return {-to_raw(lr), to_raw(fb)};
}

std::pair<long long, long long> JoystickWrist::trigger_values(double lr, bool default_mode, const Ratios& r) {
  const double R = MAX_INPUT_RANGE_TRIGGER;
  // The sign picks the trigger and the mode swaps the two, along with their full-range tilts. In
  // default mode 0.15 gives 0.15 / 0.3 * 255 = 127.5, so (128, 0), and -0.3 is divided by 0.6 and
  // gives (0, 128). The other trigger gets 0, which releases it when the lean changes sides.
  if (lr > 0) {
    const long long t = to_raw(std::min(lr / (default_mode ? r.trigger_outwards : r.trigger_inwards) * R, R));
    return default_mode ? std::pair(t, 0LL) : std::pair(0LL, t);
  }
  const long long t = to_raw(-std::max(lr / (default_mode ? r.trigger_inwards : r.trigger_outwards) * R, -R));
  return default_mode ? std::pair(0LL, t) : std::pair(t, 0LL);
}

bool JoystickWrist::test(const PersonPtr& person) {
  const HandsPtr& hands = person->hands();
  const HandPtr* hand = hands && *hands ? &(*hands)[hand_] : nullptr;
  if (!hand || !*hand || (*hand)->empty()) {
    // One frame without the hand starts the count again from zero.
    framed_held_.store(0);
    return false;
  }
  const Hand& h = **hand;
  bool open;
  try {
    open = h.thumb_stretched() && h.index_stretched() && h.middle_stretched() && h.ring_stretched() &&
           h.pinky_stretched();
  } catch (const MissingPointError&) {
    open = false;  // a hand without the points of the finger tests
  }
  // Closed hands are counted as well, so a hand that has been in view long enough acts on the
  // first frame it opens. fetch_add returns the old count, hence the + 1; the 11th frame is the
  // first that passes.
  const int frames = framed_held_.fetch_add(1) + 1;
  if (!open || frames <= N_FRAMES_FOR_SWITCH) return false;
  std::optional<Tilt> tilt;
  try {
    tilt = get_ratio(h);
  } catch (const MissingPointError&) {
  }
  std::lock_guard lock(mu_);
  // An empty tilt is stored too, so that act skips this frame and does not repeat an older lean.
  tilt_ = tilt;
  return true;
}

void JoystickWrist::action(const PersonPtr&, View*) {
  std::optional<Tilt> tilt;
  {
    std::lock_guard lock(mu_);
    tilt = tilt_;
  }
  act(tilt);
}

void JoystickWrist::submit_action(ThreadPool& pool, const PersonPtr&, View*) {
  // keep holds the pose alive until the posted work has run, and the tilt is copied now so that a
  // later check cannot change what this action sends.
  std::shared_ptr<Event> keep = shared_from_this();
  std::optional<Tilt> tilt;
  {
    std::lock_guard lock(mu_);
    tilt = tilt_;
  }
  strand_for(pool)->post([this, keep, tilt] { act(tilt); });
}

void JoystickWrist::act(const std::optional<Tilt>& tilt) {
  if (!tilt) return;  // wrist and knuckle level: no ratios this frame
  const bool on = switch_ == "on";
  if (analog_name_ == "sticks") {
    // One axis beyond the dead zone is enough to send both, so a slight lean on the other axis
    // counts as well.
    if (!on || !(std::fabs(tilt->front_back) > STICK_DEADZONE || std::fabs(tilt->left_right) > STICK_DEADZONE)) {
      neutral();
      return;
    }
    const auto [x, y] = stick_values(*tilt, ratios_);
    // Set before the pad call: if that call throws, a later neutral still tries to undo whatever
    // reached the pad.
    deflected_.store(true);
    if (hand_ == Side::LEFT) {
      pad_->joystick_left_move(x, y);
    } else {
      pad_->joystick_right_move(x, y);
    }
    return;
  }
  if (!on || !(std::fabs(tilt->left_right) > TRIGGER_DEADZONE)) {
    neutral();
    return;
  }
  const auto [left, right] = trigger_values(tilt->left_right, mode_ == "default", ratios_);
  deflected_.store(true);
  pad_->joystick_left_trigger(left);
  pad_->joystick_right_trigger(right);
}

void JoystickWrist::neutral() {
  // Testing and clearing the flag in one step means that several queued releases send the zeros
  // once.
  if (!deflected_.exchange(false)) return;
  try {
    if (analog_name_ == "sticks") {
      if (hand_ == Side::LEFT) {
        pad_->joystick_left_move(0, 0);
      } else {
        pad_->joystick_right_move(0, 0);
      }
    } else {
      pad_->joystick_left_trigger(0);
      pad_->joystick_right_trigger(0);
    }
  } catch (...) {
    deflected_.store(true);  // the next release tries again
    throw;
  }
}

void JoystickWrist::queue_neutral() {
  std::shared_ptr<Event> keep = shared_from_this();
  run_after_actions([this, keep] { neutral(); });
}

void JoystickWrist::deactivate() {
  HandPose::deactivate();
  try {
    // A failure to queue the release is reported here and does not leave deactivate.
    queue_neutral();
  } catch (const std::exception& e) {
    release_failed_(e);
  }
}

bool JoystickWrist::holds_input() const { return deflected_.load() || HandPose::holds_input(); }

void JoystickWrist::release_held() {
  HandPose::release_held();
  // After a release the hand has to be seen for more than 10 frames again before the pose can act.
  framed_held_.store(0);
  queue_neutral();
}

}  // namespace corvane::plugins::joystick_wrist
