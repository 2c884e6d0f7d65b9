/*
 * Each check turns the eye line into a roll angle and stores it with the dead-zone verdict and
 * frame number as one decision; decide() hands a copy to act(), which maps the angle to x and
 * moves a stick or works a key. stick_x_ and key_held_ record what the output still holds, so
 * centre() and holds_input() know what is left to undo. mu_ guards that record and the decision,
 * and is not held during a pad or keyboard call.
 */
#include "data/poses/plugins/head_tilt_joystick.h"

#include <algorithm>
#include <cmath>

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"

namespace corvane::plugins::head_tilt_joystick {

namespace {

constexpr NumberSetting SENSITIVITY{"sensitivity", 1.0, Range{}};
constexpr NumberSetting DEADZONE{"deadzone", 5.0, Range::at_least(0)};

// The element as this pose draws it; its half angle is the full-scale tilt.
HeadTiltElement::Options element_options(const HeadTilt::Settings& s) {
  HeadTiltElement::Options o;
  o.max_scale = 0.6;
  o.min_scale = 0.2;
  // x_linear and x_sigmoid divide by half of this, so at sensitivity 1 a tilt of 30 degrees gives
  // full scale.
  o.max_angle = 60.0;
  o.deadzone = s.deadzone;
  o.left_skin = s.left_skin;
  o.right_skin = s.right_skin;
  return o;
}

}  // namespace

HeadTilt::HeadTilt(Settings s)
    : pad_(std::move(s.pad)),
      keyboard_(std::move(s.keyboard)),
      sensitivity_(s.sensitivity),
      deadzone_(s.deadzone),
      linear_(s.linear),
      flag_(s.flag),
      left_key_(s.left_key),
      right_key_(s.right_key),
      element_(std::make_shared<HeadTiltElement>(element_options(s))),
      flags_(shared_driver<Flags>("flags")) {
  // True when both are set or both are missing. The members are tested, not s, whose pointers have
  // been moved away by now.
  if (!pad_ == !keyboard_) throw ValueError("A head-tilt joystick drives either a pad or the keyboard");
  set_view_element(element_);
  flags_->set(flag_, s.icons);
}

std::shared_ptr<HeadTilt> HeadTilt::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "head-tilt joystick");
  Settings s;
  const std::string output = read.text("gamepad").value_or("ds4");
  // Only the start of the text counts here, so "x360" and "x360_gamepad" pick the same pad. A text
  // that matches neither this nor "keyboard" ends up with the DS4 pad.
  if (output.rfind("x360", 0) == 0) {
    s.pad = shared_driver<GamepadBase>("x360_gamepad");
  } else if (output == "keyboard") {
    s.keyboard = shared_driver<Keyboard>("keyboard");
  } else {
    s.pad = shared_driver<GamepadBase>("ds4_gamepad");
  }
  s.sensitivity = read.number(SENSITIVITY);
  s.deadzone = read.number(DEADZONE);
  s.linear = read.flag("linear", true);
  s.icons = read.flag("icons", true);
  s.flag = read.text("flag").value_or(FLAG);
  s.left_skin = read.asset("left_skin", s.left_skin);
  s.right_skin = read.asset("right_skin", s.right_skin);
  if (s.keyboard) {
    // The stick names that are the defaults are no keys: a key mode names its keys.
    s.left_key = read.key_name("left_key", s.left_key, *s.keyboard);
    s.right_key = read.key_name("right_key", s.right_key, *s.keyboard);
  } else {
    // No check of the names in pad mode: stick_of() takes every text other than "right_joystick"
    // as the left stick.
    s.left_key = read.text("left_key").value_or(s.left_key);
    s.right_key = read.text("right_key").value_or(s.right_key);
  }
  return std::make_shared<HeadTilt>(std::move(s));
}

double HeadTilt::_calculate_angle(const Head& head) {
  const Point& left_eye_outer = head["left-eye-left"];
  const Point& right_eye_outer = head["right-eye-right"];
  // A level face has "right-eye-right" at the smaller x, so delta_x is negative and atan2 lands
  // near 180 or -180 degrees. The half-turn shift below brings that back to around 0. With the
  // left corner at (200, 110) and the right at (100, 100), atan2(10, -100) is 174.3, the shift
  // gives -5.7 and the sign change 5.7.
  const double delta_x = right_eye_outer[0] - left_eye_outer[0];
  const double delta_y = left_eye_outer[1] - right_eye_outer[1];
  double angle_deg = std::atan2(delta_y, delta_x) * 180.0 / CV_PI;
  angle_deg += angle_deg < 0 ? 180.0 : -180.0;
  return -angle_deg;
}

double HeadTilt::x_linear(double angle) const {
  // The dead zone is not taken off, so x starts with a step: with 5 degrees and sensitivity 1 the
  // first value past the edge is about 0.17. 15 degrees give 0.5.
  const double normalized = angle / (element_->max_angle() / 2) * sensitivity_;
  return std::max(-1.0, std::min(normalized, 1.0));
}

double HeadTilt::x_sigmoid(double angle) const {
  // Taking the dead zone off lets x grow from 0 at its edge without a step. With a dead zone of 5
  // and sensitivity 1, 20 degrees leave 15, n is 0.5 and x is tanh(1.5), about 0.91. The limit on
  // n caps x at tanh(3), about 0.995.
  double effective = 0.0;
  if (angle > deadzone_) effective = angle - deadzone_;
  else if (angle < -deadzone_) effective = angle + deadzone_;
  const double normalized = std::max(-1.0, std::min(effective / (element_->max_angle() / 2) * sensitivity_, 1.0));
  return std::tanh(3 * normalized);
}

