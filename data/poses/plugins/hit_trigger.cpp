/*
 * An entry is read into settings, from which the constructor builds the base pose and then the
 * round element that is drawn and timed. On each check the pose first brings the picture in step
 * with its flag, then picks one body point and passes it to the element, whose dwell() answer is
 * the result of the check. Letting go runs through deactivate(), which swaps the picture of a
 * toggle trigger.
 */
#include "data/poses/plugins/hit_trigger.h"

#include <cmath>

#include "data/poses/plugins/body_trigger_entry.h"
#include "lib/common/errors.h"
#include "lib/drivers/flags.h"
#include "lib/drivers/hub.h"
#include "lib/gestures/base/entry_reader.h"
#include "lib/modules/person.h"
#include "lib/view/elements/element_sizes.h"

namespace corvane::plugins::hit_trigger {

// The base is built before the members, so the toggle setting is read here while s is still whole.
HitTrigger::HitTrigger(Settings s, BoundOperation method, Json args)
    : Pose([&] {
        PoseArgs a;
        a.method = method;
        a.args = std::move(args);
        a.toggle = s.element.toggle;
        return a;
      }()),
      pos_(s.pos),
      landmarks_(std::move(s.landmarks)),
      nearest_(s.nearest),
      flag_(std::move(s.flag)) {
  if (flag_) {
    flags_ = std::dynamic_pointer_cast<Flags>(find_driver("flags"));
    if (!flags_) throw RuntimeError("The driver \"flags\" is not a flag store");
  }
  // The element gets the operation as the base holds it; this must come before s.element is moved
  // away below.
  s.element.method = method_;
  // The element gets whole pixels, while pos_ keeps its fractions for the distances in closer().
  element_ = std::make_shared<HitTriggerElement>(cv::Point(truncate_pixel(pos_.x), truncate_pixel(pos_.y)),
                                                 std::move(s.element));
  set_view_element(element_);
}

std::shared_ptr<HitTrigger> HitTrigger::from_kwargs(const Json& entry, Clock clock) {
  EntryReader e(entry, "hit trigger");
  auto [method, args] = Pose::_get_method_and_args(entry);
  Settings s;
  if (e.given("pos")) s.pos = read_pixel_pair(e, "pos");
  if (e.given("landmark")) {
    const Json& landmark = *e.find("landmark");
    // A list switches to the nearest-point choice even when it holds a single name.
    s.nearest = landmark.is_array();
    s.landmarks = read_point_names(e, "landmark");
  }
  HitTriggerElement::Options& o = s.element;
  if (e.given("radius")) o.radius = static_cast<int>(e.integer({"radius", 40, ELEMENT_RADIUS}));
  if (e.given("opacity")) o.opacity = e.number({"opacity", 1.0, Range::closed(0, 1)});
  if (e.given("color")) o.color = read_colour(e, "color");
  if (e.given("skin")) o.skin = e.asset("skin", "");
  if (e.given("triggered_skin")) o.triggered_skin = e.asset("triggered_skin", "");
  // A null text counts as absent, an empty one is accepted, and a value of another type is refused
  // rather than converted. "flag" below follows the same rule.
  if (const Json* text = e.find("text"); text != nullptr && !text->is_null()) {
    if (!text->is_string()) throw TypeError("The hit trigger \"text\" must be a text, not " + repr_text(*text));
    o.text = text->get<std::string>();
  }
  o.dwell = e.given("dwell") ? e.number({"dwell", 0.0, Range::at_least(0)}) : 0.0;
  if (e.given("animation")) {
    const long long a = e.integer({"animation", 1, Range::closed(1, 2)});
    o.animation = animation_from_value(a);
  }
  o.toggle = e.flag("toggle", false);
  if (const Json* flag = e.find("flag"); flag != nullptr && !flag->is_null()) {
    if (!flag->is_string()) throw TypeError("The hit trigger \"flag\" must be a flag name, not " + repr_text(*flag));
    s.flag = flag->get<std::string>();
  }
  o.clock = std::move(clock);
  return std::make_shared<HitTrigger>(std::move(s), method, std::move(args));
}

std::optional<cv::Point2d> HitTrigger::closer(const std::optional<cv::Point2d>& landmark,
                                               const std::optional<cv::Point2d>& closest, const cv::Point2d& pos) {
  if (!closest) return landmark;
  if (!landmark) return closest;
  // With pos at (100, 100), a candidate at (103, 104) is 5 away and replaces a running choice at
  // (106, 108), which is 10 away.
  const double mine = std::hypot(landmark->x - pos.x, landmark->y - pos.y);
  const double theirs = std::hypot(closest->x - pos.x, closest->y - pos.y);
  return mine < theirs ? landmark : closest;
}

// Needs a person with a body, which test() checks before the call.
std::optional<cv::Point2d> HitTrigger::chosen_point(const Person& person) const {
  const Body& body = *person.body();
  auto point = [&](const std::string& name) -> std::optional<cv::Point2d> {
    std::optional<Point> p = body.get(name);
    if (!p) return std::nullopt;
    return cv::Point2d((*p)[0], (*p)[1]);
  };
  // Without a list only the first name counts, so landmarks_ must not be empty.
  if (!nearest_) return point(landmarks_.front());
  std::optional<cv::Point2d> closest;
  // Names without a point in this frame drop out of the comparison; the result is empty only when
  // none of them has one.
  for (const std::string& name : landmarks_) closest = closer(point(name), closest, pos_);
  return closest;
}

bool HitTrigger::test(const PersonPtr& person) {
  const BodyPtr& body = person->body();  // read first: the module probe learns the body is needed
  // Done before the body check, so the picture follows the flag even while nobody is in view. An
  // empty flag name switches this off.
  if (flag_ && !flag_->empty()) {
    const bool value = flags_ && flags_->is_set(*flag_);
    // The first look only records the value, as there is nothing to compare it with. A change
    // during an active trigger is recorded without a swap, so it is not made up for once the
    // trigger is idle: only a further change swaps.
    if (!is_active() && prev_flag_state_ && *prev_flag_state_ != value) element_->swap_image();
    prev_flag_state_ = value;
  }
  if (!body || body->empty()) return false;
  std::optional<cv::Point2d> point = chosen_point(*person);
  // Without a point the element's dwell() is not called for this frame.
  if (!point) return false;
  return element_->dwell(*point);
}

void HitTrigger::deactivate() {
  Pose::deactivate();
  if (toggle_) element_->swap_image();
}

}  // namespace corvane::plugins::hit_trigger
