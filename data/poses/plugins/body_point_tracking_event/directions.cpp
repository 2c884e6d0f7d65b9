/*
 * Turns the crossing of a box side into one trigger and the return across it into one release.
 * read_gaming_keys builds a list with an entry for each of the four directions, and
 * DirectionOutput checks its key names before anything is sent. handle then compares the point
 * with the sides and acts only where the result differs from in_action_. The mutex guards the
 * reads and writes of that map while output runs, so another thread can ask for the state without
 * waiting for a driver call.
 */
#include "data/poses/plugins/body_point_tracking_event/directions.h"

#include <algorithm>

#include "lib/common/errors.h"
#include "lib/drivers/base/held_state.h"
#include "lib/gestures/base/pose.h"
#include "lib/logger.h"

namespace corvane::plugins::body_point_tracking_event {

namespace {

Logger& logger() { return get_logger("data.poses.plugins.body_point_tracking_event"); }

const std::string OWNER = "The body-point tracking ";
// Lives as long as the program, so the reference that handle takes for a direction without an
// entry stays valid.
const DirectionAction UNBOUND{};

bool is_direction(const std::string& name) {
  return std::any_of(DIRECTIONS.begin(), DIRECTIONS.end(), [&](const char* d) { return name == d; });
}

std::string key_text(const std::string& direction) { return "\"gaming_keys\" \"" + direction + "\""; }

// A text value: a key, one of the two clicks, or (another click) nothing.
DirectionAction from_text(const std::string& text) {
  if (text == "left click" || text == "right click") {
    // Cuts at the space, so "left click" leaves the button name "left".
    return {DirectionAction::Kind::click, text.substr(0, text.find(' '))};
  }
  // Without this, a text such as "middle click" would be taken for a key name and refused by the
  // constructor.
  if (text.find("click") != std::string::npos) return {};
  return {DirectionAction::Kind::key, text};
}

// The first argument of a keyboard or mouse-click action: the key or button it stands for.
std::string first_text(const Json& args, const std::string& direction) {
  if (args.empty() || !args[0].is_string()) {
    throw TypeError(OWNER + key_text(direction) + " action needs a key or button name as its first argument, not " +
                    (args.empty() ? std::string("none") : repr_text(args[0])));
  }
  return args[0].get<std::string>();
}

DirectionAction from_object(const Json& value, const std::string& direction) {
  auto action = value.find("action");
  if (action == value.end() || !action->is_object()) {
    throw TypeError(OWNER + key_text(direction) + " must be a key name or an object with an \"action\" object, not " +
                    repr_text(value));
  }
  std::pair<BoundOperation, Json> bound;
  try {
    // Binding comes before the look at "args", so an operation that cannot be bound refuses the
    // entry even where the direction would do nothing. The error is thrown again because the
    // original does not know the direction.
    bound = Pose::_get_method_and_args(value);
  } catch (const Error& e) {
    throw ValueError(OWNER + key_text(direction) + " action names no usable driver operation: " + e.what());
  }
  if (!action->contains("args")) {
    logger().warning(OWNER + key_text(direction) + " action has no \"args\"; that direction does nothing.");
    // The direction still gets an entry in the list, so read_gaming_keys does not count it as
    // unbound and warns no second time.
    return {};
  }
  const Json& cls = (*action)["class"];
  // Only the key is kept, not the method named: the tracking mode decides between holding and
  // pressing, and the key goes through this pose's own keyboard.
  if (cls == "keyboard") return {DirectionAction::Kind::key, first_text(bound.second, direction)};
  // Adding " click" sends the button through the same rules as a plain text: "right" becomes a
  // click of the right button, while "middle" becomes an action that does nothing.
  if (cls == "mouse" && (*action)["method"] == "click") return from_text(first_text(bound.second, direction) + " click");
  return {DirectionAction::Kind::operation, "", bound.first, bound.second};
}

}  // namespace

DirectionActions read_gaming_keys(const Json* gaming_keys, bool warn_unbound) {
  const std::string shape = "an object from \"up\", \"down\", \"left\" and \"right\" to a key or an action";
  if (gaming_keys == nullptr || gaming_keys->is_null()) throw ValueError(OWNER + "needs \"gaming_keys\": " + shape);
  if (!gaming_keys->is_object()) {
    throw TypeError(OWNER + "\"gaming_keys\" must be " + shape + ", not " + repr_text(*gaming_keys));
  }
  DirectionActions actions;
  for (const auto& [direction, value] : gaming_keys->items()) {
    if (!is_direction(direction)) {
      logger().warning(OWNER + "\"gaming_keys\" names " + repr_text(Json(direction)) +
                       ", which is no direction (up, down, left, right); it is left out.");
      continue;
    }
    // An empty text fails this test and is no object either, so it ends in the TypeError below.
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
      actions.emplace_back(direction, from_text(value.get<std::string>()));
    } else if (value.is_object()) {
      actions.emplace_back(direction, from_object(value, direction));
    } else {
      throw TypeError(OWNER + key_text(direction) + " must be a key name or an object with an \"action\" object, not " +
                      repr_text(value));
    }
  }
  std::string unbound;
  // Fills the gaps, so each direction has an entry and a state later. With only "up" and "down"
  // given, two empty actions are added and unbound reads "left, right".
  for (const char* direction : {"up", "down", "left", "right"}) {
    if (std::any_of(actions.begin(), actions.end(), [&](const auto& a) { return a.first == direction; })) continue;
    actions.emplace_back(direction, DirectionAction{});
    unbound += std::string(unbound.empty() ? "" : ", ") + direction;
  }
  if (warn_unbound && !unbound.empty()) {
    logger().warning(OWNER + "\"gaming_keys\" has nothing for " + unbound + "; the point beyond that side does nothing.");
  }
  return actions;
}

