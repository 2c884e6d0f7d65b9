/*
 * Measures one body point against a box, both in fractions of the camera frame, and turns the
 * result into key, click or pointer output. On each frame test finds the point, centres the box on
 * the first sighting or on request, and leaves a decision in pending_ when the point is outside.
 * action or submit_action takes that decision and passes it to run_output, at once or through the
 * strand. The decision holds copies of the point and the box, so queued output does not read state
 * that later frames change.
 */
#include "data/poses/plugins/body_point_tracking_event.h"

#include <algorithm>
#include <cmath>

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/common/thread_pool.h"
#include "lib/config.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/logger.h"
#include "lib/modules/body/body_module.h"
#include "lib/modules/person.h"

namespace corvane::plugins::body_point_tracking_event {

namespace {

const std::string OWNER = "body-point tracking";

constexpr std::array<std::pair<const char*, BPTrackingMode>, 3> MODE_NAMES = {{
    {"ARROW_KEYS_HOLD", BPTrackingMode::ARROW_KEYS_HOLD},
    {"ARROW_KEYS_PRESS", BPTrackingMode::ARROW_KEYS_PRESS},
    {"MOUSE", BPTrackingMode::MOUSE},
}};
const std::string MODE_LIST = "ARROW_KEYS_HOLD, ARROW_KEYS_PRESS or MOUSE";

// Both ends count as near: in a frame 640 pixels wide, a point at pixel 6400 gives 10.0 and is
// kept, while one at 6464 gives 10.1 and is dropped.
constexpr Range NEAR_FRAME = Range::closed(-FAR_OFF_FRAME, FAR_OFF_FRAME);

bool near_frame(const cv::Point2d& p) { return NEAR_FRAME.contains(p.x) && NEAR_FRAME.contains(p.y); }

std::optional<BPTrackingMode> read_mode(const EntryReader& read) {
  const Json* value = read.find("bp_tracking_mode");
  // This comes before the type check, so a value that truthy rejects means no mode and is not
  // refused as a wrong type.
  if (value == nullptr || !truthy(*value)) return std::nullopt;
  if (!value->is_string()) {
    throw TypeError("The " + OWNER + " \"bp_tracking_mode\" must be a text naming a mode (" + MODE_LIST + "), not " +
                    repr_text(*value));
  }
  return bp_tracking_mode_from_string(value->get<std::string>());
}

std::optional<cv::Point2d> read_box_position(const EntryReader& read) {
  const Json* value = read.find("box_position");
  if (value == nullptr || !truthy(*value)) return std::nullopt;
  const std::string expected = "a pair [x, y] of fractions of the frame (each " + NEAR_FRAME.text() + ")";
  // The tests run from left to right: the elements are looked at only once the value is known to
  // be an array of two, and as_double below runs only on numbers.
  if (!value->is_array() || value->size() != 2 || !is_number((*value)[0]) || !is_number((*value)[1])) {
    throw TypeError("The " + OWNER + " \"box_position\" must be " + expected + ", not " + repr_text(*value));
  }
  const cv::Point2d position(as_double((*value)[0]), as_double((*value)[1]));
  if (!near_frame(position)) {
    throw ValueError("The " + OWNER + " \"box_position\" must be " + expected + ", not " + repr_text(*value));
  }
  return position;
}

// A private driver object of the class the driver hub bound for this platform.
template <class T>
std::shared_ptr<T> made_from(const std::function<std::shared_ptr<T>()>& make, const char* what) {
  // Calling an empty std::function would throw std::bad_function_call, which says nothing of the
  // driver concerned; this error names it.
  if (!make) throw RuntimeError("The " + OWNER + " needs the platform's " + what + " class, which is not bound");
  return make();
}

}  // namespace

BPTrackingMode bp_tracking_mode_from_string(const std::string& s) {
  // Only the comparison uses the upper-case text, so "mouse" finds MOUSE; the message of the error
  // shows the text as it was written.
  const std::string upper = ascii_upper(s);
  for (const auto& [name, mode] : MODE_NAMES)
    if (upper == name) return mode;
  throw KeyError(upper, "The " + OWNER + " \"bp_tracking_mode\" must name a mode (" + MODE_LIST + "), not " +
                            repr_text(Json(s)));
}

TrackingSettings TrackingSettings::read() {
  TrackingSettings s;
  s.scaling_factor_x = required_setting_number("bp_tracking/scaling_factor_x");
  s.scaling_factor_y = required_setting_number("bp_tracking/scaling_factor_y");
  // These are half sizes: a centre of 0.5 with a size of 0.1 gives a box from 0.4 to 0.6. A size
  // of 0 is allowed and leaves only the centre itself inside.
  s.box_size_x = required_setting_number("bp_tracking/bp_box_percentage_size_x", Range::closed(0, 1));
  s.box_size_y = required_setting_number("bp_tracking/bp_box_percentage_size_y", Range::closed(0, 1));
  s.centre_x = required_setting_number("bp_tracking/bp_box_centre_x_percentage", NEAR_FRAME);
  s.centre_y = required_setting_number("bp_tracking/bp_box_centre_y_percentage", NEAR_FRAME);
  // The frame sizes must be above 0 because _get_bp_position divides by them.
  s.frame_width = required_setting_number("camera/width", Range::above(0));
  s.frame_height = required_setting_number("camera/height", Range::above(0));
  return s;
}

// ------------------------------------------------------------------ construction

BodyPointTrackingEvent::BodyPointTrackingEvent(Settings s)
    : mode_(s.mode),
      landmark_(std::move(s.landmark)),
      fixed_position_(s.fixed_position),
      settings_(TrackingSettings::read()) {
  flags_ = shared_driver<Flags>("flags");
  mouse_ = made_from(driver_classes().mouse, "mouse");
  keyboard_ = made_from(driver_classes().keyboard, "keyboard");
  // This centre serves until the first sighting, when test centres the box anew whatever the
  // configuration held.
  box_ = Box{settings_.centre_x, settings_.centre_y, settings_.box_size_x, settings_.box_size_y};
  bp_view_element_ = std::make_shared<BodyPointBoxElement>(BOX_COLOUR, BP_DOT_COLOUR, BP_DOT_TRIGGERED_COLOUR);
  bp_view_element_->update_bp_box({box_.sx, box_.sy}, cv::Point2d(box_.cx, box_.cy));
  std::vector<ViewElementPtr> elements = {bp_view_element_};
  if (s.show_arrows) {
    arrow_view_element_ = std::make_shared<ArrowOverlayElement>(35, cv::Scalar(255, 255, 255),
                                                                cv::Scalar(255, 255, 255), std::nullopt);
    elements.push_back(arrow_view_element_);
  }
  // Listed in drawing order, the arrows over the box.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) set_view_element(*it);
  // Built last, because it checks the key names with keyboard_ and shares the arrow overlay, which
  // stays null without show_arrows. A key name the keyboard does not know throws here and the pose
  // is not built.
  directions_ = std::make_unique<DirectionOutput>(std::move(s.gaming_actions), keyboard_, mouse_, arrow_view_element_);
}

std::shared_ptr<BodyPointTrackingEvent> BodyPointTrackingEvent::from_kwargs(const Json& entry) {
  const EntryReader read(entry, OWNER);
  Settings s;
  s.mode = read_mode(read);
  s.landmark = read.body_point("landmark");
  s.show_arrows = read.flag("show_arrows", false);
  s.fixed_position = read_box_position(read);
  // The flag only decides whether directions without an action are warned about; the mouse mode
  // and no mode still need a valid "gaming_keys".
  const bool key_mode = s.mode == BPTrackingMode::ARROW_KEYS_HOLD || s.mode == BPTrackingMode::ARROW_KEYS_PRESS;
  s.gaming_actions = read_gaming_keys(read.find("gaming_keys"), key_mode);
  return std::make_shared<BodyPointTrackingEvent>(std::move(s));
}

// ------------------------------------------------------------------ the box

std::optional<cv::Point2d> BodyPointTrackingEvent::_get_bp_position(const Person& person) const {
  const BodyPtr& body = person.body();  // a person without a body part asks for the body module
  if (!body || !landmark_) return std::nullopt;
  const std::optional<Point> p = body->get(*landmark_);
  if (!p) return std::nullopt;
  // Pixels become fractions here, so that the point compares directly with the box: pixel 480 in a
  // frame 640 wide gives 0.75.
  const cv::Point2d position((*p)[0] / settings_.frame_width, (*p)[1] / settings_.frame_height);
  // A landmark model can give a wild value for a frame: that frame counts as one without the point.
  if (!near_frame(position)) return std::nullopt;
  return position;
}

bool BodyPointTrackingEvent::sees_tracked_part(const Person& person) const {
  // The field is tested first because _get_bp_position calls body(), which would ask for the body
  // module; the question of whether the point is seen must not set that off.
  return person.has(Person::Field::body) && _get_bp_position(person).has_value();
}

bool BodyPointTrackingEvent::_is_within_bp_box(const Box& b, const cv::Point2d& p) {
  // A point on the border is inside, in step with the strict comparisons in
  // DirectionOutput::handle, where a point on a side is not beyond it.
  return std::abs(p.x - b.cx) <= b.sx && std::abs(p.y - b.cy) <= b.sy;
}

void BodyPointTrackingEvent::_butterfly(const cv::Point2d& position) {
  box_.cx = position.x;
  box_.cy = position.y;
  bp_view_element_->update_bp_box({box_.sx, box_.sy}, position);
  // The arrows take their centre from the box element, so this has to follow update_bp_box or they
  // would stay at the previous centre.
  if (arrow_view_element_) arrow_view_element_->update_center_point(bp_view_element_->bp_box_centre());
  config().set("bp_tracking/bp_box_centre_x_percentage", box_.cx);
  config().set("bp_tracking/bp_box_centre_y_percentage", box_.cy);
}

std::pair<double, double> BodyPointTrackingEvent::_calculate_movement_vector(const cv::Point2d& p,
                                                                             const Box& b) const {
  // The offset counts from the centre, not from the border. With a half size of 0.1 and a factor
  // of 100, a point just past the right side already moves the pointer by about 10, and one 0.3
  // off the centre by 30.
  return {(p.x - b.cx) * settings_.scaling_factor_x, (p.y - b.cy) * settings_.scaling_factor_y};
}

// ------------------------------------------------------------------ per frame

bool BodyPointTrackingEvent::test(const PersonPtr& person) {
  // A decision that no action took must not outlive its frame, or take_decision would hand out an
  // old point and box.
  pending_.reset();
  if (!person) return false;
  const std::optional<cv::Point2d> position = _get_bp_position(*person);
  if (!position) return false;  // what is in action stays so; the lost-tracking rule lets go
  // The flag is looked at only on frames that show the point, so a request made while it is
  // missing waits for its return. One made before the first sighting is used up by the first
  // centring.
  if (!found_bp_ || truthy(flags_->get("reset_bp_box"))) {
    flags_->set("reset_bp_box", false);
    if (fixed_position_) {
      _butterfly(*fixed_position_);
    } else {
      // The point is now the centre, so the box test below finds it inside and this frame gives no
      // output. With a fixed position the point may already lie outside.
      _butterfly(*position);
      print_line("(" + float_text(position->x) + ", " + float_text(position->y) + ")");
    }
    found_bp_ = true;
  }
  bp_view_element_->update_bp_point(*position);
  if (_is_within_bp_box(box_, *position)) {
    // No decision is left for a point inside, so handle does not get to see the return into the
    // box; this release is what ends the directions in action. The mouse mode puts nothing in
    // action.
    if (key_mode()) release_all_queued();
    return false;
  }
  pending_ = Decision{*position, box_};
  return true;
}

bool BodyPointTrackingEvent::key_mode() const {
  // Comparing an empty optional with a mode gives false, so a pose without a mode counts as no key
  // mode.
  return mode_ == BPTrackingMode::ARROW_KEYS_HOLD || mode_ == BPTrackingMode::ARROW_KEYS_PRESS;
}

std::optional<BodyPointTrackingEvent::Decision> BodyPointTrackingEvent::take_decision(const PersonPtr& person) {
  if (pending_) {
    // The decision is used once: a second call in the same frame finds none and measures the point
    // again below.
    Decision d = *pending_;
    pending_.reset();
    return d;
  }
  // Called without a check of its own: the person's point against the box as it stands.
  if (!person) return std::nullopt;
  const std::optional<cv::Point2d> position = _get_bp_position(*person);
  if (!position) return std::nullopt;
  // There is no box test here, so the point may be inside: in the key modes handle then ends what
  // is in action, and in the mouse mode the pointer still moves by the offset.
  return Decision{*position, box_};
}

void BodyPointTrackingEvent::run_output(const Decision& d) {
  if (!mode_) return;
  switch (*mode_) {
    case BPTrackingMode::ARROW_KEYS_HOLD: directions_->handle(d.position, d.box, true); break;
    case BPTrackingMode::ARROW_KEYS_PRESS: directions_->handle(d.position, d.box, false); break;
    case BPTrackingMode::MOUSE: {
      const auto [dx, dy] = _calculate_movement_vector(d.position, d.box);
      mouse_->move(dx, dy);
      break;
    }
  }
}

void BodyPointTrackingEvent::action(const PersonPtr& person, View*) {
  if (std::optional<Decision> d = take_decision(person)) run_output(*d);
}

void BodyPointTrackingEvent::submit_action(ThreadPool& pool, const PersonPtr& person, View*) {
  // Taken on the calling thread, since pending_ and box_ belong to the frame loop; the task gets
  // only the copy.
  std::optional<Decision> d = take_decision(person);
  if (!d || !mode_) return;
  // The task uses this, so it holds a reference that keeps the pose alive until it has run, even
  // if the pose is dropped meanwhile.
  std::shared_ptr<Event> keep = shared_from_this();
  const Decision decision = *d;
  if (key_mode()) {
    // Each decision carries the whole frame, so a newer one may replace one still waiting.
    strand_for(pool)->post_latest([this, keep, decision] { run_output(decision); });
  } else {
    // Every frame's step counts.
    strand_for(pool)->post([this, keep, decision] { run_output(decision); });
  }
}

// ------------------------------------------------------------------ held input

bool BodyPointTrackingEvent::holds_input() const { return directions_->any_in_action(); }

void BodyPointTrackingEvent::release_held() {
  Pose::release_held();
  // Without this, an action called after the release could trigger again from the decision made
  // before it.
  pending_.reset();
  release_all_queued();
}

void BodyPointTrackingEvent::release_all_queued() {
  // Locking the weak pointer gives null when no shared_ptr owns the pose, where shared_from_this
  // would throw.
  std::shared_ptr<Event> keep = weak_from_this().lock();
  run_after_actions([this, keep] { directions_->release_all(); });
}

}  // namespace corvane::plugins::body_point_tracking_event
