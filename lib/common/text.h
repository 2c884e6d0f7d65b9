#pragma once
// Small text helpers shared by units that parse their own formats.

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// `text` split at every `separator`: n separators give n + 1 parts, so two in a
// row, or one at either end, give an empty part.
inline std::vector<std::string> split_at(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, found - start));
    start = found + 1;
  }
}

}  // namespace corvane
