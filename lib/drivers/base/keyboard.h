#pragma once
// The keyboard driver interface. It keeps the record of the keys it holds, so
// that a held key is not pressed again and a key it does not hold is not
// released, and builds timed presses, holds, toggles, repeated presses, chords
// and a repeating scroll on the two platform primitives key_down and key_up.
//
// A platform keyboard implements key_down and key_up (and may override any
// other member: the base calls its members virtually). A platform keyboard
// whose key_down/key_up use state of its own must call stop_scroll() in its
// destructor, before that state goes.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "lib/drivers/base/driver.h"
#include "lib/drivers/base/held_state.h"

namespace corvane {

// A key value: a text (one character, or the name of a special key of the
// platform keyboard such as "shift" or "page_up") or a special key itself. A
// text never equals a special key, even one of the same name.
struct Key {
  std::string name;
  bool special = false;

  static Key text(std::string value) { return Key{std::move(value), false}; }
  static Key special_key(std::string key_name) { return Key{std::move(key_name), true}; }

  auto operator<=>(const Key&) const = default;
  bool operator==(const Key&) const = default;
  // 'a' for a text, Key.page_up for a special key.
  std::string repr() const;
};

class Keyboard : public Driver {
 public:
  // An entry of the press_special / press_two_keys record.
  using PressedEntry = std::variant<Key, std::pair<Key, Key>>;

  Keyboard();
  ~Keyboard() override;

  std::string class_name() const override { return "Keyboard"; }
  const OperationTable& operations() const override { return keyboard_operations(); }
  static const OperationTable& keyboard_operations();

  // Platform primitives: press / release one key. They keep no record and
  // refuse what is not a key with an error, pressing nothing.
  virtual void key_down(const Key& key) = 0;
  virtual void key_up(const Key& key) = 0;

  // Flips the one toggle flag shared by all keys and presses or releases `key`.
  virtual void toggle(const Key& key);
  // Presses every key not yet held. With a positive duration, waits and then
  // releases all given keys (also those that were held already). A key that
  // the platform refuses fails the call and releases what this call pressed.
  virtual void hold(const std::vector<Key>& keys, double duration = 0.0);
  // Presses `key` even if held; with a positive duration waits and releases it.
  virtual void single_hold(const Key& key, double duration = 0.0);
  // Releases every given key that is held.
  virtual void release(const std::vector<Key>& keys);
  // Repeats the key_map key `direction` on the scroll thread. While a scroll
  // runs, only its direction changes.
  virtual void start_scroll(const std::string& direction);
  // The key that start_scroll repeats for `direction`; KeyError naming the
  // known directions when it names none.
  Key scroll_key(const std::string& direction) const;
  // Ends scrolling and joins the scroll thread; the key ends up.
  virtual void stop_scroll();
  // A timed hold of the keys.
  virtual void press(const std::vector<Key>& keys, double duration = 0.1);
  // "press" holds one key (key_map names translated) and records it;
  // "release" of a recorded key releases every recorded key and empties the record.
  virtual void press_special(const std::string& action, const Key& key);
  // "press" holds both keys and records the pair; "release" releases them and
  // every other recorded key, and empties the record.
  virtual void press_two_keys(const std::string& action, const Key& key1, const Key& key2);
  // A quick chord: key1 down, key2 down, key1 up, key2 up.
  virtual void press_two_keys_v2(const Key& key1, const Key& key2);
  // `times` presses of `key`, `interval` seconds apart (none after the last).
  virtual void combo(const Key& key, long long times, double interval = 0.3);

  // Releases everything this object holds down: stops scrolling, releases the
  // held and recorded keys and a key left down by toggle. For mode swaps and
  // shutdown. Attempts every release and then throws the first error.
  void release_all();

  // Whether key_down takes the text key `name`, so that a mode that names keys
  // can be checked when it loads: by default one character or a key_map name.
  virtual bool is_key_name(const std::string& name) const;
  // Throws the ValueError users see for a text key that names no key.
  [[noreturn]] static void refuse_unknown_key(const Key& key);

  // The special key of a key_map name ("right", "left", "up", "down", "PGUP",
  // "PGDN", "shift"), if it is one.
  static std::optional<Key> key_map(const std::string& name);
  // The key_map translation of a text key, or the key itself.
  static Key map_key(const Key& key);

  // Snapshots of the records.
  std::set<Key> held() const;
  std::vector<PressedEntry> pressed_keys() const;
  bool toggle_state() const;
  bool scrolling() const { return scroll_generation_.load() != 0; }
  double scroll_speed() const { return scroll_speed_.load(); }
  void set_scroll_speed(double seconds) { scroll_speed_.store(seconds); }

  // A pose bound to hold ends with release of the same keys.
  std::optional<BoundCall> falling_edge(const Operation& op, const Json& args, bool toggle_pose) override;

 private:
  void scroll_loop(std::uint64_t generation, double speed);
  void add_pressed(const PressedEntry& entry);
  bool has_pressed(const PressedEntry& entry) const;
  // Releases `first`, then every recorded key, and empties the record.
  void release_recorded(const std::vector<Key>& first);

  HeldSet<Key> held_;
  mutable std::mutex mu_;  // pressed_, scroll_key_
  std::vector<PressedEntry> pressed_;
  SharedToggle<Key> toggle_;

  std::mutex scroll_mu_;  // scroll_thread_ and starting/stopping
  std::thread scroll_thread_;
  Key scroll_key_;
  std::atomic<std::uint64_t> scroll_generation_{0};  // 0: not scrolling
  std::uint64_t scroll_counter_ = 0;
  std::atomic<double> scroll_speed_{0.1};
};

}  // namespace corvane
