/*
 * Turns a unit name, a class name and a JSON list of positional arguments into a view element.
 * make_view_element looks the pair up in one table, wraps the list in an ElementArgs and hands
 * that to the entry's maker. Each maker first caps the argument count, then converts the values by
 * position, and constructs the element only once its conversions have succeeded. Errors travel as
 * exceptions: KeyError for the lookup, TypeError for count or shape, ValueError for a number
 * outside its range.
 */
#include "lib/view/elements/element_factory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/common/errors.h"
#include "lib/view/elements/aoi.h"
#include "lib/view/elements/arrow.h"
#include "lib/view/elements/arrow_overlay.h"
#include "lib/view/elements/bp_box.h"
#include "lib/view/elements/element_sizes.h"
#include "lib/view/elements/face_element.h"
#include "lib/view/elements/face_element_2.h"
#include "lib/view/elements/fps.h"
#include "lib/view/elements/hand_pose_progress.h"
#include "lib/view/elements/head_tilt.h"
#include "lib/view/elements/hit_trigger.h"
#include "lib/view/elements/joystick_box.h"
#include "lib/view/elements/joystick_circle.h"
#include "lib/view/elements/nose_box.h"
#include "lib/view/elements/nose_circle.h"
#include "lib/view/elements/pose_progress.h"
#include "lib/view/elements/steering_wheel.h"
#include "lib/view/elements/straight_line.h"
#include "lib/view/elements/text.h"
#include "lib/view/elements/traffic_light.h"
#include "lib/view/elements/trigger_dial.h"

namespace corvane {

ElementArgs::ElementArgs(std::string cls, const Json& args) : cls_(std::move(cls)) {
  if (args.is_null()) return;
  if (!args.is_array()) throw TypeError(cls_ + "() arguments must be a list, not " + repr_text(args));
  // The values are copied, so this object does not depend on the caller's list. References from
  // required() and operator[] point into args_ and last only as long as this object.
  for (const Json& a : args) args_.push_back(a);
}

TypeError ElementArgs::type_error(const char* name, const char* expected) const {
  return TypeError(cls_ + "() argument '" + name + "' must be " + expected);
}

void ElementArgs::at_most(size_t count) const {
  // Only the upper limit is checked here; too few arguments show up later, when required() is
  // asked for a missing index.
  if (args_.size() > count) {
    throw TypeError(cls_ + "() takes at most " + std::to_string(count) + " positional arguments but " +
                    std::to_string(args_.size()) + " were given");
  }
}

const Json& ElementArgs::required(size_t index, const char* name) const {
  // An explicit null counts as given and is returned like any other value, so callers that accept
  // null must test for it themselves.
  if (!has(index)) throw TypeError(cls_ + "() missing required positional argument: '" + name + "'");
  return args_[index];
}

double ElementArgs::to_double(size_t index, const char* name, const Range& range) const {
  const Json& v = required(index, name);
  // The type is tested before as_double, so a text reports "a number" rather than a range error.
  if (!is_number(v)) throw type_error(name, "a number");
  const double d = as_double(v);
  // The message quotes the value as the author wrote it, since the test runs before any narrowing
  // to int.
  if (!range.contains(d)) {
    throw ValueError(cls_ + "() argument '" + name + "' must be " + range.text() + ", not " + repr_text(v));
  }
  return d;
}

int ElementArgs::to_int(size_t index, const char* name, const Range& range) const {
  const double d = to_double(index, name, range);
  // The value is judged, not its spelling: 3.0 passes as 3, while 3.5 and 3000000000 are refused.
  // The limits must be tested before the cast, because converting a double that int cannot hold is
  // undefined behaviour. The range check in to_double comes earlier, so a value that is both
  // fractional and out of range gets the ValueError.
  if (std::trunc(d) != d || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) {
    throw type_error(name, "an integer");
  }
  return static_cast<int>(d);
}

int ElementArgs::get_one_of(size_t index, const char* name, int fallback, std::span<const int> allowed,
                            const char* allowed_text) const {
  // The fallback is returned without a look at `allowed`, so a caller must pass a default that is
  // valid in itself.
  if (!has(index)) return fallback;
  // A fraction fails here with a TypeError; a whole number that is not listed fails below with a
  // ValueError.
  const int value = to_int(index, name);
  if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
    throw ValueError(cls_ + "() argument '" + name + "' must be " + allowed_text + ", not " + repr_text(args_[index]));
  }
  return value;
}

