/*
 * Turns each absolute move into a smoothed cursor placement followed by pen frames at the pixel
 * the cursor really reached. Pen and cursor work runs under pen_mu_, and a ticket counter lets a
 * queued move see that it has been overtaken. The pen calls back into this driver for its own
 * cursor moves, which skip the smoother.
 */
#include "lib/drivers/windows/pen_mouse.h"

#include <cmath>

#include "lib/common/errors.h"
#include "lib/drivers/base/args.h"

namespace corvane {

namespace {

// The pen pressure of a depth: truncated toward zero, refused where no
// integer holds it.
long long pressure_of(double depth) {
  const double t = std::trunc(depth);
  // The range is checked before the cast, which is undefined for values that do not fit. The upper
  // bound is exclusive because 2^63 is itself a double but one too large; -2^63 fits. A depth of
  // 2.9 gives 2, and -2.9 gives -2.
  if (!std::isfinite(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0) {
    throw ValueError("PenMouse.move_to() depth must be a finite number within the integer range, not " +
                     float_text(depth));
  }
  return static_cast<long long>(t);
}

}  // namespace

PenMouse::PenMouse(double smoothing, std::shared_ptr<platform::InputBackend> input,
                   std::shared_ptr<platform::PointerInjection> injection)
    : WindowsMouse(smoothing, std::move(input)),
      pen_(std::make_unique<Pen>([this](int x, int y) { cursor_move(x, y); }, std::move(injection))) {}

void PenMouse::cursor_move(int x, int y) { move_to_directinput(x, y, false); }

void PenMouse::move_to(double x, double y, bool pinch, double depth) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    throw ValueError("PenMouse.move_to() needs a finite point, not (" + float_text(x) + ", " + float_text(y) + ")");
  }
  const long long pressure = pressure_of(depth);
  // Taken after the arguments are checked, so a bad call never displaces a waiting move. If move 5
  // holds the lock while 6 and 7 wait, 6 finds requested_ at 7 and returns.
  const long long ticket = ++requested_;
  std::lock_guard lock(pen_mu_);
  if (ticket != requested_.load()) return;  // a newer move is waiting: it goes instead
  WindowsMouse::move_to(x, y, true);
  std::optional<std::pair<int, int>> at = position();
  if (!at) throw OSError("PenMouse.move_to(): the cursor position cannot be read");
  const PenPoint point{at->first, at->second};
  if (pinch) {
    pen_->rightClickDrag(point, pressure);
    return;
  }
  pen_->penup(point);
  pen_->mousejiggle(point);
  pen_->pendown(point, pressure, false);
}

void PenMouse::release_all() {
  std::exception_ptr first;
  // A failure to release the buttons must not leave the pen down, so it is kept until the pen is
  // lifted and then rethrown.
  try {
    WindowsMouse::release_all();
  } catch (...) {
    first = std::current_exception();
  }
  lift_pen();
  if (first) std::rethrow_exception(first);
}

void PenMouse::lift_pen() {
  std::lock_guard lock(pen_mu_);
  if (!pen_->in_contact()) return;
  // Lifting at the record's own point keeps the cursor where the pen last was.
  const platform::POINT at = pen_->pen_record().pointerInfo.ptPixelLocation;
  pen_->penup({at.x, at.y});
}

const OperationTable& PenMouse::pen_mouse_operations() {
  static const OperationTable table = [] {
    OperationTable t = Mouse::mouse_operations();
    t.def("move_to", [](Driver& self, const Json& args) {
      ArgReader a(self, "move_to", args);
      double x = a.number("x");
      double y = a.number("y");
      bool pinch = truthy(a.value("pinch"));
      double depth = a.number("depth");
      a.done();
      // The arguments are read before this closure is made, so bad ones fail before anything
      // moves. The driver is captured by reference and must outlive the call.
      return [=, &self] {
        static_cast<PenMouse&>(self).move_to(x, y, pinch, depth);
        return Json();
      };
    });
    return t;
  }();
  return table;
}

}  // namespace corvane
