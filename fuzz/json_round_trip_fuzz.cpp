// The JSON reader and the configuration writer: any text either parses or is
// refused with JsonParseError; what parses is written in the file layout and
// read back to the same value, and writing that again gives the same text.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <string_view>

#include "lib/common/errors.h"
#include "lib/common/json.h"

using corvane::Json;

namespace {

// The same value of the same kind: key order kept, floats to the bit (every
// NaN equal), so a round trip that turns 1.0 into 1 or loses a key is caught.
bool same(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) {
    const double x = a.get<double>(), y = b.get<double>();
    return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same(i.value(), j.value())) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json value;
  try {
    value = corvane::parse_json(text);
  } catch (const corvane::JsonParseError&) {
    return 0;
  }
  for (std::optional<int> indent : {std::optional<int>(2), std::optional<int>()}) {
    const std::string written = corvane::encode_config_json(value, indent);
    const Json again = corvane::parse_json(written);  // must parse: no catch
    if (!same(value, again) || !corvane::deep_equal(value, again)) std::abort();
    if (corvane::encode_config_json(again, indent) != written) std::abort();
  }
  (void)corvane::repr_text(value);
  (void)corvane::truthy(value);
  return 0;
}
