#include "lib/view/elements/element_factory.h"

#include <cmath>
#include <limits>

#include "lib/common/errors.h"
#include "lib/view/elements/fps.h"
#include "lib/view/elements/text.h"

namespace corvane {

ElementArgs::ElementArgs(std::string cls, const Json& args) : cls_(std::move(cls)) {
  if (args.is_null()) return;
  if (!args.is_array()) throw TypeError(cls_ + "() arguments must be a list, not " + py_repr(args));
  for (const Json& a : args) args_.push_back(a);
}

TypeError ElementArgs::type_error(const char* name, const char* expected) const {
  return TypeError(cls_ + "() argument '" + name + "' must be " + expected);
}

void ElementArgs::at_most(size_t count) const {
  if (args_.size() > count) {
    throw TypeError(cls_ + "() takes at most " + std::to_string(count) + " positional arguments but " +
                    std::to_string(args_.size()) + " were given");
  }
}

const Json& ElementArgs::required(size_t index, const char* name) const {
  if (!has(index)) throw TypeError(cls_ + "() missing required positional argument: '" + name + "'");
  return args_[index];
}

int ElementArgs::to_int(size_t index, const char* name) const {
  const Json& v = required(index, name);
  if (!is_number(v)) throw type_error(name, "a number");
  double d = as_double(v);
  if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<int>::min() ||
      d > std::numeric_limits<int>::max()) {
    throw type_error(name, "an integer");
  }
  return static_cast<int>(d);
}

double ElementArgs::to_double(size_t index, const char* name) const {
  const Json& v = required(index, name);
  if (!is_number(v)) throw type_error(name, "a number");
  return as_double(v);
}

bool ElementArgs::to_bool(size_t index, const char* name) const { return truthy(required(index, name)); }

std::string ElementArgs::to_string(size_t index, const char* name) const {
  const Json& v = required(index, name);
  if (!v.is_string()) throw type_error(name, "a string");
  return v.get<std::string>();
}

cv::Point ElementArgs::to_point(size_t index, const char* name) const {
  const Json& v = required(index, name);
  if (!v.is_array() || v.size() != 2 || !is_number(v[0]) || !is_number(v[1])) {
    throw type_error(name, "a pair of numbers [x, y]");
  }
  return {truncate_pixel(as_double(v[0])), truncate_pixel(as_double(v[1]))};
}

cv::Scalar ElementArgs::to_colour(size_t index, const char* name) const {
  const Json& v = required(index, name);
  if (!v.is_array() || v.size() != 3) throw type_error(name, "a colour [blue, green, red]");
  cv::Scalar c;
  for (int i = 0; i < 3; ++i) {
    if (!is_number(v[i])) throw type_error(name, "a colour [blue, green, red]");
    c[i] = as_double(v[i]);
  }
  return c;
}

namespace {

ViewElementPtr make_text(const ElementArgs& a) {
  a.at_most(7);
  // One statement per argument: checked in order, so the first bad one is named.
  std::string text = a.to_string(0, "text");
  cv::Point pos = a.to_point(1, "pos");
  cv::Scalar colour = a.to_colour(2, "colour");
  double font_scale = a.to_double(3, "font_scale");
  int font = a.get_int(4, "font", FONT);
  int thickness = a.get_int(5, "line_thickness", 1);
  int line = a.get_int(6, "line", LINE);
  return std::make_shared<TextElement>(text, pos, colour, font_scale, font, thickness, line);
}

ViewElementPtr make_fps(const ElementArgs& a) {
  a.at_most(1);
  if (a.has(0)) return std::make_shared<FPSElement>(a.to_point(0, "pos"));
  return std::make_shared<FPSElement>();
}

}  // namespace

// Every element class a "view_element" object can name, by unit and class.
// Units that add element classes add their lines here.
const std::vector<ViewElementClass>& view_element_classes() {
  static const std::vector<ViewElementClass> table = {
      {"text", "TextElement", make_text},
      {"fps", "FPSElement", make_fps},
  };
  return table;
}

const ViewElementClass* find_view_element_class(std::string_view unit, std::string_view cls) {
  for (const auto& entry : view_element_classes()) {
    if (unit == entry.unit && cls == entry.cls) return &entry;
  }
  return nullptr;
}

ViewElementPtr make_view_element(const std::string& unit, const std::string& cls, const Json& args) {
  std::string module = "lib.view.elements." + unit;
  bool unit_known = false;
  for (const auto& entry : view_element_classes()) unit_known = unit_known || unit == entry.unit;
  if (!unit_known) throw KeyError(unit, "No module named '" + module + "'");
  const ViewElementClass* found = find_view_element_class(unit, cls);
  if (found == nullptr) throw KeyError(cls, "module '" + module + "' has no attribute '" + cls + "'");
  return found->make(ElementArgs(cls, args));
}

}  // namespace corvane
