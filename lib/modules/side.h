#pragma once
// The two sides of the body. A side is not a number: compare with Side::LEFT,
// read the number with side_value().

#include <string>
#include <string_view>

#include "lib/common/errors.h"

namespace corvane {

enum class Side { LEFT = 0, RIGHT = 1 };

inline int side_value(Side s) { return static_cast<int>(s); }
inline std::string side_name(Side s) { return s == Side::LEFT ? "LEFT" : "RIGHT"; }
inline Side opposite(Side s) { return s == Side::RIGHT ? Side::LEFT : Side::RIGHT; }
inline Side inverse(Side s) { return opposite(s); }

// Lookup by member name, exactly "LEFT" or "RIGHT"; KeyError otherwise.
inline Side side_from_name(std::string_view name) {
  if (name == "LEFT") return Side::LEFT;
  if (name == "RIGHT") return Side::RIGHT;
  throw KeyError(std::string(name));
}

}  // namespace corvane
