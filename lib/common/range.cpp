/*
 * Tests a number against an interval and words that interval for messages, reading an infinite
 * bound as no limit on that side.
 */
#include "lib/common/range.h"

#include <cmath>

#include "lib/common/json.h"

namespace corvane {

namespace {

// A bound as people write it: 1, not 1.0.
std::string bound_text(double v) {
  // The size test keeps the cast in range: an infinity equals its own trunc, and text() passes one
  // in for an unlimited side.
  if (std::trunc(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  return float_text(v);
}

}  // namespace

bool Range::contains(double v) const {
  // Without this, an unlimited side would accept infinity, since v <= high holds when both are
  // infinite.
  if (!std::isfinite(v)) return false;
  const bool above_low = low_open ? v > low : v >= low;
  const bool below_high = high_open ? v < high : v <= high;
  return above_low && below_high;
}

std::string Range::text() const {
  const bool has_low = std::isfinite(low), has_high = std::isfinite(high);
  if (has_low && has_high && !low_open && !high_open) return "from " + bound_text(low) + " to " + bound_text(high);
  std::string lower = (low_open ? "greater than " : "at least ") + bound_text(low);
  std::string upper = (high_open ? "less than " : "at most ") + bound_text(high);
  if (has_low && has_high) return lower + " and " + upper;
  if (has_low) return lower;
  if (has_high) return upper;
  return "a finite number";
}

}  // namespace corvane
