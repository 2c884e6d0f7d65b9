/*
 * Turns the position of a body point around an on-screen square into held keys. test() runs first
 * and stores the point in the element; the action then reads it back, and act() goes from offset
 * to angle, to sector, to keys. Letting go takes its own path: queue_release() and release_held()
 * queue release_keys() behind the actions already posted, so a late press cannot outlast it. Both
 * paths meet in state_, which act() sets, release_keys() clears and mu_ guards on each access.
 */
#include "data/poses/plugins/move_joystick.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"
#include "lib/view/elements/element_sizes.h"

namespace corvane::plugins::move_joystick {

namespace {

const char* const OWNER = "body joystick";

std::vector<Key> text_keys(const std::vector<std::string>& names) {
  std::vector<Key> keys;
  for (const std::string& n : names) keys.push_back(Key::text(n));
  return keys;
}

// The bound keys in the order up, down, left, right, each once.
std::vector<std::string> all_keys(const Joystick::Keys& k) {
  std::vector<std::string> out;
  for (const std::string* key : {&k.up, &k.down, &k.left, &k.right}) {
    if (std::find(out.begin(), out.end(), *key) == out.end()) out.push_back(*key);
  }
  return out;
}

// "pos": [x, y, width, height], the items given in order over the element's
// own defaults (0, 0, 60, 60).
void read_pos(const EntryReader& read, Joystick::Settings& s) {
  const Json* pos = read.find("pos");
  if (pos == nullptr || !truthy(*pos)) return;
  const std::string refusal = std::string("The ") + OWNER + " \"pos\" must be [x, y] or [x, y, width, height] " +
                              "in whole pixels (width and height from 1 to 2048), not " + repr_text(*pos);
  if (!pos->is_array() || pos->size() > 4) throw TypeError(refusal);
  int* fields[] = {&s.x, &s.y, &s.width, &s.height};
  // Once "pos" is given, x and y start from 0 instead of the settings' 100 and 250, while width
  // and height keep 60: [300] gives x 300, y 0 and a 60 x 60 square.
  s.x = s.y = 0;
  for (size_t i = 0; i < pos->size(); ++i) {
    const Json& v = (*pos)[i];
    // A value that is no number becomes NaN, so the finite check below refuses it too. What passes
    // is whole and fits an int, which keeps the cast exact: 12.5 is refused, -20 is accepted for x
    // or y.
    const double d = is_number(v) ? as_double(v) : std::nan("");
    // The skin is resized to width x height.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > std::numeric_limits<int>::max() ||
        (i >= 2 && !ELEMENT_SIDE.contains(d))) {
      throw ValueError(refusal);
    }
    *fields[i] = static_cast<int>(d);
  }
}

}  // namespace

Joystick::Joystick(Settings s)
    : Pose(args_of(std::nullopt, s.method, std::move(s.args), nullptr)),
      keys_(std::move(s.keys)),
      landmark_(std::move(s.landmark)),
      keyboard_(shared_driver<Keyboard>("keyboard")),
      flags_(shared_driver<Flags>("flags")),
      element_(std::make_shared<JoystickCircle>(s.skin, s.x, s.y, JoystickCircle::Options{s.width, s.height})) {
  set_view_element(element_);
  // The flag lives in the shared driver, so building another joystick switches it on again even
  // after it was turned off.
  flags_->set(FLAG, true);
}

std::shared_ptr<Joystick> Joystick::from_kwargs(const Json& entry) {
  const EntryReader read(entry, OWNER);
  Settings s;
  const Keyboard& keyboard = *shared_driver<Keyboard>("keyboard");
  s.keys.up = read.key_name("up", s.keys.up, keyboard);
  s.keys.down = read.key_name("down", s.keys.down, keyboard);
  s.keys.left = read.key_name("left", s.keys.left, keyboard);
  s.keys.right = read.key_name("right", s.keys.right, keyboard);
  read_pos(read, s);
  s.landmark = read.body_point("landmark").value_or(s.landmark);
  s.skin = read.asset("skin", s.skin);
  std::tie(s.method, s.args) = read.action("action");
  return std::make_shared<Joystick>(std::move(s));
}