bool HeadTilt::test(const PersonPtr& person) {
  const HeadPtr& head = person->head();
  if (!head || head->empty()) return false;
  double angle;
  try {
    angle = _calculate_angle(*head);
  } catch (const MissingPointError&) {
    // An eye corner is missing: the decision of the last good frame stays in place.
    return false;
  }
  const bool visible = flags_->is_set(flag_, true);
  element_->visible = visible;
  if (visible) element_->set_values(*head, angle);
  std::lock_guard lock(mu_);
  // The three values change under one lock, so a reader cannot pair the angle of one frame with
  // the verdict or number of another.
  decision_ = {angle, HeadTiltElement::outside_deadzone(angle, element_->max_angle(), deadzone_), frame_number()};
  return true;
}

HeadTilt::Decision HeadTilt::decision() const {
  std::lock_guard lock(mu_);
  return decision_;
}

double HeadTilt::angle() const { return decision().angle; }

// Returns a copy, so callers can use the name in a keyboard call after the lock is gone.
std::optional<std::string> HeadTilt::key_held() const {
  std::lock_guard lock(mu_);
  return key_held_;
}

void HeadTilt::act(const Decision& d) {
  if (!d.triggered) {
    centre();
    return;
  }
  const double x = linear_ ? x_linear(d.angle) : x_sigmoid(d.angle);
  if (keyboard_) {
    press_key(x, d.frame);
  } else {
    move_joystick(x);
  }
}

void HeadTilt::send(Stick stick, double x) {
  if (x != 0.0) {
    std::lock_guard lock(mu_);
    stick_x_[stick] = x;  // already: a report changed but not sent is still centred later
  }
  if (stick == LEFT_STICK) {
    pad_->left_joystick(x, 0.0);
  } else {
    pad_->right_joystick(x, 0.0);
  }
  // A zero is recorded only after the pad call returns. If that call throws, the stick still
  // counts as off centre, and the next centre() tries again.
  std::lock_guard lock(mu_);
  stick_x_[stick] = x;
}

void HeadTilt::move_joystick(double x) {
  const Stick left = stick_of(left_key_), right = stick_of(right_key_);
  // With two different sticks, x = 0 goes to both. With one shared stick this line skips the zero
  // and the next sends it, so the stick gets one report.
  if (x > 0 || (x == 0 && left != right)) send(right, x);
  if (x <= 0) send(left, x);
}

void HeadTilt::press_key(double x, long long frame) {
  const std::optional<std::string> key = x > 0 ? std::optional(right_key_) : x < 0 ? std::optional(left_key_) : std::nullopt;
  const double magnitude = std::fabs(x);
  const std::optional<std::string> held = key_held();
  // From here key has a value: it is empty only for x = 0, which is below the threshold.
  if (magnitude >= THRESHOLD) {
    // The tilt went over to the other side: the old key goes up before the new one goes down, so
    // the two are not held together.
    if (held && held != key) {
      keyboard_->key_up(Key::text(*held));
      std::lock_guard lock(mu_);
      key_held_.reset();
    }
    keyboard_->key_down(Key::text(*key));
    std::lock_guard lock(mu_);
    key_held_ = key;
    return;
  }
  // Below the threshold a held key must go up first, or the taps that follow would land on a key
  // that is already down.
  if (held) {
    keyboard_->key_up(Key::text(*held));
    std::lock_guard lock(mu_);
    key_held_.reset();
  }
  if (!key) return;
  // The interval shrinks as the tilt grows: |x| = 0.375 gives 30 * 0.5 + 1 = 16, a tap on frame
  // numbers divisible by 16, while just under 0.75 it is 1, a tap on every frame acted on. The
  // added 1 also keeps the modulo below from dividing by zero.
  const long long interval = static_cast<long long>(MAX_FRAMES * (1 - magnitude / THRESHOLD)) + 1;
  if (frame % interval == 0) keyboard_->press({Key::text(*key)}, 0.1);
}

void HeadTilt::centre() {
  if (keyboard_) {
    if (const std::optional<std::string> held = key_held()) {
      keyboard_->key_up(Key::text(*held));
      std::lock_guard lock(mu_);
      key_held_.reset();
    }
    return;
  }
  const Stick sticks[] = {stick_of(left_key_), stick_of(right_key_)};
  // Going over the sticks rather than the two key names centres a shared stick once and leaves a
  // stick that neither name uses alone.
  for (Stick stick : {LEFT_STICK, RIGHT_STICK}) {
    if (sticks[0] != stick && sticks[1] != stick) continue;
    bool off_centre;
    {
      // The lock ends with this block because send() takes mu_ itself, and a std::mutex locked
      // twice by one thread would deadlock.
      std::lock_guard lock(mu_);
      off_centre = stick_x_[stick] != 0.0;
    }
    if (off_centre) send(stick, 0.0);
  }
}

bool HeadTilt::holds_input() const {
  {
    std::lock_guard lock(mu_);
    if (key_held_ || stick_x_[LEFT_STICK] != 0.0 || stick_x_[RIGHT_STICK] != 0.0) return true;
  }
  return Pose::holds_input();
}

void HeadTilt::release_held() {
  Pose::release_held();
  // Holds a reference until the queued centring has run, so the pose cannot be destroyed before
  // it. Centring behind the actions keeps a waiting move from pushing the stick out again
  // afterwards.
  std::shared_ptr<Event> keep = shared_from_this();
  run_after_actions([this, keep] { centre(); });
}

}  // namespace corvane::plugins::head_tilt_joystick
