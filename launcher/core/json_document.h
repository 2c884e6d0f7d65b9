#pragma once
// The launcher's JSON documents: files read whole and strictly, written in the
// launcher's layout (indent 4, keys sorted, no line end after the last
// bracket), and action arguments converted to and from JSON values.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/core/action_table.h"

namespace brelia {

// nlohmann's default object keeps its keys sorted, which is the written order.
using Json = nlohmann::json;

// Reads the file at `path` into `doc`. A file that does not open writes
// "Failed to open file: <path>" to standard error; one that does not parse as
// exactly one JSON value (trailing text, comments, NaN and Infinity included)
// or holds a number too large for a double writes "Error reading file: <why>".
// Both give false, leave `doc` as it was and put the reason in `reason`.
bool ReadJsonFile(const std::filesystem::path& path, Json& doc, std::string* reason = nullptr);

// Parses `text` as ReadJsonFile parses a file's bytes; false with `reason` set
// when it does not parse (nothing is written to standard error).
bool ParseJsonText(const std::string& text, Json& doc, std::string& reason);

// The text the launcher writes for `doc`. Numbers are written as they are:
// a float in the shortest form that reads back as the same double.
std::string EncodeJson(const Json& doc);

// By JSON type: string, integer (it must fit 32 bits), float, boolean.
// Null, arrays and objects throw std::runtime_error "Unsupported JSON type for ActionArg".
ActionArg ActionArgFromJson(const Json& value);
Json ActionArgToJson(const ActionArg& arg);
// Every element of a JSON array, in order.
std::vector<ActionArg> ActionArgsFromJson(const Json& array);

}  // namespace brelia
