#pragma once
// An interval of accepted numbers, for the checks of mode entries and
// settings, and its text in messages.

#include <limits>
#include <string>

namespace corvane {

// An interval of accepted numbers; NaN and the infinities lie outside every one.
struct Range {
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();
  bool low_open = false;   // low itself is outside
  bool high_open = false;  // high itself is outside

  static constexpr Range closed(double low, double high) { return {low, high, false, false}; }
  static constexpr Range above_up_to(double low, double high) { return {low, high, true, false}; }
  static constexpr Range at_least(double low) { return {low, std::numeric_limits<double>::infinity(), false, false}; }
  static constexpr Range above(double low) { return {low, std::numeric_limits<double>::infinity(), true, false}; }

  bool contains(double value) const;
  // "from 0.1 to 1", "greater than 0 and at most 1", "at least 0", ...
  std::string text() const;
};

}  // namespace corvane
