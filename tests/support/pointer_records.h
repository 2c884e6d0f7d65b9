#pragma once
// Pointer records as the system reads them, written byte by byte at the
// offsets of their published layout (not through the engine's declarations),
// so that a test compares what was injected with the layout itself.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/platform/pointer_input.h"

namespace corvane::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put32(Bytes& b, size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(offset + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// One touch contact (144 bytes): touch type, the id, the flags, the point,
// the contact square of `radius` about it, mask 7, orientation 90, pressure
// 32000; everything else zero.
inline Bytes touch_contact_bytes(std::uint32_t id, std::uint32_t flags, int x, int y, int radius = 2) {
  Bytes b(144, 0);
  put32(b, 0, 2);  // pointerType
  put32(b, 4, id);
  put32(b, 12, flags);
  put32(b, 32, static_cast<std::uint32_t>(x));
  put32(b, 36, static_cast<std::uint32_t>(y));
  put32(b, 100, 7);  // touchMask
  put32(b, 104, static_cast<std::uint32_t>(x - radius));
  put32(b, 108, static_cast<std::uint32_t>(y - radius));
  put32(b, 112, static_cast<std::uint32_t>(x + radius));
  put32(b, 116, static_cast<std::uint32_t>(y + radius));
  put32(b, 136, 90);     // orientation
  put32(b, 140, 32000);  // pressure
  return b;
}

// One pen frame (152 bytes): pen type, and in the pen record at offset 8 pen
// type, id 0, the flags, the point, the pen flags, mask 1 and the pressure;
// everything else zero.
inline Bytes pen_frame_bytes(std::uint32_t flags, int x, int y, std::uint32_t pressure, std::uint32_t pen_flags = 0) {
  Bytes b(152, 0);
  put32(b, 0, 3);   // type
  put32(b, 8, 3);   // pointerInfo.pointerType
  put32(b, 20, flags);
  put32(b, 40, static_cast<std::uint32_t>(x));
  put32(b, 44, static_cast<std::uint32_t>(y));
  put32(b, 104, pen_flags);
  put32(b, 108, 1);  // penMask: pressure
  put32(b, 112, pressure);
  return b;
}

// "id 0 flags 0x10006 at (100, 200)" and the byte offsets that differ, for messages.
inline std::string describe_difference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size()) return std::to_string(got.size()) + " bytes, not " + std::to_string(want.size());
  std::string out;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) out += " @" + std::to_string(i) + "=" + std::to_string(got[i]);
  return out.empty() ? "same" : "differs at" + out;
}

inline constexpr std::uint32_t DOWN = 0x10006, UPDATE = 0x20006, UP = 0x40000;

}  // namespace corvane::testing
