#pragma once
// Bookkeeping shared by the keyboard and the mouse: the one toggle flag that
// all keys (buttons) of a driver share, and error collection for releases that
// must attempt every key even when one fails.

#include <exception>
#include <mutex>
#include <optional>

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
