/*
 * Presses and releases keys through key_down() and key_up() and remembers what is down so that it
 * can be released again. held_ records the keys of the hold operations, pressed_ the entries of
 * press_special() and press_two_keys(), and toggle_ the key of the shared toggle; release_all()
 * empties the three. Scrolling is a thread that repeats timed holds until scroll_generation_ no
 * longer carries its number. The operation table at the end reads the arguments while a call is
 * prepared, then runs the member. mu_ guards pressed_ and scroll_key_, and scroll_mu_ the starting
 * and stopping of the thread.
 */
#include "lib/drivers/base/keyboard.h"

#include <algorithm>

#include "lib/common/errors.h"
#include "lib/common/thread_name.h"
#include "lib/common/utf8.h"
#include "lib/drivers/base/args.h"

namespace corvane {

std::string Key::repr() const { return special ? "Key." + name : repr_text(Json(name)); }

namespace {

const std::vector<std::pair<std::string, std::string>>& key_map_table() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"right", "right"}, {"left", "left"},      {"up", "up"},      {"down", "down"},
      {"PGUP", "page_up"}, {"PGDN", "page_down"}, {"shift", "shift"},
  };
  return table;
}

std::vector<Key> text_keys(const std::vector<std::string>& names) {
  std::vector<Key> keys;
  keys.reserve(names.size());
  for (const auto& n : names) keys.push_back(Key::text(n));
  return keys;
}

// A key named by a call that presses it, checked while the call is prepared,
// so that a chain refuses before its first step instead of leaving earlier
// keys pressed. `mapped`: the operation translates key_map names itself. The
// text is the desktop keyboard's run-time refusal, which users already know.
Key named_key(const Keyboard& keyboard, const std::string& name, bool mapped = false) {
  if (!keyboard.is_key_name(name) && !(mapped && Keyboard::key_map(name))) Keyboard::refuse_unknown_key(Key::text(name));
  return Key::text(name);
}

std::vector<Key> named_keys(const Keyboard& keyboard, const std::vector<std::string>& names) {
  for (const auto& n : names) named_key(keyboard, n);
  return text_keys(names);
}

}  // namespace

Keyboard::Keyboard() = default;

void Keyboard::refuse_unknown_key(const Key& key) {
  throw ValueError("Invalid key: " + key.repr() + " is neither a special-key name nor one character");
}

Keyboard::~Keyboard() {
  // Last resort: a derived keyboard should have stopped scrolling already.
  stop_scroll();
}

// The match is case-sensitive: "PGUP" gives Key.page_up, while "pgup" gives nothing.
std::optional<Key> Keyboard::key_map(const std::string& name) {
  for (const auto& [from, to] : key_map_table())
    if (from == name) return Key::special_key(to);
  return std::nullopt;
}

// Counts code points, not bytes: é as a single code point is two bytes in UTF-8 and passes, while
// "ab" and an empty text do not. When decoding yields nothing, key_map() alone decides.
bool Keyboard::is_key_name(const std::string& name) const {
  std::optional<std::u32string> chars = decode_utf8(name);
  return (chars && chars->size() == 1) || key_map(name).has_value();
}

Key Keyboard::map_key(const Key& key) {
  if (!key.special)
    if (auto mapped = key_map(key.name)) return *mapped;
  return key;
}

std::set<Key> Keyboard::held() const { return held_.items(); }

std::vector<Keyboard::PressedEntry> Keyboard::pressed_keys() const {
  std::lock_guard lock(mu_);
  return pressed_;
}

bool Keyboard::toggle_state() const { return toggle_.state(); }

// Works past held_, calling key_down() and key_up() directly, so release_all() has to fetch a
// toggled key from toggle_.
void Keyboard::toggle(const Key& key) {
  toggle_.toggle(
      key, [this](const Key& k) { key_down(k); }, [this](const Key& k) { key_up(k); });
}

// held_.press() returns false for a key already down, so pressed_now lists just the keys this call
// put down, and a failure does not release a key another call holds. The timed release names all
// of `keys` instead, including one that was down before. With a duration of 0 they stay down.
void Keyboard::hold(const std::vector<Key>& keys, double duration) {
  std::vector<Key> pressed_now;
  try {
    for (const Key& key : keys) {
      if (held_.press(key, [this](const Key& k) { key_down(k); })) pressed_now.push_back(key);
    }
  } catch (...) {
    // A refused key fails the whole hold: nothing it pressed stays down.
    try {
      release(pressed_now);
    } catch (...) {
    }
    throw;
  }
  if (duration > 0) {
    pause(duration);
    release(keys);
  }
}

