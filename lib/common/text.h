#pragma once
// Small text helpers shared by units that parse their own formats.

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// `text` with ASCII letters lower-cased; other bytes (UTF-8 included) kept.
inline std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// `text` with ASCII letters upper-cased; other bytes (UTF-8 included) kept.
inline std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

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

// The whole content of the file at `path`, or its first `max_bytes` and a
// little more when it is longer (so that an endless file, such as a pipe, ends
// too). FileNotFoundError when there is none, OSError when it is a folder or
// cannot be opened or read; every message names the file.
std::string read_file_text(const std::filesystem::path& path,
                           std::uintmax_t max_bytes = std::numeric_limits<std::uintmax_t>::max());

// A whole number written in base 10, blanks and a sign allowed around it (as
// mode entries, recording files and model tables written by hand give counts,
// ids and labels); none for anything else, or for a number beyond 64 bits.
inline std::optional<long long> parse_int_text(std::string_view text) {
  size_t i = 0, end = text.size();
  while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == end) return std::nullopt;
  long long value = 0;
  for (; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    if (value > (std::numeric_limits<long long>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace corvane
