#pragma once
// Integer division that rounds toward minus infinity, as the system's pixel
// and screen arithmetic expects for values left of or above the origin.

#include <concepts>

#include "lib/common/errors.h"

namespace corvane {

template <std::integral T>
T floor_div(T a, T b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  T q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace corvane