// Unlike hold(), sends key_down() even when the key is already held. The key is recorded after
// that call, so if it throws nothing is recorded and nothing waits.
void Keyboard::single_hold(const Key& key, double duration) {
  key_down(key);
  held_.add(key);
  if (duration > 0) {
    pause(duration);
    release({key});
  }
}

// One failing key does not keep the others down: each is attempted, and the first error is thrown
// afterwards. Keys that held_ does not list are skipped without a platform call.
void Keyboard::release(const std::vector<Key>& keys) {
  FirstError errors;
  for (const Key& key : keys) {
    errors.attempt([&] { held_.release(key, [this](const Key& k) { key_up(k); }); });
  }
  errors.rethrow();
}

void Keyboard::press(const std::vector<Key>& keys, double duration) { hold(keys, duration); }

// Pauses between presses but not after the last: 3 times at 0.3 s makes two pauses, 0.6 s in all.
// With times of 0 or less nothing happens.
void Keyboard::combo(const Key& key, long long times, double interval) {
  for (long long i = 0; i < times; ++i) {
    press({key});
    if (interval > 0 && i < times - 1) pause(interval);
  }
}

void Keyboard::add_pressed(const PressedEntry& entry) {
  std::lock_guard lock(mu_);
  if (std::find(pressed_.begin(), pressed_.end(), entry) == pressed_.end()) pressed_.push_back(entry);
}

bool Keyboard::has_pressed(const PressedEntry& entry) const {
  std::lock_guard lock(mu_);
  return std::find(pressed_.begin(), pressed_.end(), entry) != pressed_.end();
}

// Releases everything on record, not just `first`, which merely goes up ahead of the rest. With
// shift and the pair (left, up) recorded, a call for shift releases all three. mu_ is dropped
// before release(), so key_up() does not run under it.
void Keyboard::release_recorded(const std::vector<Key>& first) {
  std::vector<Key> keys = first;
  {
    std::lock_guard lock(mu_);
    for (const PressedEntry& entry : pressed_) {
      if (const Key* k = std::get_if<Key>(&entry)) {
        keys.push_back(*k);
      } else {
        const auto& pair = std::get<std::pair<Key, Key>>(entry);
        keys.push_back(pair.first);
        keys.push_back(pair.second);
      }
    }
    pressed_.clear();
  }
  // Emptying the record forgets its keys, so they must all go up now;
  // release() skips duplicates and keys already up.
  release(keys);
}

// A release of an unrecorded key returns early and leaves the rest of the record alone. hold()
// comes before add_pressed(), so a refused key is not recorded. An action other than press or
// release does nothing.
void Keyboard::press_special(const std::string& action, const Key& key) {
  Key k = map_key(key);
  if (action == "press") {
    if (has_pressed(k)) return;
    hold({k});
    add_pressed(k);
  } else if (action == "release") {
    if (!has_pressed(k)) return;
    release_recorded({k});
  }
}

// The release, unlike that of press_special(), does not ask whether the keys are on record: it
// releases both if held and empties the record in any case.
void Keyboard::press_two_keys(const std::string& action, const Key& key1, const Key& key2) {
  Key k1 = map_key(key1);
  Key k2 = map_key(key2);
  if (action == "press") {
    hold({k1, k2});
    add_pressed(std::make_pair(k1, k2));
  } else if (action == "release") {
    release_recorded({k1, k2});
  }
}

// The keys overlap: k1 down, k2 down, k1 up, k2 up. pressed_ is not involved, and if k2 is
// refused, k1 is released before the error goes on.
void Keyboard::press_two_keys_v2(const Key& key1, const Key& key2) {
  Key k1 = map_key(key1);
  Key k2 = map_key(key2);
  hold({k1});
  try {
    hold({k2});
  } catch (...) {
    try {
      release({k1});
    } catch (...) {
    }
    throw;
  }
  release({k1});
  release({k2});
}

Key Keyboard::scroll_key(const std::string& direction) const {
  std::optional<Key> key = key_map(direction);
  if (!key) {
    std::string known;
    for (const auto& entry : key_map_table()) known += (known.empty() ? "" : ", ") + entry.first;
    throw KeyError(direction, class_name() + ".start_scroll(): unknown direction " + repr_text(Json(direction)) +
                                  " (one of " + known + ")");
  }
  return *key;
}

