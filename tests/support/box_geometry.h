#pragma once
// An area-of-interest box's corner and size as one comparable, printable value.

#include <ostream>

#include "lib/view/elements/aoi.h"

namespace corvane::testing {

struct Geometry {
  int x, y, width, height;
  bool operator==(const Geometry&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << " at (" << g.x << ", " << g.y << ")";
}

// One snapshot of the box.
inline Geometry geometry(const AOIElement& box) {
  const AOIElement::Box b = box.box();
  return {b.x, b.y, b.width, b.height};
}

}  // namespace corvane::testing
