/*
 * Turns the keys of one JSON entry into checked C++ values, or throws an error that names the
 * owner and the key. Lookups in the entry go through find(), so an entry that is not an object
 * reads as one without keys. The number readers share checked_number(), while body_point() and
 * asset() build on text(). No reader changes the object, so they can be called in any order.
 */
#include "lib/gestures/base/entry_reader.h"

#include <cmath>

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/config.h"
#include "lib/drivers/base/keyboard.h"
#include "lib/gestures/base/pose.h"
#include "lib/modules/body/body_module.h"
#include "lib/view/elements/view_element.h"

namespace corvane {

namespace {

// "a number" with its range when it has one: "a number at least 1".
std::string described(const std::string& kind, const Range& range) {
  // One finite end is enough to print the range; with neither, the kind stands alone.
  if (!std::isfinite(range.low) && !std::isfinite(range.high)) return kind;
  return kind + " " + range.text();
}

// The doubles that convert to long long without overflow: [-2^63, 2^63).
constexpr Range LONG_LONG_RANGE{-9223372036854775808.0, 9223372036854775808.0, false, true};

}  // namespace

EntryReader::EntryReader(const Json& entry, std::string owner) : entry_(entry), owner_(std::move(owner)) {}

bool EntryReader::given(const char* key) const {
  const Json* value = find(key);
  return value != nullptr && truthy(*value);
}

// The pointer leads into the entry itself. A key holding null is found, so callers must tell null
// from absent themselves.
const Json* EntryReader::find(const char* key) const {
  if (!entry_.is_object()) return nullptr;
  auto it = entry_.find(key);
  return it == entry_.end() ? nullptr : &*it;
}

void EntryReader::refuse_type(const char* key, const std::string& expected, const Json& got) const {
  throw TypeError("The " + owner_ + " \"" + key + "\" must be " + expected + ", not " + repr_text(got));
}

std::optional<double> EntryReader::checked_number(const char* key, const Range& range) const {
  const Json* value = find(key);
  // Only absence gives none: a null under the key fails the type check below instead of taking the
  // default.
  if (value == nullptr) return std::nullopt;
  if (!is_number(*value)) refuse_type(key, "a number", *value);
  const double v = as_double(*value);
  if (!range.contains(v)) {
    throw ValueError("The " + owner_ + " \"" + key + "\" must be " + range.text() + ", not " + repr_text(*value));
  }
  return v;
}

double EntryReader::number(const NumberSetting& s) const {
  return checked_number(s.key, s.range).value_or(s.fallback);
}

long long EntryReader::integer(const IntegerSetting& s) const {
  const std::optional<double> v = checked_number(s.key, s.range);
  if (!v) return s.fallback;
  // The range check came first: with a range up to 3, 5.5 is a ValueError, while with one up to 10
  // it is refused here, as trunc gives 5.
  if (std::trunc(*v) != *v) refuse_type(s.key, "a whole number", *find(s.key));
  const Json& value = *find(s.key);
  // Casting a double that does not fit is undefined behaviour, so this must precede the return. An
  // infinity equals its own trunc and would be stopped only here.
  if (!LONG_LONG_RANGE.contains(*v)) {
    throw ValueError("The " + owner_ + " \"" + s.key + "\" is out of the integer range: " + repr_text(value));
  }
  // An integer keeps every digit; a float is converted only now that it is known to fit.
  return value.is_number_float() ? static_cast<long long>(*v) : as_int(value);
}

double EntryReader::required_number(const char* key, const Range& range) const {
  if (find(key) == nullptr) {
    throw ValueError("The " + owner_ + " needs \"" + key + "\": " + described("a number", range));
  }
  return *checked_number(key, range);
}

long long EntryReader::required_integer(const char* key, const Range& range) const {
  if (find(key) == nullptr) {
    throw ValueError("The " + owner_ + " needs \"" + key + "\": " + described("a whole number", range));
  }
  // The 0 is never returned, because the key is known to be present.
  return integer(IntegerSetting{key, 0, range});
}

bool EntryReader::flag(const char* key, bool fallback) const {
  const Json* value = find(key);
  // A present null is false even when `fallback` is true; only an absent key takes the fallback.
  return value == nullptr ? fallback : truthy(*value);
}

std::optional<std::string> EntryReader::text(const char* key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  // 0 and false are refused here, whereas side() takes them as not given.
  if (!value->is_string()) refuse_type(key, "a text", *value);
  if (value->get<std::string>().empty()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> EntryReader::body_point(const char* key) const {
  std::optional<std::string> name = text(key);
  if (name) require_body_point(owner_, key, *name);
  return name;
}

void require_body_point(const std::string& owner, const std::string& key, const std::string& name) {
  // The comparison is exact, without the case folding that side() does.
  for (const auto& [index, known] : BODY_LABEL_MAP)
    if (known == name) return;
  throw ValueError("The " + owner + " \"" + key + "\" must name a body point (\"right_wrist\", \"left_elbow\", " +
                   "\"nose\" ...), not " + repr_text(Json(name)));
}

std::optional<Side> EntryReader::side(const char* key) const {
  const Json* value = find(key);
  if (value == nullptr || !truthy(*value)) return std::nullopt;
  if (value->is_string()) {
    const std::string name = ascii_upper(value->get<std::string>());
    // Testing the name first sends a wrong one to the message below, which quotes the value as
    // written, not upper-cased.
    if (name == "LEFT" || name == "RIGHT") return side_from_name(name);
  }
  throw ValueError("The " + owner_ + " \"" + key + "\" must be \"left\" or \"right\", not " + repr_text(*value));
}

Side EntryReader::required_side(const char* key) const {
  if (std::optional<Side> s = side(key)) return *s;
  const Json* value = find(key);
  // side() has already thrown for a wrong name, so only an absent or false value gets here.
  throw ValueError("The " + owner_ + " \"" + key + "\" must be \"left\" or \"right\", not " +
                   (value == nullptr ? std::string("missing") : repr_text(*value)));
}

std::string EntryReader::key_name(const char* key, const std::string& fallback, const Keyboard& keyboard) const {
  const Json* value = find(key);
  if (value != nullptr && !value->is_null() && !value->is_string()) refuse_type(key, "a text", *value);
  // Unlike in asset(), "" does not give the fallback; it goes to the keyboard's test as it is.
  const std::string name = value == nullptr || value->is_null() ? fallback : value->get<std::string>();
  if (!keyboard.is_key_name(name)) {
    throw ValueError("The " + owner_ + " \"" + key + "\" must name a key (one character, or a key name such as " +
                     "\"left\" or \"space\"), not " + repr_text(Json(name)));
  }
  return name;
}

std::string EntryReader::asset(const char* key, const std::string& fallback) const {
  const std::string path = text(key).value_or(fallback);
  try {
    // Called only for its check: the path is returned as given, and a bad fallback is refused too.
    asset_path(path);
  } catch (const ValueError& e) {
    throw ValueError("The " + owner_ + " \"" + key + "\" must be a picture below " + ASSET_DIRECTORY + ": " + e.what());
  }
  return path;
}

std::pair<BoundOperation, Json> EntryReader::action(const char* key) const {
  const Json* value = find(key);
  if (value == nullptr || !truthy(*value)) return {BoundOperation{}, nullptr};
  // Rewrapped because the callee looks under "action", so its errors say "action" whatever `key`
  // is.
  return Pose::_get_method_and_args(Json{{"action", *value}});
}

double required_setting_number(const char* key, const Range& range) {
  return number_setting(config(), key, std::nullopt, range);
}

}  // namespace corvane
