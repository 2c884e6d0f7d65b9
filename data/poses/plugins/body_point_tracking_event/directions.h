#pragma once
// The arrow-key output of body-point tracking. Each direction of
// "gaming_keys" is resolved once, when the entry is read, into what it fires:
// a key or a left or right click on the pose's private keyboard and mouse, an
// operation of a shared driver, or nothing. DirectionOutput then keeps each
// direction idle or in action as the point crosses the box's sides: a
// direction goes into action when the point is beyond its side (held in the
// hold mode, pressed once in the press mode) and ends when the point comes
// back across that side or into the box. Ending a direction always clears its
// state and its arrow, also when it fired nothing.
//
// Calls come from the pose's strand, one at a time; the frame loop reads the
// states (whether anything is held) at any time.

#include <opencv2/core.hpp>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/common/json.h"
#include "lib/drivers/base/driver.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/drivers/base/mouse.h"
#include "lib/view/elements/arrow_overlay.h"

namespace corvane::plugins::body_point_tracking_event {

// The directions in the order each frame handles them.
inline constexpr std::array<const char*, 4> DIRECTIONS = {"right", "left", "up", "down"};

// What one direction fires.
struct DirectionAction {
  enum class Kind {
    key,        // `name` on the private keyboard: down and up, or a press
    click,      // the button `name` ("left", "right") on the private mouse: down and up, or a click
    operation,  // `method` of a shared driver with `args`, once per crossing
    none,       // nothing (an unbound direction, a text naming another click, an action without "args")
  };
  Kind kind = Kind::none;
  std::string name;
  BoundOperation method{};
  Json args = Json::array();
};

// Every direction with its action, those of "gaming_keys" in its order first.
using DirectionActions = std::vector<std::pair<std::string, DirectionAction>>;

// Resolves "gaming_keys" (null when the entry lacks it). A value is a key
// name, "left click" or "right click" (another text containing "click" fires
// nothing), or an object whose "action" names a driver operation: class
// "keyboard" stands for its first argument as a key, class "mouse" with
// method "click" for a click of its first argument, anything else for the
// operation itself; an "action" without "args" fires nothing. A missing or
// malformed value, or an action that names no driver or operation, refuses the
// entry with a message naming the key. A key other than the four directions is
// dropped with a warning; a direction it lacks fires nothing, with a warning
// when `warn_unbound`.
DirectionActions read_gaming_keys(const Json* gaming_keys, bool warn_unbound);

// The box of one frame: centre and half sizes, fractions of the camera frame.
struct Box {
  double cx = 0, cy = 0, sx = 0, sy = 0;
};

class DirectionOutput {
 public:
  // `arrows` may be null (no arrow overlay). ValueError naming the direction
  // for a key that `keyboard` cannot press.
  DirectionOutput(DirectionActions actions, std::shared_ptr<Keyboard> keyboard, std::shared_ptr<Mouse> mouse,
                  std::shared_ptr<ArrowOverlayElement> arrows);
  // Ends what is still in action.
  ~DirectionOutput();
  DirectionOutput(const DirectionOutput&) = delete;
  DirectionOutput& operator=(const DirectionOutput&) = delete;

  // For each direction, in the order right, left, up, down: beyond its side
  // and idle, it goes into action (held when `hold`, else pressed); back
  // across its side and in action, it ends. A point beyond a corner acts for
  // both sides.
  void handle(const cv::Point2d& position, const Box& box, bool hold);
  // Ends every direction in action: a key or button comes up; an operation
  // that holds something (a keyboard, mouse or pad hold) lets go of it.
  void release_all();

  bool in_action(const std::string& direction) const;
  bool any_in_action() const;
  const DirectionActions& actions() const { return actions_; }

 private:
  void trigger(const std::string& direction, const DirectionAction& action, bool hold);
  void release(const std::string& direction, const DirectionAction& action);
  void set_state(const std::string& direction, bool in_action);

  const DirectionActions actions_;
  const std::shared_ptr<Keyboard> keyboard_;
  const std::shared_ptr<Mouse> mouse_;
  const std::shared_ptr<ArrowOverlayElement> arrows_;

  mutable std::mutex mu_;
  std::map<std::string, bool> in_action_;
};

}  // namespace corvane::plugins::body_point_tracking_event
