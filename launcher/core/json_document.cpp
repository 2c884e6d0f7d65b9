/*
 * Turns text into JSON documents and back, and single JSON values into action arguments and back.
 * File reading goes through the text parser, so both apply the same checks and replace the
 * caller's document only on success. Parsing reports failure by its result, while the argument
 * conversions throw.
 */
#include "launcher/core/json_document.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace brelia {

namespace {

// Walks nested arrays and objects and stops at the first float that is not finite; integers,
// strings and empty containers pass.
bool all_numbers_finite(const Json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& item : value)
      if (!all_numbers_finite(item)) return false;
  }
  return true;
}

}  // namespace

bool ParseJsonText(const std::string& text, Json& doc, std::string& reason) {
  Json parsed;
  try {
    parsed = Json::parse(text);  // the whole text: trailing content is an error, as the engine reads it
  } catch (const Json::exception& e) {
    reason = e.what();
    return false;
  }
  // A number beyond the double range would be written back as null.
  if (!all_numbers_finite(parsed)) {
    reason = "a number is too large to be kept exactly";
    return false;
  }
  // Reached only after both checks, so a failed parse leaves the caller's document untouched.
  doc = std::move(parsed);
  return true;
}

bool ReadJsonFile(const std::filesystem::path& path, Json& doc, std::string* reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "Failed to open file: " << path.string() << std::endl;
    if (reason != nullptr) *reason = "the file cannot be opened";
    return false;
  }
  // An empty file opens but gives an empty text, which the parser rejects.
  std::ostringstream text;
  text << in.rdbuf();
  std::string why;
  if (in.bad() || !ParseJsonText(text.str(), doc, why)) {
    if (in.bad()) why = "the file cannot be read";
    std::cerr << "Error reading file: " << why << std::endl;
    if (reason != nullptr) *reason = why;
    return false;
  }
  return true;
}

// Throws on a string that is not valid UTF-8; SaveSettings catches this before it writes either
// file.
std::string EncodeJson(const Json& doc) { return doc.dump(4); }

ActionArg ActionArgFromJson(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) {
    // Unsigned values are compared as unsigned, because a huge one read as int64 would turn
    // negative and pass the upper test. 2147483647 is accepted and 2147483648 throws.
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max()
                                   : (value.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max() ||
                                      value.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min())) {
      throw std::runtime_error("Integer out of range for ActionArg");
    }
    return static_cast<std::int32_t>(value.get<std::int64_t>());
  }
  if (value.is_number_float()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>();
  throw std::runtime_error("Unsupported JSON type for ActionArg");
}

Json ActionArgToJson(const ActionArg& arg) {
  if (arg.valueless_by_exception()) throw std::runtime_error("Unsupported ActionArg type for serialization");
  // Parentheses matter here: braces could wrap the value in a one-element array.
  return std::visit([](const auto& v) { return Json(v); }, arg);
}

// One unsupported element throws away the whole list; FindActionIndex then treats the action as
// matching no row.
std::vector<ActionArg> ActionArgsFromJson(const Json& array) {
  std::vector<ActionArg> args;
  for (const auto& item : array) args.push_back(ActionArgFromJson(item));
  return args;
}

}  // namespace brelia
