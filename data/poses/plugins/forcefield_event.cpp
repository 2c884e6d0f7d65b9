/*
 * Turns the apparent size of a hand into a band number and works one button per band. Loading
 * binds the trigger and release calls up front, so a bad text is refused before any frame runs.
 * The check then feeds a ring of recent bands and passes once the ring is full of one number,
 * after which walk weighs that band against the flags and the last triggered band to trigger,
 * release or do nothing. The flags and that band are shared under mu_, which is let go before a
 * button's call runs.
 */
#include "data/poses/plugins/forcefield_event.h"

#include <algorithm>

#include "data/poses/plugins/hand_common.h"
#include "lib/common/errors.h"
#include "lib/common/thread_pool.h"
#include "lib/drivers/base/held_state.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"

namespace corvane::plugins::forcefield_event {

namespace {

// Empty parts are kept: "a__b" gives three parts and an empty text gives one, so the part counts
// checked below also catch doubled separators.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

ForcefieldEvent::Button ForcefieldEvent::parse_button(const std::string& text) {
  Button button{text, std::nullopt, std::nullopt};
  if (text.empty()) return button;
  const std::vector<std::string> parts = split(text, '_');
  // Only the prefix is compared, so a text such as "mouse_left" takes this branch and fails on its
  // two parts instead of being read as a key.
  if (text.rfind("mouse", 0) == 0) {
    if (parts.size() != 3) {
      throw ValueError("The forcefield button " + quoted(text) + " must be \"mouse_<button>_<operation>\"");
    }
    DriverPtr mouse = find_driver("mouse");
    BoundOperation op;
    try {
      // Binding now turns an unknown operation into an error that quotes the entry's text.
      op = mouse->bind(parts[2]);
    } catch (const MissingMemberError&) {
      throw ValueError("The forcefield button " + quoted(text) + " names no operation of the mouse: " +
                       quoted(parts[2]));
    }
    button.trigger = BoundCall{op, Json::array({parts[1]})};
    button.release = BoundCall{mouse->bind("release"), Json::array({parts[1]})};
    return button;
  }
  if (parts.size() != 2) {
    throw ValueError("The forcefield button " + quoted(text) + " must be \"<key>_hold\" or \"<key>_press\"");
  }
  DriverPtr keyboard = find_driver("keyboard");
  // Checked here: an unknown key would fail on every steady frame instead.
  const auto* keys = dynamic_cast<const Keyboard*>(keyboard.get());
  if (keys != nullptr && !keys->is_key_name(parts[0])) {
    throw ValueError("The forcefield button " + quoted(text) + " names no key: " + quoted(parts[0]));
  }
  const Json key = Json::array({parts[0]});
  if (parts[1] == "hold" || parts[1] == "press") button.trigger = BoundCall{keyboard->bind(parts[1]), key};
  button.release = BoundCall{keyboard->bind("release"), key};
  return button;
}

std::vector<double> ForcefieldEvent::_calculate_depth_boundaries(double depth_start, double depth_end,
                                                                  size_t num_buttons) {
  // Dividing by one more than the count leaves room for band 0. A range of 100 to 400 with two
  // buttons gives an interval of 100 and boundaries at 200 and 300.
  const double interval = (depth_end - depth_start) / static_cast<double>(num_buttons + 1);
  std::vector<double> boundaries;
  for (size_t i = 1; i <= num_buttons; ++i) boundaries.push_back(depth_start + static_cast<double>(i) * interval);
  return boundaries;
}

ForcefieldEvent::ForcefieldEvent(Settings s)
    : HandPose(s.hand),
      buttons_(std::move(s.buttons)),
      boundaries_(_calculate_depth_boundaries(s.depth_start, s.depth_end, buttons_.size())),
      ring_capacity_(static_cast<size_t>(std::max(1LL, s.depth_buffer_size))),
      flags_(buttons_.size(), false) {}

std::shared_ptr<ForcefieldEvent> ForcefieldEvent::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "forcefield event");
  Settings s;
  s.hand = require_hand(entry);
  if (const Json* buttons = read.find("buttons")) {
    if (!buttons->is_array()) {
      throw TypeError("The forcefield event \"buttons\" must be a list of texts, not " + repr_text(*buttons));
    }
    for (const Json& text : *buttons) {
      if (!text.is_string()) {
        throw TypeError("The forcefield event \"buttons\" must be a list of texts, not one with " + repr_text(text));
      }
      s.buttons.push_back(parse_button(text.get<std::string>()));
    }
  }
  // Later code depends on this: with no buttons there would be no boundaries, and
  // boundaries_.back() would be undefined.
  if (s.buttons.empty()) throw PoseEmptyError("No buttons provided for forcefield event.");
  // Frames of one band before its button fires: 1000 is over half a minute of
  // holding still at 30 frames a second, far beyond any use (the ring holds them all).
  s.depth_buffer_size = read.integer({"depth_buffer_size", 10, Range::closed(1, 1000)});
  s.depth_start = required_setting_number("forcefield/forcefields_start");
  s.depth_end = required_setting_number("forcefield/forcefields_end");
  return std::make_shared<ForcefieldEvent>(std::move(s));
}

