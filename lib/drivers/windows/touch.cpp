/*
 * Drives several synthetic fingers by keeping one record per pointer id and a set of the ids now
 * down. Each press or move compares its point list with that set and sends a single frame holding
 * downs, updates and ups together. The set changes only after a frame is accepted, so it follows
 * what was injected. The public methods take mu_, and the helpers update_touches and lift_active
 * expect it to be held already. Operations read their JSON arguments first and touch the device
 * only when the returned closure runs.
 */
#include "lib/drivers/windows/touch.h"

#include <cmath>

#include "lib/common/errors.h"
#include "lib/drivers/base/args.h"

namespace corvane {

using namespace platform;

namespace {

constexpr std::int32_t DOWN_FLAGS = PointerFlags::DOWN | PointerFlags::INRANGE | PointerFlags::INCONTACT;
constexpr std::int32_t UPDATE_FLAGS = PointerFlags::UPDATE | PointerFlags::INRANGE | PointerFlags::INCONTACT;

// A whole number within the 32-bit range of a record's coordinate.
bool coordinate(const Json& v, int& out) {
  if (!is_number(v)) return false;
  const double d = as_double(v);
  // Passes 3.0 but refuses 3.5, NaN and infinities. Both limits are exact as doubles, so the cast
  // below cannot overflow.
  if (!std::isfinite(d) || std::trunc(d) != d || d < -2147483648.0 || d > 2147483647.0) return false;
  out = static_cast<int>(d);
  return true;
}

// The "coordinates" argument: a list of [x, y] pairs of whole numbers.
TouchPoints read_points(ArgReader& a) {
  const Json& list = a.value("coordinates");
  if (!list.is_array()) a.type_error("coordinates", "a list of [x, y] points", list);
  TouchPoints points;
  for (const Json& p : list) {
    int x = 0, y = 0;
    // The size test comes first, so p[0] and p[1] are read only from a list of exactly two.
    if (!p.is_array() || p.size() != 2 || !coordinate(p[0], x) || !coordinate(p[1], y)) {
      a.type_error("coordinates", "a list of [x, y] points of whole screen pixels", list);
    }
    points.emplace_back(x, y);
  }
  return points;
}

}  // namespace

WindowsTouch::WindowsTouch(int max_touches, int finger_radius, std::shared_ptr<PointerInjection> injection,
                           std::shared_ptr<InputBackend> input)
    : max_touches_(max_touches),
      finger_radius_(finger_radius),
      injection_(injection ? std::move(injection) : pointer_injection()),
      input_(input ? std::move(input) : input_backend()) {
  // The lower bound is tested before the cast: -1 would otherwise become 4294967295 touches.
  if (max_touches_ < 1 ||
      !injection_->initialize_touch_injection(static_cast<std::uint32_t>(max_touches_), POINTER_FEEDBACK_DEFAULT)) {
    throw InjectionFailed("Failed to initialize touch injection");
  }
  // The index in contacts_ equals the pointer id; update_touches and lift_active rely on this to
  // find a finger's record.
  for (int id = 0; id < max_touches_; ++id) contacts_.push_back(_create_touch_info(static_cast<std::uint32_t>(id)));
}

// The position and contact rectangle are left for update_touches to fill in.
PointerTouchInfo WindowsTouch::_create_touch_info(std::uint32_t pointer_id) {
  PointerTouchInfo info;
  info.pointerInfo.pointerType = PointerType::PT_TOUCH;
  info.pointerInfo.pointerId = pointer_id;
  info.pointerInfo.pointerFlags = PointerFlags::NONE;
  info.touchFlags = TouchFlag::NONE;
  info.touchMask = TouchMask::ALL;
  info.orientation = 90;
  info.pressure = 32000;
  return info;
}

bool WindowsTouch::inject(const std::vector<PointerTouchInfo>& frame) {
  return injection_->inject_touch_input(static_cast<std::uint32_t>(frame.size()), frame.data()) != 0;
}

// A point's place in the list is its finger's id. With fingers 0 and 1 down, a move with one point
// sends UPDATE for 0 and UP for 1, and leaves {0} active. An empty list lifts every active finger.
void WindowsTouch::update_touches(const TouchPoints& coordinates, bool is_press) {
  std::set<int> new_active;
  std::vector<PointerTouchInfo> frame;
  for (size_t i = 0; i < coordinates.size(); ++i) {
    const int id = static_cast<int>(i);
    // Nothing has been injected at this stage and the active set is unchanged, though the records
    // of earlier points already hold their new values. With a maximum of 2, the third point (id 2)
    // ends up here.
    if (id >= max_touches_) throw ValueError("Pointer ID " + std::to_string(id) + " exceeds maximum touch points.");
    PointerTouchInfo& record = contacts_[i];
    const auto [x, y] = coordinates[i];
    new_active.insert(id);
    // A press sends DOWN even for a finger already active; a move does so only for one that was
    // not.
    record.pointerInfo.pointerFlags = is_press || !active_contacts_.count(id) ? DOWN_FLAGS : UPDATE_FLAGS;
    record.pointerInfo.ptPixelLocation = POINT{x, y};
    // The point is the centre: (100, 200) with radius 5 gives left 95, top 195, right 105, bottom
    // 205.
    record.rcContact = RECT{x - finger_radius_, y - finger_radius_, x + finger_radius_, y + finger_radius_};
    frame.push_back(record);
  }
  for (int id : active_contacts_) {
    if (new_active.count(id)) continue;
    PointerTouchInfo& record = contacts_[static_cast<size_t>(id)];
    // Only the flags change, so the finger lifts where its last frame put it.
    record.pointerInfo.pointerFlags = PointerFlags::UP;
    frame.push_back(record);
  }
  // An empty frame is skipped, as when nothing is down and no points are given. On failure the
  // throw comes before the set is replaced, so a later release still covers the fingers that were
  // down.
  if (!frame.empty() && !inject(frame)) throw InjectionFailed("Failed to inject touch input");
  active_contacts_ = std::move(new_active);
}

void WindowsTouch::press(const TouchPoints& coordinates) {
  std::lock_guard lock(mu_);
  update_touches(coordinates, true);
}

void WindowsTouch::move(const TouchPoints& coordinates) {
  std::lock_guard lock(mu_);
  // Checked under the same lock as the update, so a release on another thread cannot come between
  // them.
  if (active_contacts_.empty()) throw NoActiveTouchPoints("No active touch points. Call press() before move().");
  update_touches(coordinates, false);
}

void WindowsTouch::release() {
  std::lock_guard lock(mu_);
  lift_active();
}

// Separate from release() so that singletap can lift while holding the non-recursive mutex. If the
// injection fails the set is kept, and a further release tries the same fingers again.
void WindowsTouch::lift_active() {
  std::vector<PointerTouchInfo> frame;
  for (int id : active_contacts_) {
    PointerTouchInfo& record = contacts_[static_cast<size_t>(id)];
    record.pointerInfo.pointerFlags = PointerFlags::UP;
    frame.push_back(record);
  }
  if (!frame.empty() && !inject(frame)) throw InjectionFailed("Failed to inject touch up");
  active_contacts_.clear();
}

void WindowsTouch::singletap(const std::string& side) {
  if (side != "left" && side != "right") {
    throw ValueError("WindowsTouch.singletap() side must be \"left\" or \"right\", not " + repr_text(Json(side)));
  }
  // The cursor is read before any record changes, so a failed read leaves the active touches
  // alone.
  std::optional<CursorPoint> at = input_->cursor_position();
  if (!at) throw OSError("WindowsTouch.singletap(): the cursor position cannot be read");
  std::lock_guard lock(mu_);
  // The tap uses finger 0, and any other active finger is lifted in this same frame. Holding the
  // lock through the lift keeps other presses and moves out of the tap.
  update_touches({{at->x, at->y}}, true);
  lift_active();
}

std::set<int> WindowsTouch::active_contacts() const {
  std::lock_guard lock(mu_);
  return active_contacts_;
}

std::vector<PointerTouchInfo> WindowsTouch::contacts() const {
  std::lock_guard lock(mu_);
  return contacts_;
}

std::optional<BoundCall> WindowsTouch::falling_edge(const Operation& op, const Json&, bool) {
  if (op.name != "press" && op.name != "move") return std::nullopt;
  // Pairs press and move with a release that takes no arguments; other operations get no
  // follow-up.
  return BoundCall{bind("release"), Json::array()};
}

const OperationTable& WindowsTouch::touch_operations() {
  static const OperationTable table = [] {
    OperationTable t = Driver::base_operations();
    auto wt = [](Driver& self) -> WindowsTouch& { return static_cast<WindowsTouch&>(self); };
    t.def("press", [wt](Driver& self, const Json& args) {
      ArgReader a(self, "press", args);
      TouchPoints points = read_points(a);
      a.done();
      // The points are captured by value, so the JSON arguments need not outlive this call; the
      // driver is captured by reference and must.
      return [=, &self] {
        wt(self).press(points);
        return Json();
      };
    });
    t.alias("tap", "press");
    t.def("move", [wt](Driver& self, const Json& args) {
      ArgReader a(self, "move", args);
      TouchPoints points = read_points(a);
      a.done();
      return [=, &self] {
        wt(self).move(points);
        return Json();
      };
    });
    t.def("release", [wt](Driver& self, const Json& args) {
      ArgReader a(self, "release", args);
      a.done();
      return [=, &self] {
        wt(self).release();
        return Json();
      };
    });
    t.def("singletap", [wt](Driver& self, const Json& args) {
      ArgReader a(self, "singletap", args);
      std::string side = a.text("side");
      a.done();
      return [=, &self] {
        wt(self).singletap(side);
        return Json();
      };
    });
    return t;
  }();
  return table;
}

}  // namespace corvane