// No shape is demanded: a given value goes straight to truthy(), and a missing one throws from
// required().
bool ElementArgs::to_bool(size_t index, const char* name) const { return truthy(required(index, name)); }

std::string ElementArgs::to_string(size_t index, const char* name) const {
  const Json& v = required(index, name);
  if (!v.is_string()) throw type_error(name, "a string");
  return v.get<std::string>();
}

void ElementArgs::check_position(const char* name, const Json& pair) const {
  // Expects a pair already known to hold two numbers; both callers test the shape first. One bad
  // item is enough to fail, and the message shows the whole pair.
  if (!ELEMENT_POSITION.contains(as_double(pair[0])) || !ELEMENT_POSITION.contains(as_double(pair[1]))) {
    throw ValueError(cls_ + "() argument '" + name + "' must be a pair of numbers " + ELEMENT_POSITION.text() +
                     ", not " + repr_text(pair));
  }
}

cv::Point ElementArgs::to_point(size_t index, const char* name) const {
  const Json& v = required(index, name);
  if (!v.is_array() || v.size() != 2 || !is_number(v[0]) || !is_number(v[1])) {
    throw type_error(name, "a pair of numbers [x, y]");
  }
  check_position(name, v);
  // Fractions are accepted and cut off, so [10.7, 20.2] becomes (10, 20). The position check has
  // to come first, as it sees the untruncated values.
  return {truncate_pixel(as_double(v[0])), truncate_pixel(as_double(v[1]))};
}

cv::Point ElementArgs::to_int_point(size_t index, const char* name) const {
  const Json& v = required(index, name);
  // Accepts 10 and 10.0 but not 10.5, and keeps the value within int so that the casts at the end
  // are well defined.
  auto whole = [](const Json& item) {
    if (!is_number(item)) return false;
    const double d = as_double(item);
    return std::isfinite(d) && std::trunc(d) == d && d >= std::numeric_limits<int>::min() &&
           d <= std::numeric_limits<int>::max();
  };
  if (!v.is_array() || v.size() != 2 || !whole(v[0]) || !whole(v[1])) {
    throw type_error(name, "a pair of whole numbers [x, y]");
  }
  // Shape comes before position: [10.5, 20] is a TypeError here, whereas to_point would truncate
  // it.
  check_position(name, v);
  return {static_cast<int>(as_double(v[0])), static_cast<int>(as_double(v[1]))};
}

cv::Point2d ElementArgs::to_point2d(size_t index, const char* name) const {
  const Json& v = required(index, name);
  // ELEMENT_POSITION is not applied and nothing is truncated, because these points may be
  // fractions of the view: the centre [0.5, 0.5] of an arrow overlay would otherwise collapse to
  // (0, 0).
  if (!v.is_array() || v.size() != 2 || !is_number(v[0]) || !is_number(v[1]) || !std::isfinite(as_double(v[0])) ||
      !std::isfinite(as_double(v[1]))) {
    throw type_error(name, "a pair of finite numbers [x, y]");
  }
  return {as_double(v[0]), as_double(v[1])};
}

std::optional<std::string> ElementArgs::get_optional_string(size_t index, const char* name) const {
  // Null must be caught before to_string, which refuses everything but a string. A number or a
  // list therefore still throws.
  if (!has(index) || args_[index].is_null()) return std::nullopt;
  return to_string(index, name);
}

cv::Scalar ElementArgs::to_colour(size_t index, const char* name) const {
  const Json& v = required(index, name);
  if (!v.is_array() || v.size() != 3) throw type_error(name, "a colour [blue, green, red]");
  // Starts with all four channels at zero; the loop fills three, and the fourth stays 0.
  cv::Scalar c;
  for (int i = 0; i < 3; ++i) {
    // Channels need only be finite; no 0 to 255 limit is applied, and fractions are kept.
    if (!is_number(v[i]) || !std::isfinite(as_double(v[i]))) throw type_error(name, "a colour [blue, green, red]");
    c[i] = as_double(v[i]);
  }
  return c;
}