DirectionOutput::DirectionOutput(DirectionActions actions, std::shared_ptr<Keyboard> keyboard,
                                 std::shared_ptr<Mouse> mouse, std::shared_ptr<ArrowOverlayElement> arrows)
    : actions_(std::move(actions)), keyboard_(std::move(keyboard)), mouse_(std::move(mouse)), arrows_(std::move(arrows)) {
  // Only key names are checked. An exception here comes before any output, so nothing is left to
  // release.
  for (const auto& [direction, action] : actions_) {
    // Checked now, so that a misspelt key refuses the mode instead of failing on every crossing.
    if (action.kind == DirectionAction::Kind::key && !keyboard_->is_key_name(action.name)) {
      throw ValueError(OWNER + key_text(direction) + " names no key the keyboard can press: " +
                       repr_text(Json(action.name)));
    }
    in_action_[direction] = false;
  }
}

DirectionOutput::~DirectionOutput() {
  try {
    // The last chance to let go of keys and buttons still held. An exception that left a
    // destructor would end the program, hence the catch of everything.
    release_all();
  } catch (...) {
    // Nothing more can be done for it here.
  }
}

bool DirectionOutput::in_action(const std::string& direction) const {
  std::lock_guard lock(mu_);
  auto it = in_action_.find(direction);
  return it != in_action_.end() && it->second;
}

bool DirectionOutput::any_in_action() const {
  std::lock_guard lock(mu_);
  return std::any_of(in_action_.begin(), in_action_.end(), [](const auto& e) { return e.second; });
}

void DirectionOutput::set_state(const std::string& direction, bool value) {
  std::lock_guard lock(mu_);
  in_action_[direction] = value;
}

void DirectionOutput::handle(const cv::Point2d& p, const Box& b, bool hold) {
  // Picture rows count downwards, so the upper side has the smaller y. With a centre of (0.5, 0.5)
  // and half sizes of 0.1, the point (0.65, 0.35) is beyond both right (0.6) and up (0.4), and
  // both directions trigger.
  const double right = b.cx + b.sx, left = b.cx - b.sx, up = b.cy - b.sy, down = b.cy + b.sy;
  // Paired with DIRECTIONS by index in the loop, so a change in the order of one needs the same
  // change in the other.
  const std::array<bool, 4> beyond = {p.x > right, p.x < left, p.y < up, p.y > down};
  for (size_t i = 0; i < DIRECTIONS.size(); ++i) {
    const std::string direction = DIRECTIONS[i];
    auto entry = std::find_if(actions_.begin(), actions_.end(), [&](const auto& a) { return a.first == direction; });
    const DirectionAction& action = entry == actions_.end() ? UNBOUND : entry->second;
    const bool active = in_action(direction);
    // Only a change acts: for p.x of 0.65, 0.70 and 0.55 against a right side at 0.6, the first
    // triggers, the second sends nothing and the third releases.
    if (beyond[i] && !active) {
      trigger(direction, action, hold);
    } else if (!beyond[i] && active) {
      release(direction, action);
    }
  }
}

void DirectionOutput::release_all() {
  // Errors are collected so that one failing release does not keep the other directions from being
  // let go; the caller hears of the failure after the loop.
  FirstError errors;
  for (const auto& [direction, action] : actions_) {
    if (in_action(direction)) errors.attempt([&] { release(direction, action); });
  }
  errors.rethrow();
}

void DirectionOutput::trigger(const std::string& direction, const DirectionAction& action, bool hold) {
  switch (action.kind) {
    case DirectionAction::Kind::key:
      if (hold) {
        keyboard_->key_down(Key::text(action.name));
      } else {
        keyboard_->press({Key::text(action.name)});
      }
      break;
    case DirectionAction::Kind::click:
      if (hold) {
        mouse_->mouse_down(action.name);
      } else {
        mouse_->click(action.name);
      }
      break;
    case DirectionAction::Kind::operation: action.method(action.args); break;
    case DirectionAction::Kind::none: break;
  }
  // Set only after the driver call has returned: if that throws, the direction stays out of action
  // and the next frame beyond the side tries again. An action of kind none gets here too, so its
  // arrow shows although nothing is sent.
  set_state(direction, true);
  if (arrows_) arrows_->trigger_arrow(direction, hold);
}

void DirectionOutput::release(const std::string& direction, const DirectionAction& action) {
  // A release that fails leaves the direction in action, so that the next
  // release tries again.
  switch (action.kind) {
    // Whether the trigger held or pressed is not recorded, so the key goes up in both modes; the
    // same holds for the mouse button.
    case DirectionAction::Kind::key: keyboard_->key_up(Key::text(action.name)); break;
    case DirectionAction::Kind::click: mouse_->mouse_up(action.name); break;
    case DirectionAction::Kind::operation:
      // A hold of a shared driver (a mouse or pad button held) lets go; other
      // operations (a press, a flag) have nothing to end.
      if (std::optional<BoundCall> undo = Pose::falling_edge_of(action.method, action.args, true)) (*undo)();
      break;
    case DirectionAction::Kind::none: break;
  }
  set_state(direction, false);
  if (arrows_) arrows_->untrigger_arrow(direction);
}

}  // namespace corvane::plugins::body_point_tracking_event
