#pragma once
// Code units found by name: pose and gesture plug-ins, on-screen controls and
// speech sub-mode plug-ins. A mode entry's "file" names a unit by its stem
// ("nose_tracking.py" names the unit "nose_tracking"); each kind has one
// explicit registration table (never self-registering statics, which a
// static library drops).
//
// A unit presents its top-level classes in the order in which it binds them,
// with the classes it takes over from other units at the place where it takes
// them over, so a loader can apply the same selection rule a dynamic loader
// would: "the first concrete pose class", "the most derived control class".
// Each class tells its linearised ancestor order (itself first) and whether it
// is concrete; a concrete class carries its factory.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/common/errors.h"
#include "lib/common/json.h"

namespace corvane {

// The ending of a mode entry's "file" that marks a code unit, as ".json" marks
// a recording. The one definition; the engine and the settings launcher use it.
inline constexpr std::string_view PLUGIN_SUFFIX = ".py";

inline bool has_plugin_suffix(std::string_view file) { return file.ends_with(PLUGIN_SUFFIX); }

// `file` less its plug-in suffix (unchanged when it has none).
inline std::string plugin_stem(std::string_view file) {
  if (has_plugin_suffix(file)) file.remove_suffix(PLUGIN_SUFFIX.size());
  return std::string(file);
}

// Where a mode entry stands, for messages: 'entry 2 of "poses"', followed by
// the entry's "file" in brackets when it names one as a text.
inline std::string entry_where(std::string_view list, std::size_t index, const Json& entry) {
  std::string where = "entry " + std::to_string(index + 1) + " of \"" + std::string(list) + "\"";
  if (entry.is_object()) {
    auto file = entry.find("file");
    if (file != entry.end() && file->is_string()) where += " (" + repr_text(*file) + ")";
  }
  return where;
}

// The "file" of a mode entry: TypeError for an entry that is not an object or
// a "file" that is not a text, KeyError when it has none.
inline std::string entry_file(const Json& entry) {
  if (!entry.is_object()) throw TypeError("an entry must be an object, not " + repr_text(entry));
  auto it = entry.find("file");
  if (it == entry.end()) throw KeyError("file", "the entry has no \"file\"");
  if (!it->is_string()) throw TypeError("the entry's \"file\" must be a text, not " + repr_text(*it));
  return it->get<std::string>();
}

template <class Product>
struct UnitClass {
  // Builds an object from keyword arguments (a JSON object).
  using Factory = std::function<Product(const Json& kwargs)>;

  std::string name;
  // Linearised ancestor order, the class itself first: {"MoveWindowButton",
  // "ButtonElement", "ViewElement", "Pose"}.
  std::vector<std::string> ancestors;
  // Null for an abstract class (an operation left unimplemented).
  Factory make;

  bool concrete() const { return static_cast<bool>(make); }
  // Whether the class derives from `base` or is `base`.
  bool is_a(std::string_view base) const { return depth(base).has_value(); }
  // Derivation steps from the class up to `base` (0 for the class itself).
  std::optional<std::size_t> depth(std::string_view base) const {
    for (std::size_t i = 0; i < ancestors.size(); ++i)
      if (ancestors[i] == base) return i;
    return std::nullopt;
  }
};

template <class Product>
struct Unit {
  std::string name;  // the stem: "nose_tracking"
  std::vector<UnitClass<Product>> classes;
};

template <class Product>
class UnitTable {
 public:
  UnitTable(std::string package, std::vector<Unit<Product>> units)
      : package_(std::move(package)), units_(std::move(units)) {}

  // The dotted package name, "data.poses.plugins".
  const std::string& package() const { return package_; }
  // The units in the order in which the package lists them.
  const std::vector<Unit<Product>>& units() const { return units_; }

  const Unit<Product>* find(std::string_view name) const {
    for (const auto& unit : units_)
      if (unit.name == name) return &unit;
    return nullptr;
  }

  // The unit `name`; KeyError "No module named '<package>.<name>'" when the
  // package has none.
  const Unit<Product>& get(const std::string& name) const {
    if (const Unit<Product>* unit = find(name)) return *unit;
    throw KeyError(name, "No module named '" + package_ + "." + name + "'");
  }

 private:
  std::string package_;
  std::vector<Unit<Product>> units_;
};

// The first class of `unit`, in binding order, that derives from `base`, is
// not `base` itself and is concrete; null when none is.
template <class Product>
const UnitClass<Product>* first_concrete_class(const Unit<Product>& unit, std::string_view base) {
  for (const auto& c : unit.classes)
    if (c.name != base && c.is_a(base) && c.concrete()) return &c;
  return nullptr;
}

// Among the concrete classes of `unit` deriving from `base` (not `base`
// itself), the one farthest from `base`; the first met among equals; null
// when there is none.
template <class Product>
const UnitClass<Product>* deepest_concrete_class(const Unit<Product>& unit, std::string_view base) {
  const UnitClass<Product>* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& c : unit.classes) {
    auto depth = c.depth(base);
    if (!depth || *depth == 0 || !c.concrete()) continue;
    if (best == nullptr || *depth > best_depth) {
      best = &c;
      best_depth = *depth;
    }
  }
  return best;
}

}  // namespace corvane
