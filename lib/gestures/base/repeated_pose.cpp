/*
 * Turns the two counts of a repeated pose's mode entry into integers and refuses what cannot be
 * used. require_counts names the pose for the messages and hands each key to read_count, which
 * returns nullopt only for an absent key and throws for a present value that is no count.
 */
#include "lib/gestures/base/repeated_pose.h"

#include <cmath>

#include "lib/common/text.h"

namespace corvane::repeated_detail {

std::optional<long long> read_count(const Json& entry, const char* key, const std::string& owner) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  const Json& v = *it;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number()) {
    double d = v.get<double>();
    // The bound keeps the cast inside long long, which ends near 9.22e18: 2.9 gives 2, while 1e19
    // falls through to the throw.
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<long long>(std::trunc(d));
  } else if (v.is_string()) {
    if (auto parsed = parse_int_text(v.get<std::string>())) return parsed;
  }
  throw ValueError(owner + "\"" + key + "\" must be a whole number, not " + repr_text(v));
}

std::pair<long long, long long> require_counts(const Json& entry) {
  const std::string pose = "Pose '" + Pose::entry_name(entry).value_or("repeated pose") + "'";
  auto count = [&](const char* key) {
    std::optional<long long> v = read_count(entry, key, pose + ": ");
    if (!v) throw ValueError(pose + " needs \"" + key + "\" (a whole number) in its entry");
    return *v;
  };
  long long repetitions = count("num_repetitions");
  long long frames = count("num_frames");
  if (frames < 0) throw ValueError(pose + ": \"num_frames\" must be 0 or more, not " + std::to_string(frames));
  return {repetitions, frames};
}

}  // namespace corvane::repeated_detail