void Keyboard::start_scroll(const std::string& direction) {
  // Checked before anything changes: an unknown direction leaves a running
  // scroll, or the idle state, exactly as it was.
  const Key key = scroll_key(direction);
  std::thread finished;
  {
    // Makes the idle test and the start one step, so two callers cannot both start a thread. A
    // call during a scroll just swaps scroll_key_.
    std::lock_guard start_lock(scroll_mu_);
    {
      std::lock_guard lock(mu_);
      scroll_key_ = key;
    }
    if (scroll_generation_.load() != 0) return;  // already scrolling: the loop picks up the new key
    finished = std::move(scroll_thread_);          // a stopped thread still finishing its step
    // A new number for each start keeps an old thread from taking the new scroll for its own. It
    // is stored before the thread exists, or the loop's first test could fail.
    std::uint64_t generation = ++scroll_counter_;
    scroll_generation_.store(generation);
    double speed = scroll_speed_.load();
    scroll_thread_ = std::thread([this, generation, speed] {
      name_this_thread("scroll");
      scroll_loop(generation, speed);
    });
  }
  if (finished.joinable()) finished.join();
}

// Each step holds the key for `speed` seconds and then looks at the generation again, so a stop
// takes effect at the end of the current step.
void Keyboard::scroll_loop(std::uint64_t generation, double speed) {
  while (scroll_generation_.load() == generation) {
    Key key;
    {
      std::lock_guard lock(mu_);
      key = scroll_key_;
    }
    try {
      hold({key}, speed);
    } catch (...) {
      // A failing step ends the scroll; nothing may escape the thread.
      std::uint64_t expected = generation;
      // Sets idle only if the generation is still this thread's own; a plain store could stop a
      // newer scroll.
      scroll_generation_.compare_exchange_strong(expected, 0);
      return;
    }
  }
}

void Keyboard::stop_scroll() {
  std::thread running;
  {
    std::lock_guard start_lock(scroll_mu_);
    scroll_generation_.store(0);
    running = std::move(scroll_thread_);
  }
  if (!running.joinable()) return;
  // A thread cannot join itself, so a stop called from the scroll thread detaches it, and the loop
  // ends at its next test. Other callers wait here until the last step is over.
  if (running.get_id() == std::this_thread::get_id()) {
    running.detach();
  } else {
    running.join();
  }
}

// Scrolling stops first, as a running loop would press its key again after the releases. The
// toggled key is released separately because toggle() does not record it in held_. A failed step
// does not prevent the later ones.
void Keyboard::release_all() {
  FirstError errors;
  errors.attempt([&] { stop_scroll(); });
  {
    std::lock_guard lock(mu_);
    pressed_.clear();
  }
  std::optional<Key> toggled = toggle_.take();
  held_.release_all([this](const Key& key) { key_up(key); }, errors);
  if (toggled) errors.attempt([&] { key_up(*toggled); });
  errors.rethrow();
}

// The toggle setting is ignored: a hold is released for a toggle pose too. Operations other than
// hold, press included, undo nothing.
std::optional<BoundCall> Keyboard::falling_edge(const Operation& op, const Json& args, bool) {
  return release_of_hold(op, args, "hold", "release");
}