int Joystick::sector_of(double angle) {
  // Adding 157.5 puts each direction in the middle of its 45 degree slice: -90 gives 67.5 / 45 =
  // 1.5, sector 1. Left straddles the wrap: 180 gives 7.5, sector 7, while -180 gives -0.5,
  // floored to -1, which the next line lifts to 7 as well.
  const int sector = static_cast<int>(std::floor((angle + 157.5) / 45.0)) % 8;
  return sector < 0 ? sector + 8 : sector;
}

std::vector<std::string> Joystick::sector_keys(int sector, const Keys& k) {
  std::vector<std::string> keys;
  switch (sector) {
    case 0: keys = {k.up, k.left}; break;
    case 1: keys = {k.up}; break;
    case 2: keys = {k.up, k.right}; break;
    case 3: keys = {k.right}; break;
    case 4: keys = {k.down, k.right}; break;
    case 5: keys = {k.down}; break;
    case 6: keys = {k.down, k.left}; break;
    default: keys = {k.left}; break;
  }
  // A diagonal whose two directions are bound to the same key holds it once.
  if (keys.size() == 2 && keys[0] == keys[1]) keys.pop_back();
  return keys;
}

std::optional<int> Joystick::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

bool Joystick::test(const PersonPtr& person) {
  const BodyPtr& body = person->body();
  const std::optional<Point> point = body && !body->empty() ? body->get(landmark_) : std::nullopt;
  const bool on = flags_->is_set(FLAG, false);
  if (!point || !on) {
    // This repeats on every idle frame, but release_keys() returns early when no sector is set, so
    // only the first one after a hold sends key releases.
    queue_release();
    element_->set_point(element_->center());
    // A lost point leaves the joystick on screen with its point centred; only the flag hides it.
    element_->visible = on;
    return false;
  }
  element_->update_bounds(*point);
  element_->visible = true;
  if (element_->contains((*point)[0], (*point)[1])) {
    queue_release();
    return false;
  }
  return true;
}

void Joystick::action(const PersonPtr&, View*) { act(element_->point()); }

void Joystick::submit_action(ThreadPool& pool, const PersonPtr&, View*) {
  std::shared_ptr<Event> keep = shared_from_this();
  // The point is copied here because the next check may move the element's point before the strand
  // runs the job; keep holds the pose alive until then.
  const cv::Point point = element_->point();
  strand_for(pool)->post([this, keep, point] { act(point); });
}

void Joystick::act(cv::Point point) {
  const cv::Point offset = point - element_->center();
  // The y axis grows downwards, so a point straight above the centre, offset (0, -50), gives -90
  // degrees.
  const double angle = std::atan2(offset.y, offset.x) * 180.0 / CV_PI;
  element_->set_angle(angle);
  const int sector = sector_of(angle);
  {
    std::lock_guard lock(mu_);
    // The arrow has already turned by now, so it follows small moves within a sector while the
    // keyboard is left alone.
    if (state_ == sector) return;
    state_ = sector;
  }
  const std::vector<std::string> hold = sector_keys(sector, keys_);
  std::vector<std::string> release;
  // Only keys the new sector doesn't need are let go, so going from up-left to up keeps w down and
  // releases s, a and d.
  for (const std::string& key : all_keys(keys_)) {
    if (std::find(hold.begin(), hold.end(), key) == hold.end()) release.push_back(key);
  }
  keyboard_->release(text_keys(release));
  keyboard_->hold(text_keys(hold));
}

void Joystick::release_keys() {
  {
    std::lock_guard lock(mu_);
    if (!state_) return;
    // Clearing the sector makes the next act() count as a change, so the keys are held again even
    // if the point returns to the same sector.
    state_.reset();
  }
  keyboard_->release(text_keys(all_keys(keys_)));
}

void Joystick::queue_release() {
  std::shared_ptr<Event> keep = shared_from_this();
  // A failure to queue is reported through release_failed_ and does not escape into test();
  // release_held() has no such catch and passes it to its caller.
  try {
    run_after_actions([this, keep] { release_keys(); });
  } catch (const std::exception& e) {
    release_failed_(e);
  }
}

bool Joystick::holds_input() const { return state().has_value() || Pose::holds_input(); }

void Joystick::release_held() {
  Pose::release_held();
  std::shared_ptr<Event> keep = shared_from_this();
  run_after_actions([this, keep] { release_keys(); });
  element_->set_point(element_->center());
}

bool Joystick::sees_tracked_part(const Person& person) const {
  return person.has(Person::Field::body) && person.body() && person.body()->contains(landmark_);
}

}  // namespace corvane::plugins::move_joystick
