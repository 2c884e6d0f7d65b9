/*
 * Steers with the line between two landmarks as if it were a wheel. from_kwargs builds a reader
 * for each point and picks a keyboard or gamepad controller. On each frame test turns the two
 * points into an angle for the drawn wheel and a slope from -1 to 1. A controller's action turns a
 * slope into keys or stick and trigger, and its release undoes that. When a point is lost, test
 * queues the release behind the running actions.
 */
#include "data/poses/plugins/drive.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "lib/common/errors.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"

namespace corvane::plugins::drive {

namespace {

const char* const OWNER = "hand steering";

std::vector<Key> text_keys(const std::vector<std::string>& names) {
  std::vector<Key> keys;
  for (const std::string& n : names) keys.push_back(Key::text(n));
  return keys;
}

// The point `name` of a landmark set that may be absent.
template <class PartPtr>
const Point& point_of(const PartPtr& part, const std::string& name) {
  // An absent landmark set raises the same error as a missing point, so test handles both with one
  // catch.
  if (!part) throw MissingPointError(name);
  return part->at(name);
}

LandmarkFunc hand_point(Side side, const std::string& name) {
  return [side, name](const Person& p) -> Point {
    const HandsPtr& hands = p.hands();
    if (!hands) throw MissingPointError(name);
    return point_of((*hands)[side], name);
  };
}

// The returned reference points into data and is valid only as long as data is.
const std::string& required_text(const Json& data, const char* field, const std::string& key) {
  auto it = data.find(field);
  if (it == data.end() || !it->is_string()) {
    throw TypeError(std::string("The ") + OWNER + " \"" + key + "\" needs a \"" + field + "\" text, not " +
                    (it == data.end() ? std::string("none") : repr_text(*it)));
  }
  return it->get_ref<const std::string&>();
}

}  // namespace

// ---- KeyboardController ----

KeyboardController::KeyboardController(std::shared_ptr<Keyboard> keyboard, double sensitivity, Clock clock)
    : keyboard_(std::move(keyboard)), sensitivity_(sensitivity), clock_(std::move(clock)) {
  // Starting from the current time means that even the first tap waits until its duration has
  // passed.
  for (const std::string& key : KEYS) last_held_[key] = clock_();
}

double KeyboardController::last_held(const std::string& key) const {
  std::lock_guard lock(mu_);
  return last_held_.at(key);
}

// Taps a key for the given duration, with a pause longer than that duration between taps. At 0.5,
// a tap that ended at 10.0 blocks the next one until after 10.5.
void KeyboardController::hold_key(const std::string& key, double duration) {
  if (!(clock_() - last_held(key) > duration)) return;
  // Set before the hold, so that release() still lets the keys up if the hold throws.
  pressed_.store(true);
  keyboard_->hold({Key::text(key)}, duration);
  // The time is taken after hold returns, so the pause counts from there. The lock is taken only
  // afterwards and never spans the keyboard call.
  const double end = clock_();
  std::lock_guard lock(mu_);
  last_held_[key] = end;
}

// Both steering keys come up first on every call, so "a" and "d" are not left down from an earlier
// slope. Within the sensitivity "w" is held; beyond it "w" is released and the side key is tapped
// for as long as the slope is steep.
void KeyboardController::action(double slope) {
  keyboard_->release(text_keys({"a", "d"}));
  const double magnitude = std::fabs(slope);
  if (magnitude <= sensitivity_) {
    pressed_.store(true);
    keyboard_->hold({Key::text("w")});
    return;
  }
  keyboard_->release({Key::text("w")});
  hold_key(slope < 0 ? "a" : "d", magnitude);
}

void KeyboardController::release() {
  if (pressed_.exchange(false)) keyboard_->release(text_keys(KEYS));
}

// The flag alone is not enough, as a timed hold may already have ended; the keyboard's own held
// set decides.
bool KeyboardController::holds() const {
  if (!pressed_.load()) return false;
  const std::set<Key> held = keyboard_->held();
  return std::any_of(KEYS.begin(), KEYS.end(), [&](const std::string& k) { return held.count(Key::text(k)) > 0; });
}

// ---- GamepadController ----

GamepadController::GamepadController(std::shared_ptr<GamepadBase> pad, double sensitivity)
    : pad_(std::move(pad)), sensitivity_(sensitivity) {}

void GamepadController::action(double slope) {
  // Less throttle in a turn: 0.45 while the slope is within the sensitivity, 0.2 beyond it.
  const double accel = std::fabs(slope) <= sensitivity_ ? 0.45 : 0.2;
  sent_.store(true);  // before the report changes: a failed send is still undone
  GamepadDevice& device = pad_->gamepad();
  device.set_left_stick(slope, 0.0);
  device.set_right_trigger(accel);
  pad_->update();
}

void GamepadController::release() {
  if (!sent_.exchange(false)) return;
  try {
    pad_->reset();
  } catch (...) {
    sent_.store(true);  // the next release tries again
    throw;
  }
}

// ---- HandDrive ----

HandDrive::HandDrive(Settings s)
    : get_left_(std::move(s.get_left)),
      get_right_(std::move(s.get_right)),
      controller_(std::move(s.controller)),
      wheel_(std::make_shared<SteeringWheelElement>()) {
  set_view_element(wheel_);
}

LandmarkFunc HandDrive::get_landmark_func(const Json& data, const std::string& key) {
  // The side comes from the entry's key, not from the landmark's prefix: "right_wrist" under
  // "left" still reads the left hand.
  const Side side = key == "left" ? Side::LEFT : Side::RIGHT;
  if (data.is_null()) return hand_point(side, "middle_base");
  if (!data.is_object()) {
    throw TypeError(std::string("The ") + OWNER + " \"" + key +
                    "\" must be an object with \"module\" and \"landmark\", or null, not " + repr_text(data));
  }
  const std::string module = required_text(data, "module", key);
  const std::string landmark = required_text(data, "landmark", key);
  if (module == "hands") {
    const size_t underscore = landmark.find('_');
    if (underscore == std::string::npos) {
      throw ValueError(std::string("The ") + OWNER + " \"" + key + "\" hand \"landmark\" must be a word, \"_\" " +
                       "and the point's name (\"left_wrist\" is the hand's \"wrist\"), not " +
                       repr_text(Json(landmark)));
    }
    // Only the text up to the first underscore is cut, so "left_index_tip" becomes "index_tip".
    return hand_point(side, landmark.substr(underscore + 1));
  }
  if (module == "body") {
    require_body_point(OWNER, key + "\" \"landmark", landmark);
    return [landmark](const Person& p) -> Point { return point_of(p.body(), landmark); };
  }
  if (module == "head") return [landmark](const Person& p) -> Point { return point_of(p.head(), landmark); };
  throw ValueError(std::string("The ") + OWNER + " \"" + key + "\" \"module\" must be \"hands\", \"body\" or " +
                   "\"head\", not " + repr_text(Json(module)));
}

std::shared_ptr<HandDrive> HandDrive::from_kwargs(const Json& entry) {
  const EntryReader read(entry, OWNER);
  Settings s;
  const Json* left = read.find("left");
  const Json* right = read.find("right");
  // A missing key is passed on as null and so gets the default hand point.
  s.get_left = get_landmark_func(left ? *left : Json(), "left");
  s.get_right = get_landmark_func(right ? *right : Json(), "right");
  const std::string mode = read.text("mode").value_or("");
  if (mode == "gamepad" || mode == "controller" || mode == "joystick") {
    s.controller = std::make_shared<GamepadController>(shared_driver<GamepadBase>("x360_gamepad"));
  } else {
    // Any other mode, including none at all, ends up with the keyboard.
    s.controller = std::make_shared<KeyboardController>(shared_driver<Keyboard>("keyboard"));
  }
  return std::make_shared<HandDrive>(std::move(s));
}

// Gives 270 for level hands: left minus right points along negative x, atan2 gives 180, and 90 is
// added. With the right point lower in the picture the angle grows, for example to about 297 for a
// difference of (-0.4, -0.2).
double HandDrive::calculate_angle(const Point& left, const Point& right) {
  const Point v = left - right;
  const double angle = std::atan2(v[1], v[0]) * 180.0 / CV_PI + 90.0;
  double r = std::fmod(angle, 360.0);
  if (r < 0) r += 360.0;
  // Adding 360 to a tiny negative remainder can round to exactly 360, which is returned as 0 to
  // keep the range below 360.
  return r >= 360.0 ? 0.0 : r;
}

// 270 is straight ahead and 60 degrees to either side is full lock: 240 gives -0.5, 330 gives 1.
// Angles past that are clamped, so 10 gives -1.
double HandDrive::slope_of(double angle) { return std::max(std::min((angle - 270.0) / 60.0, 1.0), -1.0); }

bool HandDrive::test(const PersonPtr& person) {
  // Both points are read even when the first is missing, so that the module
  // probe meets the part of each (a missing part is not caught).
  auto read = [&person](const LandmarkFunc& get) -> std::optional<Point> {
    try {
      return get(*person);
    } catch (const MissingPointError&) {
      return std::nullopt;
    }
  };
  const std::optional<Point> left = read(get_left_);
  const std::optional<Point> right = read(get_right_);
  if (!left || !right) {
    release_output();
    return false;
  }
  const double angle = calculate_angle(*left, *right);
  wheel_->set_angle(angle);
  slope_.store(slope_of(angle));
  return true;
}

// Runs in the frame check, so a failure is passed to release_failed_ instead of leaving test. The
// task captures the controller rather than this and does not depend on the pose's lifetime.
void HandDrive::release_output() {
  try {
    run_after_actions([controller = controller_] { controller->release(); });
  } catch (const std::exception& e) {
    release_failed_(e);
  }
}

bool HandDrive::holds_input() const { return controller_->holds() || Pose::holds_input(); }

// Unlike release_output, this lets an exception reach the caller.
void HandDrive::release_held() {
  Pose::release_held();
  run_after_actions([controller = controller_] { controller->release(); });
}

// Both points must be readable for the part to count as seen. The catch takes any Error, wider
// than the one in test, so other failures of that type also mean not seen.
bool HandDrive::sees_tracked_part(const Person& person) const {
  try {
    get_left_(person);
    get_right_(person);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace corvane::plugins::drive
