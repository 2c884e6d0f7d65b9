#pragma once
// The modes the project ships (data/modes/*.json).

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/common/json.h"
#include "support/scoped_cwd.h"

namespace corvane::testing {

// Their names (file names without ".json"), sorted.
inline std::vector<std::string> shipped_mode_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(source_dir() / "data" / "modes")) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The shipped mode `name` as its file holds it.
inline Json shipped_mode(const std::string& name) {
  return read_json_file(source_dir() / "data" / "modes" / (name + ".json"));
}

}  // namespace corvane::testing
