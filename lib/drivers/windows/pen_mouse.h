#pragma once
// The pen mouse: a mouse driver whose absolute move also writes with the
// synthetic pen. move_to(x, y, pinch, depth) smooths the target, places the
// cursor there and reads it back (whole screen pixels); with a pinch the pen
// drags in contact to that point with the pressure depth truncated toward
// zero, without one it lifts the pen, moves the cursor there and puts the pen
// down afresh (not as the eraser), ready for the next pinch's stroke.
//
// The cursor side is the desktop mouse's: relative moves go as given (the
// smoother is for absolute targets only), buttons, native clicks and the
// wheel times "handlers/scroll/speed". The game path's moves are not
// operations of this driver; the pen moves the cursor with them.
//
// A move without a pinch takes two cursor moves of 0.1 s each. Pen moves are
// serialised (one at a time, in the order they got the pen), and a move that
// is still waiting when a newer one arrives is dropped: the newest target
// wins and no backlog builds up. release_all also lifts the pen.

#include <atomic>
#include <memory>
#include <mutex>

#include "lib/drivers/windows/mouse.h"
#include "lib/drivers/windows/pen.h"

namespace corvane {

class PenMouse : public WindowsMouse {
 public:
  explicit PenMouse(double smoothing = 0.2, std::shared_ptr<platform::InputBackend> input = nullptr,
                    std::shared_ptr<platform::PointerInjection> injection = nullptr);

  std::string class_name() const override { return "PenMouse"; }
  const OperationTable& operations() const override { return pen_mouse_operations(); }
  static const OperationTable& pen_mouse_operations();

  using WindowsMouse::move_to;
  // The smoothed move with one pen step (see above). ValueError for a depth
  // that is no finite number within the integer range.
  void move_to(double x, double y, bool pinch, double depth);

  // Releases the buttons and lifts the pen when it touches the screen.
  void release_all() override;
  // Lifts the pen when it touches the screen, after the pen move under way.
  void lift_pen();

  Pen& pen() { return *pen_; }
  // Pen moves asked for so far, run or dropped.
  long long moves_requested() const { return requested_.load(); }
  bool pen_in_contact() const { return pen_->in_contact(); }

 private:
  // The game path's absolute move, unsmoothed, and its wait.
  void cursor_move(int x, int y);

  std::unique_ptr<Pen> pen_;
  std::mutex pen_mu_;  // one pen move (or lift) at a time
  std::atomic<long long> requested_{0};
};

}  // namespace corvane