// The calls returned by the invokers capture the driver by reference, so it must outlive them.
const OperationTable& Keyboard::keyboard_operations() {
  static const OperationTable table = [] {
    OperationTable t = Driver::base_operations();
    auto kb = [](Driver& self) -> Keyboard& { return static_cast<Keyboard&>(self); };
    auto one_key = [kb](void (Keyboard::*member)(const Key&), const char* name) {
      return [kb, member, name](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        std::string key_name = a.text("key");
        a.done();
        Key key = named_key(kb(self), key_name);
        return [=, &self] {
          (kb(self).*member)(key);
          return Json();
        };
      };
    };
    t.def("key_down", one_key(&Keyboard::key_down, "key_down"));
    t.def("key_up", one_key(&Keyboard::key_up, "key_up"));
    t.def("toggle", one_key(&Keyboard::toggle, "toggle"));
    t.def("hold", [kb](Driver& self, const Json& args) {
      ArgReader a(self, "hold", args);
      std::vector<Key> keys = named_keys(kb(self), a.texts("keys"));
      return [=, &self] {
        kb(self).hold(keys);
        return Json();
      };
    });
    t.def("single_hold", [kb](Driver& self, const Json& args) {
      ArgReader a(self, "single_hold", args);
      std::string key_name = a.text("key");
      double duration = a.number("duration", 0.0, WAIT_SECONDS);
      a.done();
      Key key = named_key(kb(self), key_name);
      return [=, &self] {
        kb(self).single_hold(key, duration);
        return Json();
      };
    });
    t.def("release", [kb](Driver& self, const Json& args) {
      ArgReader a(self, "release", args);
      // Names are not checked here: one that is not in held_ is passed over when the call runs.
      std::vector<Key> keys = text_keys(a.texts("keys"));
      return [=, &self] {
        kb(self).release(keys);
        return Json();
      };
    });
    t.def("start_scroll", [kb](Driver& self, const Json& args) {
      ArgReader a(self, "start_scroll", args);
      std::string direction = a.text("direction");
      a.done();
      (void)kb(self).scroll_key(direction);  // so that a chain with an unknown direction runs no step
      return [=, &self] {
        kb(self).start_scroll(direction);
        return Json();
      };
    });
    t.def("stop_scroll", [kb](Driver& self, const Json& args) {
      ArgReader a(self, "stop_scroll", args);
      a.done();
      return [=, &self] {
        kb(self).stop_scroll();
        return Json();
      };
    });
    t.def("press", [kb](Driver& self, const Json& args) {
      ArgReader a(self, "press", args);
      std::vector<Key> keys = named_keys(kb(self), a.texts("keys"));
      return [=, &self] {
        kb(self).press(keys);
        return Json();
      };
    });
    // "click" stays the press defined here, whatever a platform keyboard overrides.
    t.bind_base("click", "press", [kb](Driver& self, const Json& args) {
      ArgReader a(self, "press", args);
      std::vector<Key> keys = named_keys(kb(self), a.texts("keys"));
      return [=, &self] {
        kb(self).Keyboard::press(keys);
        return Json();
      };
    });
    t.def("press_special", [kb](Driver& self, const Json& args) {
      ArgReader a(self, "press_special", args);
      std::string action = a.text("action");
      Key key = Key::text(a.text("keys"));
      a.done();
      // A release of a key never pressed does nothing; only a press is refused.
      if (action == "press") named_key(kb(self), key.name, true);
      return [=, &self] {
        kb(self).press_special(action, key);
        return Json();
      };
    });
    t.def("press_two_keys", [kb](Driver& self, const Json& args) {
      ArgReader a(self, "press_two_keys", args);
      std::string action = a.text("action");
      Key key1 = Key::text(a.text("key1"));
      Key key2 = Key::text(a.text("key2"));
      a.done();
      // Both names are checked before the call exists, so a bad second key does not leave the
      // first one down.
      if (action == "press") {
        named_key(kb(self), key1.name, true);
        named_key(kb(self), key2.name, true);
      }
      return [=, &self] {
        kb(self).press_two_keys(action, key1, key2);
        return Json();
      };
    });
    t.def("press_two_keys_v2", [kb](Driver& self, const Json& args) {
      ArgReader a(self, "press_two_keys_v2", args);
      std::string name1 = a.text("key1");
      std::string name2 = a.text("key2");
      a.done();
      Key key1 = named_key(kb(self), name1, true);
      Key key2 = named_key(kb(self), name2, true);
      return [=, &self] {
        kb(self).press_two_keys_v2(key1, key2);
        return Json();
      };
    });
    // The qualified call ties combo() alone to this class; the press() inside it is still called
    // without a qualifier.
    auto combo = [kb](bool base_only) {
      return [kb, base_only](Driver& self, const Json& args) {
        ArgReader a(self, "combo", args);
        std::string key_name = a.text("key");
        long long times = a.integer("times", REPEAT_COUNT);
        double interval = a.number("interval", 0.3, WAIT_SECONDS);
        a.done();
        Key key = named_key(kb(self), key_name);
        return [=, &self] {
          if (base_only) {
            kb(self).Keyboard::combo(key, times, interval);
          } else {
            kb(self).combo(key, times, interval);
          }
          return Json();
        };
      };
    };
    t.def("combo", combo(false));
    t.bind_base("combo_click", "combo", combo(true));
    t.bind_base("combo_press", "combo", combo(true));
    return t;
  }();
  return table;
}

}  // namespace corvane
