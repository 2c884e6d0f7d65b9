/*
 * Converts raw entry values into points, name lists and colours, and throws when a value has the
 * wrong shape. Each reader dereferences the result of find directly, so the caller must have made
 * sure that the key is present.
 */
#include "data/poses/plugins/body_trigger_entry.h"

#include <cmath>

#include "lib/common/errors.h"

namespace corvane::plugins {

namespace {

// The numbers of a list of `count` numbers, each within [low, high]; none otherwise.
std::optional<std::vector<double>> numbers(const Json& value, size_t count, double low, double high) {
  if (!value.is_array() || value.size() != count) return std::nullopt;
  std::vector<double> out;
  for (const Json& v : value) {
    // One bad element rejects the whole list, so callers never get a partial result. The
    // finiteness check is needed because NaN would pass both range comparisons.
    if (!is_number(v) || !std::isfinite(as_double(v)) || as_double(v) < low || as_double(v) > high) return std::nullopt;
    out.push_back(as_double(v));
  }
  return out;
}

}  // namespace

cv::Point2d read_pixel_pair(const EntryReader& entry, const char* key) {
  const Json& value = *entry.find(key);
  auto n = numbers(value, 2, -1e6, 1e6);
  if (!n) throw TypeError("The " + entry.owner() + " \"" + key + "\" must be two numbers [x, y], not " + repr_text(value));
  return {(*n)[0], (*n)[1]};
}

std::vector<std::string> read_point_names(const EntryReader& entry, const char* key) {
  const Json& value = *entry.find(key);
  if (value.is_string()) {
    require_body_point(entry.owner(), key, value.get<std::string>());
    return {value.get<std::string>()};
  }
  std::vector<std::string> names;
  if (value.is_array() && !value.empty()) {
    for (const Json& v : value) {
      if (!v.is_string()) break;
      names.push_back(v.get<std::string>());
    }
    // The loop stops at the first element that is not text, which leaves names shorter than the
    // list: ["nose", 3] gives 1 against 2 and falls through to the TypeError.
    if (names.size() == value.size()) {
      for (const std::string& name : names) require_body_point(entry.owner(), key, name);
      return names;
    }
  }
  throw TypeError("The " + entry.owner() + " \"" + key + "\" must be a body point name or a list of them, not " +
                  repr_text(value));
}

// Both ends of 0 to 255 are allowed, and fractions such as 12.5 pass too.
cv::Scalar read_colour(const EntryReader& entry, const char* key) {
  const Json& value = *entry.find(key);
  auto n = numbers(value, 3, 0, 255);
  if (!n) throw TypeError("The " + entry.owner() + " \"" + key + "\" must be three numbers 0 to 255 [b, g, r], not " + repr_text(value));
  return {(*n)[0], (*n)[1], (*n)[2]};
}

}  // namespace corvane::plugins
