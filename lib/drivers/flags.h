#pragma once
// The flag store: process-wide named values through which one part of a mode
// switches the behaviour of another (a pose action toggles "nose_tracking", a
// pose plug-in reads it on a later frame). Names are free text chosen by the
// plug-ins and mode files that use them; case matters.
//
// Read by the frame loop and written by action-pool workers: every operation
// is indivisible, toggle included (two toggles at once always flip twice).

#include <map>
#include <mutex>
#include <string>

#include "lib/common/json.h"
#include "lib/drivers/base/driver.h"

namespace corvane {

class Flags : public Driver {
 public:
  std::string class_name() const override { return "Flags"; }
  const OperationTable& operations() const override { return flags_operations(); }
  // "get", "set" and "toggle" on top of the base table; none is once per activation.
  static const OperationTable& flags_operations();

  // The stored value, or `default_value` (not stored) when the flag has none.
  Json get(const std::string& flag, const Json& default_value = false) const;
  // The truth of get().
  bool is_set(const std::string& flag, bool default_value = false) const;
  // Stores `value` unchanged under `flag`.
  void set(const std::string& flag, const Json& value = true);
  // Stores the negation of the stored value's truth; a flag with no entry
  // becomes the truth of `default_value`.
  void toggle(const std::string& flag, const Json& default_value = true);

  // Whether the flag has an entry.
  bool contains(const std::string& flag) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Json> values_;
};

}  // namespace corvane
