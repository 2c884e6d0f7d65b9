#pragma once
// The touch driver: up to `max_touches` synthetic touch contacts, each known by
// its pointer id, driven through the pointer injection of lib/platform.
//
// A list of screen points becomes one frame: point n drives pointer id n;
// contacts that go down (DOWN, INRANGE, INCONTACT), contacts that move
// (UPDATE, INRANGE, INCONTACT) and active contacts left out of the list, which
// are lifted (UP) where they last were, all in one injection, in ascending ids.
// Each contact is a square of `finger_radius` pixels about its point,
// orientation 90, pressure 32000. The set of active contacts changes only when
// the system took the frame (or there was nothing to inject).
//
// Operations ("press" and its second name "tap", "move", "release",
// "singletap") are serialised by one lock, so the records and the active set
// never see two callers at once. A pose bound to press or move lets go of
// every contact on its falling edge (falling_edge: "release").

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/drivers/base/driver.h"
#include "lib/platform/input.h"
#include "lib/platform/pointer_input.h"

namespace corvane {

// Screen points, pointer id n at index n.
using TouchPoints = std::vector<std::pair<int, int>>;

class WindowsTouch : public Driver {
 public:
  // Initialises touch injection for `max_touches` contacts; InjectionFailed
  // "Failed to initialize touch injection" when the system refuses. The
  // backends default to the process's; `input` gives singletap the cursor.
  explicit WindowsTouch(int max_touches = 2, int finger_radius = 2,
                        std::shared_ptr<platform::PointerInjection> injection = nullptr,
                        std::shared_ptr<platform::InputBackend> input = nullptr);

  std::string class_name() const override { return "WindowsTouch"; }
  const OperationTable& operations() const override { return touch_operations(); }
  static const OperationTable& touch_operations();

  // Every given contact goes down (also one already down); active contacts not
  // given are lifted. ValueError "Pointer ID <n> exceeds maximum touch points."
  // for a point beyond the contacts, before anything is injected;
  // InjectionFailed "Failed to inject touch input" when the system refuses.
  void press(const TouchPoints& coordinates);
  // As press, but a given contact that is down moves. NoActiveTouchPoints
  // "No active touch points. Call press() before move()." while none is down.
  void move(const TouchPoints& coordinates);
  // Lifts every active contact in one frame; nothing to do makes no call.
  // InjectionFailed "Failed to inject touch up" keeps them active.
  void release();
  // One tap of contact 0 at the cursor: down, then up. `side` is "left" or
  // "right" (ValueError otherwise); both tap alike.
  void singletap(const std::string& side);

  // The record of pointer id `pointer_id` as it is made: touch type, that id,
  // no flags, touch mask ALL, orientation 90, pressure 32000, the rest zero.
  static platform::PointerTouchInfo _create_touch_info(std::uint32_t pointer_id);

  int max_touches() const { return max_touches_; }
  int finger_radius() const { return finger_radius_; }
  std::set<int> active_contacts() const;
  // Copies of the contact records as they stand.
  std::vector<platform::PointerTouchInfo> contacts() const;

  // press (tap) and move end with release.
  std::optional<BoundCall> falling_edge(const Operation& op, const Json& args, bool toggle_pose) override;

 private:
  // Builds and injects one frame; the lock is held.
  void update_touches(const TouchPoints& coordinates, bool is_press);
  // Lifts every active contact in one frame; the lock is held.
  void lift_active();
  // One injection of `frame`; false when the system refused it.
  bool inject(const std::vector<platform::PointerTouchInfo>& frame);

  const int max_touches_;
  const int finger_radius_;
  std::shared_ptr<platform::PointerInjection> injection_;
  std::shared_ptr<platform::InputBackend> input_;
  mutable std::mutex mu_;
  std::vector<platform::PointerTouchInfo> contacts_;
  std::set<int> active_contacts_;
};

}  // namespace corvane
