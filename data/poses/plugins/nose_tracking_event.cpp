#include "data/poses/plugins/nose_tracking_event.h"

#include <algorithm>
#include <cmath>

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/common/thread_pool.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/logger.h"
#include "lib/modules/person.h"
#include "lib/view/elements/face_element_2.h"
#include "lib/view/view.h"

namespace corvane::plugins::nose_tracking_event {

namespace {

Logger& logger() { return get_logger("data.poses.plugins.nose_tracking_event"); }

constexpr std::array<std::pair<const char*, NoseTrackingMode>, 4> MODE_NAMES = {{
    {"KEYBOARD_HOLD", NoseTrackingMode::KEYBOARD_HOLD},
    {"KEYBOARD_PRESS", NoseTrackingMode::KEYBOARD_PRESS},
    {"MOUSE_JOYSTICK", NoseTrackingMode::MOUSE_JOYSTICK},
    {"MOUSE_DIRECT", NoseTrackingMode::MOUSE_DIRECT},
}};

bool is_mouse_mode(NoseTrackingMode mode) {
  return mode == NoseTrackingMode::MOUSE_JOYSTICK || mode == NoseTrackingMode::MOUSE_DIRECT;
}

// The launcher writes 0.1 to 1.0 for all three. A box larger than the view or
// a level far beyond 1 makes no sense, and a huge one overflows the pixel and
// window arithmetic; smoothing 0 turns the smoothers off.
constexpr NumberSetting BOX_SIZE{"box_size", 0.5, Range::above_up_to(0, 1)};
constexpr NumberSetting SENSITIVITY{"sensitivity", 0.5, Range::closed(0, 1)};
constexpr NumberSetting SMOOTHING{"smoothing", 0.4, Range::closed(0, 1)};

// Numeric equality as the mode file means it: true counts as 1.
bool equals_number(const Json& value, double number) {
  if (value.is_boolean()) return (value.get<bool>() ? 1.0 : 0.0) == number;
  return is_number(value) && as_double(value) == number;
}

std::shared_ptr<Flags> flags_driver() {
  auto flags = std::dynamic_pointer_cast<Flags>(find_driver("flags"));
  if (!flags) throw RuntimeError("The driver \"flags\" is not a flag store");
  return flags;
}

// The head's nose tip, when it is a point the box and the cursor can work
// with: finite, and not absurdly far off the frame (a face mesh point lies on
// or near it). A landmark model can give NaN or a wild value for a frame; that
// frame counts as one without a face rather than moving the box, the cursor or
// a key, or ending the frame loop.
std::optional<cv::Point2d> usable_nose(const HeadPtr& head) {
  if (!head) return std::nullopt;
  const std::optional<Point> tip = head->get("nose-tip");
  if (!tip) return std::nullopt;
  const cv::Point2d nose((*tip)[0], (*tip)[1]);
  constexpr double FAR_OFF_FRAME = 10.0;  // frame sizes
  if (!std::isfinite(nose.x) || !std::isfinite(nose.y) || std::abs(nose.x) > FAR_OFF_FRAME ||
      std::abs(nose.y) > FAR_OFF_FRAME) {
    return std::nullopt;
  }
  return nose;
}

// The first argument of a key or button action.
Json first_argument(const ActionRecord& action) {
  if (!action.args.is_array() || action.args.empty()) {
    throw TypeError("The \"" + action.cls + "\" action of a nose direction needs a key or button argument");
  }
  return Json::array({action.args[0]});
}

}  // namespace

NoseTrackingMode nose_tracking_mode_from_name(const Json& name) {
  if (!name.is_string()) {
    throw TypeError("\"nose_tracking_mode\" must be a text naming a mode, not " + repr_text(name));
  }
  const std::string upper = ascii_upper(name.get<std::string>());
  for (const auto& [text, mode] : MODE_NAMES)
    if (upper == text) return mode;
  throw KeyError(upper, "'" + upper + "' is not a nose tracking mode (MOUSE_JOYSTICK, MOUSE_DIRECT, KEYBOARD_PRESS or KEYBOARD_HOLD)");
}

const char* nose_tracking_mode_name(NoseTrackingMode mode) {
  for (const auto& [text, m] : MODE_NAMES)
    if (m == mode) return text;
  return "";
}

// ------------------------------------------------------------------ construction

NoseTrackingEvent::NoseTrackingEvent() : NoseTrackingEvent(Settings{}) {}

NoseTrackingEvent::NoseTrackingEvent(Settings s)
    : mode_(s.nose_tracking_mode),
      show_arrows_(s.show_arrows),
      sensitivity_(s.sensitivity),
      smoothing_(s.smoothing) {
  flags_ = flags_driver();
  if (smoothing_ > 0) {
    smoothers_.push_back(std::make_unique<OneEuroSmootherAdaptive>(smoothing_));
    // A level below 0.1 would give an empty window, which cannot smooth anything.
    contracture_window_ = std::max(1LL, std::min(6LL, static_cast<long long>(smoothing_ * 10)));
    smoothers_.push_back(std::make_unique<ContracturesSmoother>(contracture_window_));
  }
  for (const char* direction : DIRECTIONS) action_hold_state_[direction] = false;
  _set_flags();

  double box_size = s.box_size;
  if (mode_ == NoseTrackingMode::MOUSE_JOYSTICK) {
    nose_view_element_ =
        std::make_shared<NoseCircleElement>(BOX_COLOR, INNER_BOX_COLOR, NOSE_DOT_COLOR, NOSE_DOT_TRIGGERED_COLOR);
    box_size *= 0.8;
  } else {
    nose_view_element_ = std::make_shared<NoseBoxElement>(BOX_COLOR, NOSE_DOT_COLOR, NOSE_DOT_TRIGGERED_COLOR);
  }
  std::vector<ViewElementPtr> elements = {nose_view_element_};
  if (equals_number(s.facial_overlay, 1)) {
    face_view_element_ = std::make_shared<FaceElement>(FACE_COLOR, FACE_THICKNESS);
  } else if (equals_number(s.facial_overlay, 2)) {
    face_view_element_ = std::make_shared<FaceElement2>(FACE_COLOR, FACE_COLOR, FACE_THICKNESS);
  }
  if (face_view_element_) elements.push_back(face_view_element_);
  if (show_arrows_) {
    arrow_view_element_ = std::make_shared<ArrowOverlayElement>(35, cv::Scalar(255, 255, 255),
                                                                cv::Scalar(255, 255, 255), std::nullopt);
    elements.push_back(arrow_view_element_);
    nose_view_element_->set_arrow_element(arrow_view_element_);
  }
  // Front to back: the box first, then the face, the arrows on top.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) set_view_element(*it);

  if (truthy(s.gaming_keys)) gaming_actions_ = _get_gaming_actions(s.gaming_keys);
  for (size_t i = 0; i < ZOOM_FACTORS.size(); ++i) zoom_levels_[i] = {box_size * ZOOM_FACTORS[i], box_size * ZOOM_FACTORS[i]};
  zoom_index_ = START_ZOOM_INDEX;

  if (mode_ == NoseTrackingMode::MOUSE_JOYSTICK) move_operation_ = find_driver("mouse")->bind("move_directinput");
  if (mode_ == NoseTrackingMode::MOUSE_DIRECT) {
    move_operation_ = find_driver("mouse")->bind("move_to_directinput");
    display_ = std::dynamic_pointer_cast<Display>(find_driver("display"));
    if (!display_) throw RuntimeError("The driver \"display\" does not give a screen size");
    Json width = config().get("view/width"), height = config().get("view/height");
    // A mode's "config" may set any number here: only window sides convert.
    const Range side = Range::closed(1, MAX_WINDOW_SIDE);
    if (is_number(width) && is_number(height) && side.contains(as_double(width)) && side.contains(as_double(height))) {
      configured_view_size_ = std::make_pair(static_cast<int>(as_double(width)), static_cast<int>(as_double(height)));
    }
  }
  _butterfly({0.5, 0.5});
}

std::shared_ptr<NoseTrackingEvent> NoseTrackingEvent::from_kwargs(const Json& entry) {
  const EntryReader read(entry, "nose tracking");
  Settings s;
  const Json* mode = read.find("nose_tracking_mode");
  s.nose_tracking_mode = nose_tracking_mode_from_name(mode != nullptr ? *mode : Json("mouse_joystick"));
  if (const Json* v = read.find("facial_overlay")) s.facial_overlay = *v;
  s.show_arrows = read.flag("show_arrows", true);
  if (const Json* v = read.find("gaming_keys")) s.gaming_keys = *v;
  s.box_size = read.number(BOX_SIZE);
  s.sensitivity = read.number(SENSITIVITY);
  s.smoothing = read.number(SMOOTHING);
  return std::make_shared<NoseTrackingEvent>(std::move(s));
}

GamingActions NoseTrackingEvent::_get_gaming_actions(const Json& gaming_keys) {
  if (!gaming_keys.is_object()) {
    throw TypeError("\"gaming_keys\" must be an object of directions, not " + repr_text(gaming_keys));
  }
  GamingActions actions;
  for (const auto& [direction, value] : gaming_keys.items()) {
    if (std::find_if(DIRECTIONS.begin(), DIRECTIONS.end(), [&direction = direction](const char* d) { return direction == d; }) ==
        DIRECTIONS.end()) {
      logger().warning("\"gaming_keys\" names the direction " + repr_text(Json(direction)) +
                       ", which nose tracking does not have (up, down, left, right); it is left out.");
      continue;
    }
    if (!value.is_object()) continue;
    auto action = value.find("action");
    const std::string where = "\"gaming_keys\" " + repr_text(Json(direction));
    if (action == value.end()) throw KeyError("action", where + " has no \"action\"");
    if (!action->is_object() || !action->contains("args")) continue;
    auto [method, args] = with_context(where, [&value = value] { return Pose::_get_method_and_args(value); });
    if (!method) continue;
    ActionRecord record{(*action)["class"].get<std::string>(), method, args};
    // The key modes hold, press and release the first argument whatever the
    // method: check it as those calls take it, so a bad name stops the mode here.
    if (record.cls == "keyboard" || record.cls == "mouse") {
      with_context(where, [&] {
        for (const char* op : {"hold", "press", "release"}) {
          (void)method.driver->bind(op).op->prepare(*method.driver, first_argument(record));
        }
      });
    }
    actions.emplace_back(direction, std::move(record));
  }
  return actions;
}

void NoseTrackingEvent::_set_flags() { flags_driver()->set("nose_tracking", true); }

// ------------------------------------------------------------------ the box

void NoseTrackingEvent::_butterfly(const cv::Point2d& nose_position) {
  nose_view_element_->update_nose_box(zoom_levels_[zoom_index_], nose_position);
  if (arrow_view_element_) arrow_view_element_->update_center_point(nose_view_element_->nose_box_centre());
}

void NoseTrackingEvent::_handle_zoom(const cv::Point2d& nose_position, bool zoom_in) {
  if (zoom_in) {
    zoom_index_ = std::max(0, zoom_index_ - 1);
  } else {
    zoom_index_ = std::min(static_cast<int>(zoom_levels_.size()) - 1, zoom_index_ + 1);
  }
  _butterfly(nose_position);
}

bool NoseTrackingEvent::_handle_flags(const cv::Point2d& nose_position) {
  if (!flags_->is_set("nose_tracking")) {
    // Paused: nothing stays held, whether the pose was active or its face was lost.
    release_all_queued();
    return false;
  }
  if (!found_nose_ || flags_->is_set("reset_nose_box")) {
    flags_->set("reset_nose_box", false);
    _butterfly(nose_position);
    found_nose_ = true;
  }
  if (flags_->is_set("nose_zoom_in")) {
    flags_->set("nose_zoom_in", false);
    _handle_zoom(nose_position, true);
  } else if (flags_->is_set("nose_zoom_out")) {
    flags_->set("nose_zoom_out", false);
    _handle_zoom(nose_position, false);
  }
  return true;
}

bool NoseTrackingEvent::_is_within(const NoseBoxElement::Box& box, const cv::Point2d& nose_position) const {
  if (!box.drawn()) return false;
  const cv::Point scaled = ViewElement::scale_point(nose_position, *box.view_width, *box.view_height);
  return nose_view_element_->box_contains_point(box, scaled);
}

bool NoseTrackingEvent::_is_within_nose_box(const cv::Point2d& nose_position) const {
  return _is_within(nose_view_element_->box(), nose_position);
}

// ------------------------------------------------------------------ per frame

bool NoseTrackingEvent::test(const PersonPtr& person) {
  const bool acts = judge(person);
  // No move this frame (the nose left the circle, the face was lost, tracking
  // paused): a joystick move still waiting would carry the pointer on.
  if (!acts && mode_ == NoseTrackingMode::MOUSE_JOYSTICK) drop_waiting_move();
  return acts;
}

bool NoseTrackingEvent::judge(const PersonPtr& person) {
  const std::optional<cv::Point2d> found = usable_nose(person->head());
  if (!found) return false;
  const cv::Point2d nose = *found;
  if (!_handle_flags(nose)) return false;
  nose_view_element_->update_nose_point(nose);
  if (face_view_element_) face_view_element_->update_face_elements(person->head());
  const NoseBoxElement::Box box = nose_view_element_->box();
  const bool within = _is_within(box, nose);
  const bool should_release = is_mouse_mode(mode_) ? !within : within;
  if (should_release) {
    release_all_queued();
    pending_.reset();
    return false;
  }
  pending_ = Decision{nose, box};
  return true;
}

void NoseTrackingEvent::release_held() {
  Pose::release_held();
  pending_.reset();
  drop_waiting_move();
  release_all_queued();
}

std::optional<NoseTrackingEvent::Decision> NoseTrackingEvent::take_decision(const PersonPtr& person) {
  if (pending_) {
    Decision d = *pending_;
    pending_.reset();
    return d;
  }
  // Called without a check of its own: judge the person's nose against the box as it stands.
  if (!person) return std::nullopt;
  const std::optional<cv::Point2d> nose = usable_nose(person->head());
  if (!nose) return std::nullopt;
  return Decision{*nose, nose_view_element_->box()};
}

std::shared_ptr<NoseTrackingEvent> NoseTrackingEvent::self() {
  std::weak_ptr<Event> weak = weak_from_this();
  return std::static_pointer_cast<NoseTrackingEvent>(weak.lock());
}

void NoseTrackingEvent::run_output(const Decision& d, View* view) {
  switch (mode_) {
    case NoseTrackingMode::KEYBOARD_HOLD: _handle_nose_direction(d, true); break;
    case NoseTrackingMode::KEYBOARD_PRESS: _handle_nose_direction(d, false); break;
    case NoseTrackingMode::MOUSE_JOYSTICK: _move_mouse_joystick(d); break;
    case NoseTrackingMode::MOUSE_DIRECT: _move_mouse_direct(d, view); break;
  }
}

void NoseTrackingEvent::action(const PersonPtr& person, View* view) {
  if (std::optional<Decision> d = take_decision(person)) run_output(*d, view);
}

void NoseTrackingEvent::submit_action(ThreadPool& pool, const PersonPtr& person, View* view) {
  std::optional<Decision> d = take_decision(person);
  if (!d) return;
  auto keep = self();
  if (mode_ == NoseTrackingMode::MOUSE_JOYSTICK) {
    std::optional<std::pair<double, double>> move = joystick_move(*d);
    if (!move) {
      drop_waiting_move();  // the nose is back in the centre: the pointer stops now
      return;
    }
    post_move(pool, *move);
  } else if (mode_ == NoseTrackingMode::MOUSE_DIRECT) {
    std::optional<std::pair<double, double>> target = direct_target(*d, view);
    if (!target) return;
    const long long number = ++targets_made_;
    const bool smoothing = smoothing_ > 0.7;
    BoundOperation op = move_operation_;
    pool.post(reporting_failures([this, keep, op, target, number, smoothing] {
      // A later frame's target already went out: this one is stale.
      long long sent = last_target_sent_.load();
      do {
        if (number <= sent) return;
      } while (!last_target_sent_.compare_exchange_weak(sent, number));
      op(Json::array({target->first, target->second, smoothing}));
    }));
  } else {
    const bool hold = mode_ == NoseTrackingMode::KEYBOARD_HOLD;
    Decision decision = *d;
    strand_for(pool)->post_latest([this, keep, decision, hold] { _handle_nose_direction(decision, hold); });
  }
}

void NoseTrackingEvent::post_move(ThreadPool& pool, std::pair<double, double> move) {
  {
    std::lock_guard lock(joystick_mu_);
    next_move_ = move;
    if (move_taker_queued_) return;  // the worker already asked for takes this newer move
    move_taker_queued_ = true;
  }
  // Each move keeps its worker for 0.1 s. Moves add up whatever their order,
  // so free workers take them side by side and the pointer steps every frame;
  // when none is free, only the newest waits.
  auto keep = self();
  BoundOperation op = move_operation_;
  try {
    pool.post(reporting_failures([this, keep, op] {
      std::optional<std::pair<double, double>> next;
      {
        std::lock_guard lock(joystick_mu_);
        move_taker_queued_ = false;
        next.swap(next_move_);
      }
      if (next) op(Json::array({next->first, next->second, false}));
    }));
  } catch (...) {
    std::lock_guard lock(joystick_mu_);
    move_taker_queued_ = false;
    next_move_.reset();
    throw;
  }
}

void NoseTrackingEvent::drop_waiting_move() {
  std::lock_guard lock(joystick_mu_);
  next_move_.reset();
}

// ------------------------------------------------------------------ key output

bool NoseTrackingEvent::action_hold_state(const std::string& direction) const {
  std::lock_guard lock(hold_mu_);
  auto it = action_hold_state_.find(direction);
  return it != action_hold_state_.end() && it->second;
}

bool NoseTrackingEvent::holding_any() const {
  std::lock_guard lock(hold_mu_);
  return std::any_of(action_hold_state_.begin(), action_hold_state_.end(), [](const auto& e) { return e.second; });
}

void NoseTrackingEvent::_handle_nose_direction(const Decision& d, bool hold) {
  if (!d.box.set()) return;
  const double x = d.nose.x, y = d.nose.y;
  const double cx = d.box.centre->x, cy = d.box.centre->y;
  const double sx = *d.box.size_x, sy = *d.box.size_y;
  const std::array<std::pair<const char*, bool>, 4> directions = {{
      {"right", x > cx + sx},
      {"left", x < cx - sx},
      {"up", y < cy - sy},
      {"down", y > cy + sy},
  }};
  for (const auto& [direction, beyond] : directions) {
    auto record = std::find_if(gaming_actions_.begin(), gaming_actions_.end(),
                               [&direction = direction](const auto& e) { return e.first == direction; });
    if (record == gaming_actions_.end()) continue;
    if (beyond) {
      // Claimed before the driver call: a press keeps its worker for 0.1 s,
      // and an overlapping direction test must not fire it a second time.
      if (claim(direction)) _trigger_action(direction, record->second, hold);
    } else if (action_hold_state(direction)) {
      _release_action(direction, record->second, hold);
    }
  }
}

bool NoseTrackingEvent::claim(const std::string& direction) {
  std::lock_guard lock(hold_mu_);
  bool& state = action_hold_state_[direction];
  if (state) return false;
  state = true;
  return true;
}

void NoseTrackingEvent::_trigger_action(const std::string& direction, const ActionRecord& action, bool hold) {
  // Marked before the call (see claim); a failed call leaves the direction clear.
  {
    std::lock_guard lock(hold_mu_);
    action_hold_state_[direction] = true;
  }
  try {
    if (action.cls == "keyboard" || action.cls == "mouse") {
      action.method.driver->bind(hold ? "hold" : "press")(first_argument(action));
    } else {
      action.method(action.args.is_array() ? action.args : Json::array());
    }
  } catch (...) {
    std::lock_guard lock(hold_mu_);
    action_hold_state_[direction] = false;
    throw;
  }
  _trigger_arrow_highlight(direction, hold);
}

void NoseTrackingEvent::_release_action(const std::string& direction, const ActionRecord& action, bool hold) {
  if (action.cls == "keyboard" || action.cls == "mouse") {
    if (hold) action.method.driver->bind("release")(first_argument(action));
  } else if (std::optional<BoundCall> release = Pose::falling_edge_of(action.method, action.args, true)) {
    // A pad button the direction holds goes up with it (only what it holds:
    // a reset would undo what other poses set on the pad).
    (*release)();
  }
  {
    std::lock_guard lock(hold_mu_);
    action_hold_state_[direction] = false;
  }
  _release_arrow_highlight(direction);
}

void NoseTrackingEvent::_release_all_actions() {
  for (const auto& [direction, record] : gaming_actions_) {
    if (action_hold_state(direction)) _release_action(direction, record);
  }
}

void NoseTrackingEvent::release_all_queued() {
  auto keep = self();
  run_after_actions([this, keep] { _release_all_actions(); });
}

void NoseTrackingEvent::_trigger_arrow_highlight(const std::string& direction, bool hold) {
  if (show_arrows_ && arrow_view_element_) arrow_view_element_->trigger_arrow(direction, hold);
}

void NoseTrackingEvent::_release_arrow_highlight(const std::string& direction) {
  if (show_arrows_ && arrow_view_element_) arrow_view_element_->untrigger_arrow(direction);
}

// ------------------------------------------------------------------ cursor output

std::optional<std::pair<double, double>> NoseTrackingEvent::joystick_move(const Decision& d) const {
  const NoseBoxElement::Box& box = d.box;
  if (!box.set() || !box.drawn()) return std::nullopt;
  const double dx = d.nose.x - box.centre->x;
  const double dy = d.nose.y - box.centre->y;
  const double distance = std::sqrt(dx * dx + dy * dy);
  // The radii are pixels of the frame the circle was drawn on: measured
  // against that frame, the zones stay the circles the user sees whatever
  // size the view window has.
  const double m = std::min(*box.view_width, *box.view_height);
  if (m <= 0) return std::nullopt;
  const double deadzone_radius = NoseCircleElement::inner_radius_of(box) / m;
  const double outer_radius = NoseCircleElement::outer_radius_of(box) / m;
  const double fine = 100.0 + 200 * (sensitivity_ - 0.5);
  const double coarse = 1000.0 + 1000 * (sensitivity_ - 0.5);
  if (distance <= deadzone_radius / 4) return std::nullopt;
  double speed;
  if (distance <= deadzone_radius) {
    speed = fine;
  } else if (outer_radius <= deadzone_radius) {
    speed = coarse;  // no ramp between equal circles
  } else {
    const double clamped = std::min(distance, outer_radius);
    const double t = (clamped - deadzone_radius) / (outer_radius - deadzone_radius);
    speed = fine + t * (coarse - fine);
  }
  return std::make_pair(dx * speed, dy * speed);
}

std::pair<int, int> NoseTrackingEvent::view_size(const NoseBoxElement::Box& box, View* view) const {
  if (view && view->width() > 0 && view->height() > 0) return {view->width(), view->height()};
  if (configured_view_size_) return *configured_view_size_;
  if (box.drawn()) return {*box.view_width, *box.view_height};
  return {0, 0};
}

std::optional<std::pair<double, double>> NoseTrackingEvent::direct_target(const Decision& d, View* view) {
  const NoseBoxElement::Box& box = d.box;
  if (!box.set() || sensitivity_ == 0 || !display_) return std::nullopt;
  const auto [width, height] = view_size(box, view);
  const double scale = 0.925 / (sensitivity_ * 2);
  const double half_width = std::trunc(width * *box.size_x * scale);
  const double half_height = std::trunc(height * *box.size_y * scale);
  // A mapping rectangle under one pixel cannot be stretched onto the screen.
  if (!(half_width >= 1) || !(half_height >= 1)) return std::nullopt;
  const double x = std::trunc(box.centre->x * width - half_width);
  const double y = std::trunc(box.centre->y * height - half_height);
  const double display_width = display_->width(), display_height = display_->height();
  const double scale_x = display_width / (half_width * 2);
  const double scale_y = display_height / (half_height * 2);
  double sx = d.nose.x, sy = d.nose.y;
  {
    std::lock_guard lock(smoothers_mu_);
    for (const auto& smoother : smoothers_) std::tie(sx, sy) = smoother->update(sx, sy);
  }
  const double nose_x = sx * width, nose_y = sy * height;
  const double relative_x = (nose_x - x) * scale_x;
  const double relative_y = (nose_y - y) * scale_y;
  return std::make_pair(std::min(display_width, std::max(0.0, relative_x)),
                        std::min(display_height, std::max(0.0, relative_y)));
}

void NoseTrackingEvent::_move_mouse_joystick(const Decision& d) {
  if (std::optional<std::pair<double, double>> move = joystick_move(d)) {
    move_operation_(Json::array({move->first, move->second, false}));
  }
}

void NoseTrackingEvent::_move_mouse_direct(const Decision& d, View* view) {
  if (std::optional<std::pair<double, double>> target = direct_target(d, view)) {
    last_target_sent_ = ++targets_made_;
    move_operation_(Json::array({target->first, target->second, smoothing_ > 0.7}));
  }
}

}  // namespace corvane::plugins::nose_tracking_event