namespace {

// How much a head tilt icon may be scaled over its picture's own size.
constexpr Range ICON_SCALE = Range::closed(0, 10);

ViewElementPtr make_text(const ElementArgs& a) {
  // The count is checked before any value, so a surplus argument is reported even when an earlier
  // one is also bad. The other makers do the same.
  a.at_most(7);
  // One statement per argument: checked in order, so the first bad one is named.
  std::string text = a.to_string(0, "text");
  cv::Point pos = a.to_point(1, "pos");
  cv::Scalar colour = a.to_colour(2, "colour");
  double font_scale = a.to_double(3, "font_scale", TEXT_SCALE);
  int font = a.get_one_of(4, "font", FONT, FONTS, FONTS_TEXT);
  int thickness = a.get_int(5, "line_thickness", 1, LINE_THICKNESS);
  int line = a.get_one_of(6, "line", LINE, LINE_TYPES, LINE_TYPES_TEXT);
  return std::make_shared<TextElement>(text, pos, colour, font_scale, font, thickness, line);
}

ViewElementPtr make_fps(const ElementArgs& a) {
  a.at_most(1);
  // A given null reaches to_point and does not select the default position; only an empty list
  // does.
  if (a.has(0)) return std::make_shared<FPSElement>(a.to_point(0, "pos"));
  return std::make_shared<FPSElement>();
}

ViewElementPtr make_arrow_overlay(const ElementArgs& a) {
  a.at_most(6);
  int arrow_size = a.to_int(0, "arrow_size", ELEMENT_SIDE);
  cv::Scalar arrow_color = a.to_colour(1, "arrow_color");
  cv::Scalar highlight_color = a.to_colour(2, "highlight_color");
  std::optional<cv::Point2d> centre;
  // The argument must be present but may be null, which builds an overlay without a centre.
  // Leaving it out throws, even though null is accepted.
  if (!a.required(3, "center_point").is_null()) centre = a.to_point2d(3, "center_point");
  int padding = a.get_int(4, "padding", 5, Range::closed(0, 2048));
  int trigger_duration = a.get_int(5, "trigger_duration", 15);
  return std::make_shared<ArrowOverlayElement>(arrow_size, arrow_color, highlight_color, centre, padding,
                                               trigger_duration);
}

ViewElementPtr make_nose_box(const ElementArgs& a) {
  a.at_most(5);
  cv::Scalar box = a.to_colour(0, "box_colour");
  cv::Scalar dot = a.to_colour(1, "nose_dot_colour");
  cv::Scalar triggered = a.to_colour(2, "nose_dot_triggered_colour");
  bool draw_line = a.get_bool(3, "draw_line", false);
  // An element object cannot be written in a mode file.
  if (a.has(4) && !a[4].is_null()) throw TypeError(a.class_name() + "() argument 'arrow_element' must be null");
  return std::make_shared<NoseBoxElement>(box, dot, triggered, draw_line);
}

ViewElementPtr make_bp_box(const ElementArgs& a) {
  a.at_most(3);
  cv::Scalar box = a.to_colour(0, "box_colour");
  cv::Scalar dot = a.to_colour(1, "bp_dot_colour");
  cv::Scalar triggered = a.to_colour(2, "bp_dot_triggered_colour");
  return std::make_shared<BodyPointBoxElement>(box, dot, triggered);
}

ViewElementPtr make_aoi(const ElementArgs& a) {
  a.at_most(5);
  // The defaults live in Options: each field serves as its own fallback and is overwritten only
  // when an argument was given. Changing a default there changes what a short list produces.
  AOIElement::Options o;
  o.x = a.get_int(0, "x", o.x, ELEMENT_POSITION);
  o.y = a.get_int(1, "y", o.y, ELEMENT_POSITION);
  o.width = a.get_int(2, "width", o.width, ELEMENT_SIDE);
  o.height = a.get_int(3, "height", o.height, ELEMENT_SIDE);
  if (a.has(4)) o.color = a.to_colour(4, "color");
  return std::make_shared<AOIElement>(o);
}

ViewElementPtr make_nose_circle(const ElementArgs& a) {
  a.at_most(4);
  cv::Scalar box = a.to_colour(0, "box_colour");
  cv::Scalar inner = a.to_colour(1, "inner_box_colour");
  cv::Scalar dot = a.to_colour(2, "nose_dot_colour");
  cv::Scalar triggered = a.to_colour(3, "nose_dot_triggered_colour");
  return std::make_shared<NoseCircleElement>(box, inner, dot, triggered);
}

ViewElementPtr make_arrow(const ElementArgs& a) {
  a.at_most(10);
  // The optional pair and colour have no getter with a fallback, so has() chooses between
  // conversion and default.
  cv::Point2d position = a.has(0) ? a.to_point2d(0, "position") : cv::Point2d(0, 0);
  double size = a.get_double(1, "size", 10, Range::closed(0, 2048));
  double angle = a.get_double(2, "angle", 0);
  cv::Scalar color = a.has(3) ? a.to_colour(3, "color") : cv::Scalar(255, 255, 255);
  int thickness = a.get_int(4, "thickness", 2, LINE_THICKNESS);
  double tip_length = a.get_double(5, "tip_length", 0.3);
  int line_type = a.get_one_of(6, "line_type", cv::LINE_AA, LINE_TYPES, LINE_TYPES_TEXT);
  int shift = a.get_int(7, "shift", 0, Range::closed(0, 16));
  int trigger_duration = a.get_int(8, "trigger_duration", 0);
  bool visible = a.get_bool(9, "visible", true);
  return std::make_shared<ArrowElement>(position, size, angle, color, thickness, tip_length, line_type, shift,
                                        trigger_duration, visible);
}

ViewElementPtr make_hit_trigger(const ElementArgs& a) {
  a.at_most(12);
  cv::Point pos = a.to_point(0, "pos");
  HitTriggerElement::Options o;
  if (a.has(1)) o.color = a.to_colour(1, "color");
  o.radius = a.get_int(2, "radius", 40, ELEMENT_RADIUS);
  // A skin's opacity is checked where it is applied, with its own message.
  o.opacity = a.get_double(3, "opacity", 1.0);
  // Null serves as a placeholder in a positional list: [[100, 100], [0, 0, 255], 40, 1.0, null,
  // null, "Go"] sets the text without naming either skin.
  o.skin = a.get_optional_string(4, "skin");
  o.triggered_skin = a.get_optional_string(5, "triggered_skin");
  o.text = a.get_optional_string(6, "text");
  o.dwell = a.get_double(7, "dwell", 1.0, Range::at_least(0));
  // Converted only when given, so an omitted argument leaves the Options default in place.
  if (a.has(8)) o.animation = animation_from_value(a.to_int(8, "animation"));
  o.toggle = a.get_bool(9, "toggle", false);
  // A bound operation cannot be written in a mode file.
  if (a.has(10) && !a[10].is_null()) throw TypeError(a.class_name() + "() argument 'method' must be null");
  // Taken as raw JSON, with no check of its shape at this point.
  if (a.has(11)) o.args = a[11];
  return std::make_shared<HitTriggerElement>(pos, std::move(o));
}

ViewElementPtr make_face_element(const ElementArgs& a) {
  a.at_most(2);
  cv::Scalar face = a.to_colour(0, "face_colour");
  int thickness = a.to_int(1, "thickness", Range::closed(0, 32767));
  return std::make_shared<FaceElement>(face, thickness);
}

ViewElementPtr make_face_element_2(const ElementArgs& a) {
  a.at_most(3);
  cv::Scalar face = a.to_colour(0, "face_colour");
  cv::Scalar eye = a.to_colour(1, "eye_colour");
  int thickness = a.to_int(2, "thickness", Range::closed(0, 32767));
  return std::make_shared<FaceElement2>(face, eye, thickness);
}

ViewElementPtr make_steering_wheel(const ElementArgs& a) {
  a.at_most(2);
  int x = a.get_int(0, "x", 600, ELEMENT_POSITION);
  int y = a.get_int(1, "y", 400, ELEMENT_POSITION);
  return std::make_shared<SteeringWheelElement>(x, y);
}

ViewElementPtr make_head_tilt(const ElementArgs& a) {
  a.at_most(6);
  HeadTiltElement::Options o;
  o.max_scale = a.get_double(0, "max_scale", o.max_scale, ICON_SCALE);
  o.min_scale = a.get_double(1, "min_scale", o.min_scale, ICON_SCALE);
  // Zero is refused for max_angle but accepted for the deadzone, whose range is closed at both
  // ends.
  o.max_angle = a.get_double(2, "max_angle", o.max_angle, Range::above_up_to(0, 180));
  o.deadzone = a.get_double(3, "deadzone", o.deadzone, Range::closed(0, 180));
  // Unlike the skins of a hit trigger, null is refused here. Because arguments are positional, a
  // list that sets right_skin must also supply left_skin.
  if (a.has(4)) o.left_skin = a.to_string(4, "left_skin");
  if (a.has(5)) o.right_skin = a.to_string(5, "right_skin");
  return std::make_shared<HeadTiltElement>(std::move(o));
}

ViewElementPtr make_joystick_box(const ElementArgs& a) {
  a.at_most(5);
  int x = a.get_int(0, "x", 0, ELEMENT_POSITION);
  int y = a.get_int(1, "y", 0, ELEMENT_POSITION);
  JoystickBox::Options o;
  o.width = a.get_int(2, "width", o.width, ELEMENT_SIDE);
  o.height = a.get_int(3, "height", o.height, ELEMENT_SIDE);
  if (a.has(4)) o.color = a.to_colour(4, "color");
  return std::make_shared<JoystickBox>(x, y, o);
}

ViewElementPtr make_joystick_circle(const ElementArgs& a) {
  a.at_most(5);
  std::string skin = a.to_string(0, "skin");
  int x = a.get_int(1, "x", 0, ELEMENT_POSITION);
  int y = a.get_int(2, "y", 0, ELEMENT_POSITION);
  JoystickCircle::Options o;
  o.width = a.get_int(3, "width", o.width, ELEMENT_SIDE);
  o.height = a.get_int(4, "height", o.height, ELEMENT_SIDE);
  return std::make_shared<JoystickCircle>(skin, x, y, o);
}

ViewElementPtr make_hand_pose_progress(const ElementArgs& a) {
  a.at_most(4);
  // Whole numbers only, so a fractional position is an error instead of being truncated as in
  // make_text.
  cv::Point pos = a.to_int_point(0, "pos");
  HandPoseProgressElement::Options o;
  o.size = a.get_int(1, "size", o.size, ELEMENT_SIDE);
  // Omitted and null differ: omitting the argument keeps the default text of Options, while null
  // replaces it with none.
  if (a.has(2)) o.active_text = a.get_optional_string(2, "active_text");
  o.index_only = a.get_bool(3, "index_only", o.index_only);
  return std::make_shared<HandPoseProgressElement>(pos, std::move(o));
}

ViewElementPtr make_pose_progress(const ElementArgs& a) {
  a.at_most(4);
  cv::Point pos = a.to_int_point(0, "pos");
  PoseProgressElement::Options o;
  o.width = a.get_int(1, "width", o.width, ELEMENT_SIDE);
  o.height = a.get_int(2, "height", o.height, ELEMENT_SIDE);
  o.max_pose_parts = a.get_int(3, "max_pose_parts", o.max_pose_parts, ELEMENT_SIDE);
  return std::make_shared<PoseProgressElement>(pos, o);
}

ViewElementPtr make_trigger_dial(const ElementArgs& a) {
  a.at_most(6);
  TriggerDialElement::Options o;
  // Index 0 is read last, so a bad option is reported before a missing "elements".
  o.dwell = a.get_double(1, "dwell", 1.0, Range::at_least(0));
  o.text = a.get_optional_string(2, "text");
  o.base_offset = a.get_double(3, "base_offset", 0);
  o.element_offset = a.get_double(4, "element_offset", 0.5);
  o.factor = a.get_double(5, "factor", 1);
  // The elements value is handed over as raw JSON; this maker requires only that it was given.
  return std::make_shared<TriggerDialElement>(a.required(0, "elements"), std::move(o));
}

ViewElementPtr make_traffic_light(const ElementArgs& a) {
  a.at_most(4);
  cv::Point pos = a.to_point(0, "pos");
  TrafficLightElement::Options o;
  // The null test lets an author skip the colour and still reach radius or skin; to_colour would
  // throw on null.
  if (a.has(1) && !a[1].is_null()) o.color = a.to_colour(1, "color");
  o.radius = a.get_int(2, "radius", 40, Range::closed(0, 1024));
  o.skin = a.get_optional_string(3, "skin");
  return std::make_shared<TrafficLightElement>(pos, std::move(o));
}

ViewElementPtr make_straight_line(const ElementArgs& a) {
  a.at_most(4);
  cv::Point start = a.to_point(0, "start");
  cv::Point end = a.to_point(1, "end");
  int thickness = a.get_int(2, "thickness", 3, LINE_THICKNESS);
  // Channels run blue, green, red, so the default line is red.
  cv::Scalar color = a.has(3) ? a.to_colour(3, "color") : cv::Scalar(0, 0, 255);
  return std::make_shared<StraightLineElement>(start, end, thickness, color);
}

}  // namespace

