#pragma once
// Builds view elements named by a mode entry's "view_element" object
// ({"file": "<unit>.py", "class": "...", "args": [...]}). Element units are
// found by name in one explicit table (element_factory.cpp); a unit that adds
// an element class adds its line there.

#include <opencv2/core.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/common/errors.h"
#include "lib/common/json.h"
#include "lib/common/range.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

// The positional constructor arguments of one element class, with the checks
// and conversions a constructor needs. Messages name the class the way a
// mode author sees it in the mode file.
class ElementArgs {
 public:
  // `args` is the "args" list (null counts as empty); anything else throws TypeError.
  ElementArgs(std::string cls, const Json& args);

  size_t size() const { return args_.size(); }
  bool has(size_t index) const { return index < args_.size(); }
  const Json& operator[](size_t index) const { return args_.at(index); }

  // TypeError "<cls>() takes at most N positional arguments but M were given".
  void at_most(size_t count) const;
  // The argument at `index`; TypeError "<cls>() missing required positional
  // argument: '<name>'" when it was not given.
  const Json& required(size_t index, const char* name) const;

  // Conversions of an argument; TypeError naming the class and the argument
  // when the value has the wrong shape. A number must also lie in `range` (any
  // finite number by default): ValueError "<cls>() argument '<name>' must be
  // <range>, not <value>" otherwise, checked before any conversion.
  int to_int(size_t index, const char* name, const Range& range = {}) const;
  double to_double(size_t index, const char* name, const Range& range = {}) const;
  bool to_bool(size_t index, const char* name) const;  // truthy() rules
  std::string to_string(size_t index, const char* name) const;
  cv::Point to_point(size_t index, const char* name) const;     // [x, y]
  cv::Point to_int_point(size_t index, const char* name) const; // [x, y], whole numbers only
  cv::Point2d to_point2d(size_t index, const char* name) const; // [x, y], fractions kept
  cv::Scalar to_colour(size_t index, const char* name) const;   // [b, g, r]

  // With a default when the argument was not given.
  int get_int(size_t index, const char* name, int fallback, const Range& range = {}) const {
    return has(index) ? to_int(index, name, range) : fallback;
  }
  double get_double(size_t index, const char* name, double fallback, const Range& range = {}) const {
    return has(index) ? to_double(index, name, range) : fallback;
  }
  bool get_bool(size_t index, const char* name, bool fallback) const { return has(index) ? to_bool(index, name) : fallback; }
  // A whole number that must be one of `allowed` (an OpenCV enum); ValueError
  // "<cls>() argument '<name>' must be <allowed_text>, not <value>" otherwise.
  int get_one_of(size_t index, const char* name, int fallback, std::span<const int> allowed,
                 const char* allowed_text) const;
  // A text, or none for null or a missing argument.
  std::optional<std::string> get_optional_string(size_t index, const char* name) const;

  const std::string& class_name() const { return cls_; }

 private:
  TypeError type_error(const char* name, const char* expected) const;
  // ValueError unless both items of the [x, y] `pair` lie in ELEMENT_POSITION.
  void check_position(const char* name, const Json& pair) const;

  std::string cls_;
  std::vector<Json> args_;
};

// One element class that a "view_element" object may name.
struct ViewElementClass {
  const char* unit;  // unit name under lib/view/elements ("text")
  const char* cls;   // class name ("TextElement")
  ViewElementPtr (*make)(const ElementArgs& args);
};

// Every element class, in table order.
const std::vector<ViewElementClass>& view_element_classes();

// The class `cls` of the unit `unit`; nullptr when there is none.
const ViewElementClass* find_view_element_class(std::string_view unit, std::string_view cls);

// Builds the element a "view_element" object names. `unit` is the unit name
// (the object's "file" less its three-character plug-in suffix, which the
// caller drops). KeyError "No module named 'lib.view.elements.<unit>'" for an
// unknown unit, KeyError "module 'lib.view.elements.<unit>' has no attribute
// '<cls>'" for an unknown class; the class's own errors for bad arguments.
ViewElementPtr make_view_element(const std::string& unit, const std::string& cls, const Json& args);

}  // namespace corvane
