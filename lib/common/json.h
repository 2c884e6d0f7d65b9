#pragma once
// JSON values as the engine uses them: mode entries, action arguments and the
// configuration tree. Objects keep their key order.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace corvane {

using Json = nlohmann::ordered_json;

// The truth rules of mode files and settings: null, false, 0, 0.0, "", [] and
// {} are false; everything else (NaN included) is true.
bool truthy(const Json& value);

// Parses JSON text in time linear in its length. Besides standard JSON it
// accepts the words NaN, Infinity and -Infinity as numbers, which the
// configuration writer produces for non-finite numbers, and a UTF-8 byte
// order mark before the value, which some editors write at the start of a
// file saved as UTF-8 (the settings launcher's reader skips it too).
// Integers that fit 64 bits stay integers; longer ones keep their digits
// (big_integer). An object keeps its keys in the order read; a repeated key
// keeps its first place and takes its last value. A lone surrogate escape
// ("\ud800") is kept as that code point's three bytes and written back as
// the same escape. Throws JsonParseError (with line and column, counted
// after a byte order mark) on malformed text or invalid UTF-8.
Json parse_json(std::string_view text);

// The largest file the engine reads as a configuration, mode, recording or
// speech sub-mode file, in bytes (1 MiB): hundreds of times what a real one
// holds, and read and parsed in milliseconds, so that no file can hold up
// the frame loop (a reload runs on it) for long.
inline constexpr std::uintmax_t JSON_FILE_LIMIT = std::uintmax_t{1} << 20;

// ValueError naming the file when `size` bytes are more than JSON_FILE_LIMIT.
void check_json_file_size(std::uintmax_t size, const std::string& shown_path);

// Reads and parses a whole file. Throws FileNotFoundError when it does not
// exist, OSError when it cannot be read, ValueError when it is larger than
// JSON_FILE_LIMIT, JsonParseError when it does not parse; every message names
// the file.
Json read_json_file(const std::filesystem::path& path);

namespace detail {

// Finds the members of one JSON object by key in constant time. An ordered
// object's own lookup is a linear search, so a walk that looks up every key
// of one object in another (reading, merging, comparing) would take
// quadratic time on the large objects a file can hold. Small objects are
// searched as they are. The index stays right while the object is changed
// only through set() (and its values in place).
template <class J>
class BasicObjectIndex {
  static constexpr bool WRITABLE = !std::is_const_v<J>;
  using Members = std::conditional_t<WRITABLE, Json::object_t, const Json::object_t>;
  using Value = std::conditional_t<WRITABLE, Json, const Json>;

 public:
  // `object` must be a JSON object.
  explicit BasicObjectIndex(J& object) : members_(object.template get_ref<Members&>()) {
    if (members_.size() > LINEAR_SEARCH) build();
  }

  // The value under `key`, or null when the object has none.
  Value* find(const std::string& key) const {
    if (positions_.empty()) {
      for (auto& member : members_)
        if (member.first == key) return &member.second;
      return nullptr;
    }
    auto it = positions_.find(key);
    return it == positions_.end() ? nullptr : &members_.begin()[it->second].second;
  }

  // Stores `value` under `key`: in its place when the key is there, else at the end.
  Json& set(std::string key, Json value) {
    static_assert(WRITABLE, "a read-only index cannot store");
    if (Json* found = find(key)) {
      *found = std::move(value);
      return *found;
    }
    // Appended without the ordered map's own search, which the index makes needless.
    static_cast<Json::object_t::Container&>(members_).emplace_back(std::move(key), std::move(value));
    if (!positions_.empty()) {
      positions_.emplace(members_.back().first, members_.size() - 1);
    } else if (members_.size() > LINEAR_SEARCH) {
      build();
    }
    return members_.back().second;
  }

 private:
  static constexpr size_t LINEAR_SEARCH = 16;

  void build() {
    positions_.reserve(members_.size());
    for (size_t i = 0; i < members_.size(); ++i) positions_.try_emplace(members_.begin()[i].first, i);
  }

  Members& members_;
  std::unordered_map<std::string, size_t> positions_;  // empty while the object is small
};

}  // namespace detail

using ObjectIndex = detail::BasicObjectIndex<Json>;
using ConstObjectIndex = detail::BasicObjectIndex<const Json>;

// The configuration file layout: objects and lists holding objects or lists
// spread one entry a line; lists of simple values on one line; ASCII escapes;
// floats as float_text writes them; no trailing newline. `indent` of nullopt writes no line
// breaks at all.
std::string encode_config_json(const Json& value, std::optional<int> indent = 2);

// An integer that no 64-bit type holds, kept digit for digit: a binary value
// of subtype BIG_INTEGER_SUBTYPE holding its decimal text. The writer writes
// the digits, is_number counts it, as_double reads it (an infinity beyond the
// doubles), as_int refuses it with ValueError.
inline constexpr std::uint64_t BIG_INTEGER_SUBTYPE = 0x42;
Json big_integer(std::string_view digits);
bool is_big_integer(const Json& value);
std::string big_integer_digits(const Json& value);

// True for null, booleans, numbers and strings.
bool is_simple_json(const Json& value);

// Shortest text that reads back as the same double: positional with at least
// one fractional digit from 1e-4 up to 1e16, else exponent form with a signed
// two-digit exponent (2.0, 0.0001, 1e-05, 1e+16, nan -> "NaN", inf -> "Infinity").
std::string float_text(double value);

// A JSON string literal with every character outside printable ASCII escaped.
std::string json_ascii_string(std::string_view utf8);

// Value equality as the configuration compares values: key order does not
// matter, 1 and 1.0 are equal, true equals 1 and false equals 0 (booleans
// compare as the numbers they stand for), and NaN equals NaN so that a value
// read twice from a file never reports a change.
bool deep_equal(const Json& a, const Json& b);

// The text form of a value that the engine's messages use (and that users
// know from its console lines): 'text', [1, 2.0], {'a': True}, None.
std::string repr_text(const Json& value);

// Number helpers that accept integers and fractional numbers alike.
bool is_number(const Json& value);           // integer (big ones too) or float, not bool
double as_double(const Json& value);         // throws TypeError for non-numbers
long long as_int(const Json& value);         // integers only (floats with no fraction too); TypeError otherwise

}  // namespace corvane