// Every element class a "view_element" object can name, by unit and class.
// Units that add element classes add their lines here.
const std::vector<ViewElementClass>& view_element_classes() {
  // Built once on first use and never changed afterwards, so pointers to its entries stay valid
  // until the program's static objects are destroyed.
  static const std::vector<ViewElementClass> table = {
      {"text", "TextElement", make_text},
      {"fps", "FPSElement", make_fps},
      {"aoi", "AOIElement", make_aoi},
      {"arrow_element", "ArrowElement", make_arrow},
      {"arrow_overlay_element", "ArrowOverlayElement", make_arrow_overlay},
      {"bp_box", "BodyPointBoxElement", make_bp_box},
      {"face_element", "FaceElement", make_face_element},
      {"face_element_2", "FaceElement2", make_face_element_2},
      {"nose_box", "NoseBoxElement", make_nose_box},
      {"nose_circle", "NoseCircleElement", make_nose_circle},
      {"hit_trigger", "HitTriggerElement", make_hit_trigger},
      {"steering_wheel", "SteeringWheelElement", make_steering_wheel},
      {"head_tilt", "HeadTiltElement", make_head_tilt},
      {"joystick_box", "JoystickBox", make_joystick_box},
      {"joystick_circle", "JoystickCircle", make_joystick_circle},
      {"hand_pose_progress", "HandPoseProgressElement", make_hand_pose_progress},
      {"pose_progress", "PoseProgressElement", make_pose_progress},
      {"trigger_dial", "TriggerDialElement", make_trigger_dial},
      {"traffic_light", "TrafficLightElement", make_traffic_light},
      {"straight_line", "StraightLineElement", make_straight_line},
  };
  return table;
}

const ViewElementClass* find_view_element_class(std::string_view unit, std::string_view cls) {
  for (const auto& entry : view_element_classes()) {
    // Both names must match exactly, including case; the first matching row wins. The comparison
    // is by text, not by pointer.
    if (unit == entry.unit && cls == entry.cls) return &entry;
  }
  return nullptr;
}

ViewElementPtr make_view_element(const std::string& unit, const std::string& cls, const Json& args) {
  std::string module = "lib.view.elements." + unit;
  bool unit_known = false;
  // The unit is looked for on its own so that the two failures can be told apart: unit "text" with
  // an unknown class reaches the second error, an unknown unit stops at the first.
  for (const auto& entry : view_element_classes()) unit_known = unit_known || unit == entry.unit;
  if (!unit_known) throw KeyError(unit, "No module named '" + module + "'");
  const ViewElementClass* found = find_view_element_class(unit, cls);
  if (found == nullptr) throw KeyError(cls, "module '" + module + "' has no attribute '" + cls + "'");
  // The ElementArgs is a temporary that lives until the maker returns, so an element must copy any
  // argument it wants to keep. Exceptions from the maker pass through to the caller unchanged.
  return found->make(ElementArgs(cls, args));
}

}  // namespace corvane
