#pragma once
// The synthetic pen: one synthetic pen device and one pen record, into which
// each operation writes a point in screen pixels, a pressure and flags before
// injecting it as one pen frame. The system hides the cursor after pen input,
// so a tap and a lift end by moving the cursor to their point with the game
// path's absolute move (which waits 0.1 s).
//
// The record's flags stand for the stroke: 0 as made; DOWN then UPDATE,
// INRANGE, INCONTACT after pendown (armed for update frames), the same after
// pentap and rightClickDrag; UP after penup. The eraser choice of the last
// pentap or pendown stays in force. Pressures are stored unchecked in the
// record's unsigned 32-bit field (-2 is 0xFFFFFFFE), points unclamped.
//
// Only pentap looks at the injection's result and prints "Pen Down
// Succeeded!" or "Failed with Error: <message>"; penup prints "released pen".
// A device that cannot be made is reported when the pen is made.
//
// Each operation writes and injects the record under the pen's lock; the
// cursor move and its wait run outside it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/platform/pointer_input.h"

namespace corvane {

struct PenPoint {
  int x = 0;
  int y = 0;
};

class Pen {
 public:
  // Moves the system cursor to a screen pixel with one absolute move and its wait.
  using CursorMove = std::function<void(int x, int y)>;

  // Creates the pen device (pen type, one contact, default feedback).
  explicit Pen(CursorMove cursor_move, std::shared_ptr<platform::PointerInjection> injection = nullptr);

  // One in-contact update frame at the point, its result printed, then the cursor moved there.
  void pentap(PenPoint point, long long pressure, bool erase);
  // One down frame at the point; the flags are then left armed for update frames.
  void pendown(PenPoint point, long long pressure, bool erase);
  // One up frame where the last frame left the pen, "released pen", the cursor moved to `point`.
  void penup(PenPoint point);
  // One frame at the point with the flags as they stand.
  void update_pen_info(PenPoint point, long long pressure);
  // One in-contact update frame at the point.
  void rightClickDrag(PenPoint point, long long pressure);
  // The cursor moved to the point.
  void mousejiggle(PenPoint point);

  // The pen member of the live record, as it stands.
  platform::POINTER_PEN_INFO pen_record() const;
  platform::HSYNTHETICPOINTERDEVICE dev() const { return dev_; }
  // Whether the last frame left the pen touching the screen.
  bool in_contact() const;

 private:
  // Writes into the pen record under the lock, then injects it once.
  template <class Write>
  std::int32_t write_and_inject(Write write);

  CursorMove cursor_move_;
  std::shared_ptr<platform::PointerInjection> injection_;
  mutable std::mutex mu_;
  platform::POINTER_TYPE_INFO pointerTypeInfo_;
  platform::HSYNTHETICPOINTERDEVICE dev_ = 0;
};

}  // namespace corvane