int ForcefieldEvent::_get_hand_depth_level(const Hand& hand) const {
  const double depth = hand.pinky_wrist_distance();
  // A depth equal to a boundary belongs to the deeper band. With boundaries 200 and 300, a depth
  // of 199 is band 0, 200 is band 1 and 300 is band 2.
  if (depth >= boundaries_.back()) return static_cast<int>(boundaries_.size());
  for (size_t i = 0; i < boundaries_.size(); ++i)
    if (boundaries_[i] > depth) return static_cast<int>(i);
  return static_cast<int>(boundaries_.size());
}

bool ForcefieldEvent::test(const PersonPtr& person) {
  const Hand* hand = hand_common::found_hand(*person, hand_);
  // A frame without the hand leaves the ring as it is, so a short gap does not restart the count.
  if (hand == nullptr) return false;
  const int level = _get_hand_depth_level(*hand);
  current_level_.store(level);
  ring_.push_back(level);
  while (ring_.size() > ring_capacity_) ring_.pop_front();
  // A single stray band delays the trigger by a full ring: with a capacity of 10, nine frames of
  // band 1 and one of band 2 need nine more of band 2.
  return ring_.size() == ring_capacity_ && std::all_of(ring_.begin(), ring_.end(), [&](int l) { return l == level; });
}

void ForcefieldEvent::action(const PersonPtr&, View*) { walk(current_level_.load()); }

void ForcefieldEvent::submit_action(ThreadPool& pool, const PersonPtr&, View*) {
  std::shared_ptr<Event> keep = shared_from_this();
  // The band is copied here because current_level_ may have moved on by the time the task runs;
  // keep holds the pose alive until then.
  const int level = current_level_.load();
  strand_for(pool)->post([this, keep, level] { walk(level); });
}

void ForcefieldEvent::walk(int level) {
  if (level == 0) {
    // Must come before the lock, since release_all takes mu_ itself and the mutex is not
    // recursive.
    release_all();
    std::lock_guard lock(mu_);
    triggered_level_ = 0;
    return;
  }
  const size_t index = static_cast<size_t>(level - 1);
  bool flagged;
  {
    std::lock_guard lock(mu_);
    // Further steady frames in the band triggered last do nothing, so staying put does not repeat
    // the press.
    if (level == triggered_level_) return;
    flagged = flags_[index];
  }
  // triggered_level_ stays unchanged here on purpose of the next frame: after bands 1 and 2,
  // returning to 1 releases it while the level stays 2, so the next steady frame finds band 1
  // unflagged and triggers it.
  if (flagged) {
    release(index);
    return;
  }
  const Button& button = buttons_[index];
  if (button.trigger) (*button.trigger)();  // a failure leaves the button untriggered
  std::lock_guard lock(mu_);
  // An empty text is never flagged but still becomes the triggered band, so going from band 1 to
  // an empty band 2 and back releases band 1.
  if (!button.text.empty()) flags_[index] = true;
  triggered_level_ = level;
}

void ForcefieldEvent::release(size_t index) {
  // The flag is cleared only after the call succeeds, so a release that throws leaves the button
  // marked as held and can be tried again.
  if (buttons_[index].release) (*buttons_[index].release)();
  std::lock_guard lock(mu_);
  flags_[index] = false;
}

void ForcefieldEvent::release_all() {
  FirstError errors;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    bool flagged;
    {
      std::lock_guard lock(mu_);
      flagged = flags_[i];
    }
    if (flagged) errors.attempt([&] { release(i); });
  }
  errors.rethrow();
}

bool ForcefieldEvent::holds_input() const {
  std::lock_guard lock(mu_);
  return std::find(flags_.begin(), flags_.end(), true) != flags_.end();
}

void ForcefieldEvent::release_held() {
  Pose::release_held();
  ring_.clear();
  std::shared_ptr<Event> keep = shared_from_this();
  run_after_actions([this, keep] {
    {
      // Forgotten before the releases, so the band is reset even if one of them throws.
      std::lock_guard lock(mu_);
      triggered_level_ = 0;
    }
    release_all();
  });
}

int ForcefieldEvent::triggered_level() const {
  std::lock_guard lock(mu_);
  return triggered_level_;
}

std::vector<bool> ForcefieldEvent::triggered() const {
  std::lock_guard lock(mu_);
  return flags_;
}

}  // namespace corvane::plugins::forcefield_event
