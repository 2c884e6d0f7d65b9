/*
 * Moves the cursor, presses buttons and scrolls through the input backend. move and move_to set
 * the cursor position directly, while the two directinput moves check the fail-safe, inject a
 * mouse record and then pause. Absolute moves can pass through a smoother whose state is kept
 * between calls, and scrolling is scaled by a setting read when the driver is made. Amounts become
 * 32-bit integers before they are sent, so one out of range throws first.
 */
#include "lib/drivers/windows/mouse.h"

#include <atomic>
#include <cmath>

#include "lib/common/arith.h"
#include "lib/common/errors.h"
#include "lib/config.h"
#include "lib/drivers/base/args.h"

namespace corvane {

using namespace platform;

namespace {

// One switch for the whole process, shared by every WindowsMouse; atomic because one thread may
// set it while another moves the mouse.
std::atomic<bool> g_fail_safe{true};

// x1 and x2 have the same down and up flags, so `data` is what tells them apart.
struct ButtonFlags {
  const char* name;
  std::uint32_t down;
  std::uint32_t up;
  std::int32_t data;
};
constexpr ButtonFlags BUTTONS[] = {
    {"left", MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, 0},
    {"middle", MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, 0},
    {"right", MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, 0},
    {"x1", MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP, XBUTTON1},
    {"x2", MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP, XBUTTON2},
};

const ButtonFlags* find_button(const MouseButton& button) {
  for (const auto& b : BUTTONS)
    if (button == b.name) return &b;
  return nullptr;
}

const ButtonFlags& button_flags(const MouseButton& button) {
  if (const ButtonFlags* b = find_button(button)) return *b;
  throw KeyError(button);
}

// Truncation toward zero into the record's 32-bit field.
std::int32_t to_int(double v, const char* what) {
  // NaN would fail both range comparisons below and reach the cast, so it has to be caught here.
  if (!std::isfinite(v))
    throw ValueError(std::string("cannot convert float ") + (std::isnan(v) ? "NaN" : "infinity") +
                     " to integer (" + what + ")");
  // The range is tested after truncation, so 2147483647.9 still passes as 2147483647; -1.9 becomes
  // -1.
  double t = std::trunc(v);
  if (t < -2147483648.0 || t > 2147483647.0) throw ValueError(std::string(what) + " is out of range");
  return static_cast<std::int32_t>(t);
}

}  // namespace

WindowsMouse::WindowsMouse(double smoothing, std::shared_ptr<platform::InputBackend> input)
    : input_(input ? std::move(input) : input_backend()),
      smoother_(smoothing),
      scroll_setting_(config().get("handlers/scroll/speed")),
      sensitivity_(config().get("handlers/mouse/sensitivity")) {
  // A setting that is missing or no number leaves the multiplier empty. The mouse can still be
  // made and used, and scroll() is what throws.
  if (is_number(scroll_setting_)) scroll_multiplier_ = as_double(scroll_setting_);
}

void WindowsMouse::set_fail_safe(bool on) { g_fail_safe.store(on); }
bool WindowsMouse::fail_safe() { return g_fail_safe.load(); }

std::pair<double, double> WindowsMouse::smoothed(double x, double y, bool smoothing) {
  // Unsmoothed moves skip the smoother altogether, so its state does not learn of them.
  if (!smoothing) return {x, y};
  std::lock_guard lock(smoother_mu_);
  return smoother_.update(x, y);
}

void WindowsMouse::send(const Input& input) { input_->send_input(input); }

void WindowsMouse::check_fail_safe() {
  if (!fail_safe()) return;
  // A position that cannot be read counts as outside the corner, and the move goes ahead.
  std::optional<CursorPoint> at = input_->cursor_position();
  if (at && at->x == 0 && at->y == 0) {
    throw RuntimeError(
        "Fail-safe triggered: the cursor is in the top-left corner (0, 0); game-path mouse moves are refused "
        "until it leaves that corner");
  }
}

// The offset is added before truncation: from x = 100, a dx of -0.5 gives 99.5 and so 99. The
// smoothing flag is ignored.
void WindowsMouse::move(double dx, double dy, bool) {
  std::optional<CursorPoint> at = input_->cursor_position();
  if (!at) throw OSError("WindowsMouse.move(): the cursor position cannot be read");
  int x = to_int(at->x + dx, "x");
  int y = to_int(at->y + dy, "y");
  input_->set_cursor_position(x, y);
}

void WindowsMouse::move_to(double x, double y, bool smoothing) {
  auto [sx, sy] = smoothed(x, y, smoothing);
  input_->set_cursor_position(to_int(sx, "x"), to_int(sy, "y"));
}

void WindowsMouse::move_directinput(double dx, double dy, bool) {
  // Both offsets are converted before the fail-safe check, so a bad number is reported even in the
  // corner.
  std::int32_t ix = to_int(dx, "dx");
  std::int32_t iy = to_int(dy, "dy");
  check_fail_safe();
  send(Input::mouse(ix, iy, 0, MOUSEEVENTF_MOVE));
  pause(0.1);
}

void WindowsMouse::move_to_directinput(double x, double y, bool smoothing) {
  auto [sx, sy] = smoothed(x, y, smoothing);
  // Kept as long long because the product with 65536 below leaves 32 bits from pixel 32768 on.
  long long ix = to_int(sx, "x");
  long long iy = to_int(sy, "y");
  check_fail_safe();
  long long w = input_->system_metric(SM_CXSCREEN);
  long long h = input_->system_metric(SM_CYSCREEN);
  // Scales pixels to the record's absolute range of 65536 steps per screen. At 1920 wide, x = 1
  // gives 34 + 1 = 35, and 35 * 1920 / 65536 is 1.03, inside pixel 1, where 34 would fall short at
  // 0.996. floor_div rounds down for negative pixels too.
  long long nx = floor_div(ix * 65536, w) + 1;
  long long ny = floor_div(iy * 65536, h) + 1;
  // Scaling can push a far-off pixel beyond 32 bits, so the results are checked again.
  send(Input::mouse(to_int(static_cast<double>(nx), "x"), to_int(static_cast<double>(ny), "y"), 0,
                    MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE));
  pause(0.1);
}

void WindowsMouse::scroll(double dx, double dy) {
  if (!scroll_multiplier_) {
    throw TypeError("WindowsMouse.scroll(): the scroll multiplier, setting \"handlers/scroll/speed\", is " +
                    (scroll_setting_.is_null() ? std::string("not set") : "not a number: " + repr_text(scroll_setting_)));
  }
  // With a multiplier of 0.5, a dy of 1 becomes 0.5, which is half of WHEEL_DELTA in the record.
  double mx = dx * *scroll_multiplier_;
  double my = dy * *scroll_multiplier_;
  // Both amounts are checked before anything is sent.
  std::int32_t vertical = to_int(my * WHEEL_DELTA, "dy");
  std::int32_t horizontal = to_int(mx * WHEEL_DELTA, "dx");
  // An axis with no movement sends no record; when both move, the vertical one goes first.
  if (my != 0) send(Input::mouse(0, 0, vertical, MOUSEEVENTF_WHEEL));
  if (mx != 0) send(Input::mouse(0, 0, horizontal, MOUSEEVENTF_HWHEEL));
}

bool WindowsMouse::is_button_name(const MouseButton& button) const {
  return find_button(button) != nullptr;
}

void WindowsMouse::mouse_down(const MouseButton& button) {
  // The lookup comes before the send, so an unknown button throws KeyError with nothing pressed.
  const ButtonFlags& b = button_flags(button);
  send(Input::mouse(0, 0, b.data, b.down));
}

void WindowsMouse::mouse_up(const MouseButton& button) {
  const ButtonFlags& b = button_flags(button);
  send(Input::mouse(0, 0, b.data, b.up));
}

void WindowsMouse::click(const MouseButton& button) {
  const ButtonFlags& b = button_flags(button);
  send(Input::mouse(0, 0, b.data, b.down));
  send(Input::mouse(0, 0, b.data, b.up));
  // The up record also ends an earlier hold of this button, so the hold is forgotten once both
  // records are out.
  forget_held(button);
}

void WindowsMouse::double_click(const MouseButton& button) {
  const ButtonFlags& b = button_flags(button);
  // The two clicks follow each other without a pause, so they fall within the system's
  // double-click time.
  for (int i = 0; i < 2; ++i) {
    send(Input::mouse(0, 0, b.data, b.down));
    send(Input::mouse(0, 0, b.data, b.up));
  }
  forget_held(button);
}

std::optional<std::pair<int, int>> WindowsMouse::position() const {
  std::optional<CursorPoint> at = input_->cursor_position();
  if (!at) return std::nullopt;
  return std::make_pair(at->x, at->y);
}

// Takes whole pixels as they are, with neither smoothing nor the fail-safe check.
void WindowsMouse::set_position(int x, int y) { input_->set_cursor_position(x, y); }

const OperationTable& WindowsMouse::windows_mouse_operations() {
  static const OperationTable table = [] {
    OperationTable t = Mouse::mouse_operations();
    auto wm = [](Driver& self) -> WindowsMouse& { return static_cast<WindowsMouse&>(self); };
    using Member = void (WindowsMouse::*)(double, double, bool);
    // One wrapper serves all four moves; they differ in the member called and the names of their
    // two arguments.
    auto move_op = [wm](Member member, const char* name, const char* a_name, const char* b_name) {
      return [wm, member, name, a_name, b_name](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        double first = a.number(a_name);
        double second = a.number(b_name);
        // Smoothing is on when the argument is left out, and a given value counts by its
        // truthiness.
        bool smoothing = truthy(a.value("smoothing", true));
        a.done();
        // The values are captured by copy for the later call, but the driver by reference, so it
        // must still exist then.
        return [=, &self] {
          (wm(self).*member)(first, second, smoothing);
          return Json();
        };
      };
    };
    // The cast picks the (double, double, bool) form, which settles the choice if the name has
    // other overloads.
    t.def("move", move_op(static_cast<Member>(&WindowsMouse::move), "move", "dx", "dy"));
    t.def("move_to", move_op(static_cast<Member>(&WindowsMouse::move_to), "move_to", "x", "y"));
    t.def("move_directinput", move_op(&WindowsMouse::move_directinput, "move_directinput", "dx", "dy"));
    t.def("move_to_directinput",
          move_op(&WindowsMouse::move_to_directinput, "move_to_directinput", "x", "y"));
    return t;
  }();
  return table;
}

}  // namespace corvane
