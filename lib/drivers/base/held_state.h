#pragma once
// Bookkeeping shared by the keyboard and the mouse: the record of the keys
// (buttons) a driver holds, the one toggle flag that all of them share, and
// error collection for releases that must attempt every key even when one
// fails.

#include <exception>
#include <mutex>
#include <optional>
#include <set>

namespace corvane {

// Runs every step given to attempt(), then rethrow() throws the first error
// any of them threw.
class FirstError {
 public:
  template <class F>
  void attempt(F&& step) {
    try {
      step();
    } catch (...) {
      if (!error_) error_ = std::current_exception();
    }
  }
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

// The items a driver holds down. A press and a release of the record take
// turns with their platform call inside: poses on several workers holding one
// key would otherwise all find it free and all press it, and a key that
// repeats its press types twice.
template <class Item>
class HeldSet {
 public:
  // Calls down(item) and records the item, unless it is held already (then
  // false). An error of down() records nothing.
  template <class Down>
  bool press(const Item& item, Down&& down) {
    std::lock_guard turn(turn_mu_);
    if (contains(item)) return false;
    down(item);
    std::lock_guard lock(mu_);
    items_.insert(item);
    return true;
  }

  // Takes the item off the record and calls up(item), if it was held.
  template <class Up>
  void release(const Item& item, Up&& up) {
    std::lock_guard turn(turn_mu_);
    {
      std::lock_guard lock(mu_);
      if (items_.erase(item) == 0) return;
    }
    up(item);
  }

  // Empties the record and calls up() for every item it held, each attempted.
  template <class Up>
  void release_all(Up&& up, FirstError& errors) {
    std::lock_guard turn(turn_mu_);
    std::set<Item> items;
    {
      std::lock_guard lock(mu_);
      items.swap(items_);
    }
    for (const Item& item : items) errors.attempt([&] { up(item); });
  }

  // Records or forgets an item without a platform call.
  void add(const Item& item) {
    std::lock_guard lock(mu_);
    items_.insert(item);
  }
  void forget(const Item& item) {
    std::lock_guard lock(mu_);
    items_.erase(item);
  }

  bool contains(const Item& item) const {
    std::lock_guard lock(mu_);
    return items_.count(item) > 0;
  }
  std::set<Item> items() const {
    std::lock_guard lock(mu_);
    return items_;
  }

 private:
  std::mutex turn_mu_;     // one press or release at a time
  mutable std::mutex mu_;  // items_
  std::set<Item> items_;
};

// One flag for all items: each toggle alternates between pressing and
// releasing, whichever item it is given. The flag flips only when the press
// or release went through, so a refused item leaves it as it was.
template <class Item>
class SharedToggle {
 public:
  template <class Down, class Up>
  void toggle(const Item& item, Down&& down, Up&& up) {
    bool was_down;
    {
      std::lock_guard lock(mu_);
      was_down = state_;
      state_ = !was_down;
      if (!was_down) item_ = item;
    }
    try {
      if (was_down) {
        up(item);
      } else {
        down(item);
      }
    } catch (...) {
      std::lock_guard lock(mu_);
      state_ = was_down;
      throw;
    }
  }

  bool state() const {
    std::lock_guard lock(mu_);
    return state_;
  }

  // Clears the flag; the item the last toggle pressed, if it is still down.
  std::optional<Item> take() {
    std::lock_guard lock(mu_);
    std::optional<Item> down;
    if (state_) down = item_;
    state_ = false;
    return down;
  }

 private:
  mutable std::mutex mu_;
  bool state_ = false;
  Item item_{};
};

}  // namespace corvane
