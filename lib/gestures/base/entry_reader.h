#pragma once
// Reading a mode entry's own keys in a pose factory, once, when the mode loads.
// Each number is declared in one place with its key, its default and the range
// it must lie in:
//
//   constexpr NumberSetting BOX_SIZE{"box_size", 0.5, Range::above_up_to(0, 1)};
//   EntryReader entry(kwargs, "nose tracking");
//   double box_size = entry.number(BOX_SIZE);
//   bool arrows = entry.flag("show_arrows", true);
//
// An absent key gives the default. A value of the wrong type is a TypeError
// and a number out of range a ValueError; both name the pose and the key
// ('The nose tracking "box_size" must be ...'). Integers are converted only
// after their range check, so no value can overflow the conversion.

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "lib/common/json.h"
#include "lib/common/range.h"
#include "lib/drivers/base/driver.h"
#include "lib/modules/side.h"

namespace corvane {

class Keyboard;

struct NumberSetting {
  const char* key;
  double fallback;
  Range range;
};

struct IntegerSetting {
  const char* key;
  long long fallback;
  Range range;  // checked before the conversion, together with the range of long long
};

class EntryReader {
 public:
  // `owner` names the pose in messages ("nose tracking", "head tilt"). The
  // reader refers to `entry`, which must outlive it.
  EntryReader(const Json& entry, std::string owner);
  EntryReader(Json&&, std::string) = delete;

  // A number (an integer or a float, not a boolean) within the range.
  double number(const NumberSetting& setting) const;
  // A whole number within the range (5 and 5.0; not 5.5).
  long long integer(const IntegerSetting& setting) const;
  // The same for a key without a default: ValueError 'The <owner> needs
  // "<key>": a number <range>' when the entry lacks it.
  double required_number(const char* key, const Range& range = {}) const;
  long long required_integer(const char* key, const Range& range = {}) const;
  // Any value, by the truth rules (null, false, 0, "", [] and {} are false).
  bool flag(const char* key, bool fallback) const;
  // Whether the key is present with a true value by those rules: the test of
  // entries whose defaults replace any false value, not only an absent one.
  bool given(const char* key) const;
  // A text; absent, null and "" give none.
  std::optional<std::string> text(const char* key) const;
  // A side, "left" or "right" in any letter case; absent, null and "" give none.
  std::optional<Side> side(const char* key) const;
  // The same, where the entry must name one (the mode loader fills "hand" in
  // from the mode's default): none is refused too.
  Side required_side(const char* key) const;
  // A text that `keyboard` takes as a key (Keyboard::is_key_name); absent or
  // null gives `fallback`, which is checked the same way. ValueError naming the
  // pose, the key and the value for anything else.
  std::string key_name(const char* key, const std::string& fallback, const Keyboard& keyboard) const;
  // A picture path below the asset folder (asset_path's rule); absent, null or
  // "" gives `fallback`. ValueError naming the pose and the key for an
  // absolute path, a backslash or a ".." step.
  std::string asset(const char* key, const std::string& fallback) const;
  // A body point name ("right_wrist", "nose"); absent, null and "" give none.
  // ValueError naming the pose, the key and the value for a name the body has
  // not, so a misspelt point stops the mode instead of never being found.
  std::optional<std::string> body_point(const char* key) const;
  // An action object {"class", "method", "args"} bound to its driver (see
  // Pose::_get_method_and_args); absent or empty gives no operation.
  std::pair<BoundOperation, Json> action(const char* key) const;
  // The value under `key`, or null when absent.
  const Json* find(const char* key) const;
  // The pose as messages name it.
  const std::string& owner() const { return owner_; }

 private:
  [[noreturn]] void refuse_type(const char* key, const std::string& expected, const Json& got) const;
  // The number under `key` checked against `range`, or none when the key is absent.
  std::optional<double> checked_number(const char* key, const Range& range) const;

  const Json& entry_;
  std::string owner_;
};

// Refuses `name` unless it is a body point name: ValueError 'The <owner>
// "<key>" must name a body point (...), not <name>'.
void require_body_point(const std::string& owner, const std::string& key, const std::string& name);

// A process-wide number without a fallback, from the configuration (a mode's
// "config" merged in): ValueError naming the key and the configuration file
// when it is missing, not a number, not finite or outside `range`.
double required_setting_number(const char* key, const Range& range = {});

}  // namespace corvane
