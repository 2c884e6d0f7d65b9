/*
 * Reads JSON text into a tree of values, writes such a tree back as ASCII text, and converts,
 * compares and prints its values. A recursive parser moves one cursor over the text, and the
 * encoder walks the tree in the same recursive way. Integers too large for 64 bits travel through
 * all of this as binary values that hold their decimal digits, so the functions here test for them
 * before they treat a value by its plain type.
 */
#include "lib/common/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/common/utf8.h"

namespace corvane {

// Empty text, empty containers, zero, false and null are false; everything else is true. A big
// integer is binary with at least one digit, so it counts as true.
bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;  // NaN compares unequal to 0, so it is true
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    case Json::value_t::binary:
      return !v.get_binary().empty();
  }
  return false;
}

// ---------------------------------------------------------------- big integers

Json big_integer(std::string_view digits) {
  // The digits are stored as text, a leading minus included, so no precision is lost between
  // reading and writing. The subtype marks the binary value as a number.
  return Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), BIG_INTEGER_SUBTYPE);
}

bool is_big_integer(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == BIG_INTEGER_SUBTYPE;
}

// The value must be binary; the callers here test is_big_integer first.
std::string big_integer_digits(const Json& value) {
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------- parsing

namespace {

// Recursive descent over a view of the text, which must outlive the parser. Each parse function
// starts with the cursor on the first character of its item and leaves it just after the last one.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Json parse_document() {
    skip_ws();
    Json value = parse_value(0);
    skip_ws();
    // One document holds one value: "1 2" fails at the 2.
    if (pos_ != s_.size()) fail("Extra data");
    return value;
  }

 private:
  // Bounds the recursion, and so the stack that nested input can use. The outermost value has
  // depth 0, so a value at depth 1000 is still read and one at 1001 is refused.
  static constexpr int kMaxDepth = 1000;

  [[noreturn]] void fail(const std::string& what) const {
    int line = 1, col = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    throw JsonParseError(what + ": line " + std::to_string(line) + " column " + std::to_string(col) +
                             " (char " + std::to_string(pos_) + ")",
                         line, col);
  }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Moves the cursor only on a full match, so a caller may try something else at the same place.
  // It does not look at what follows: in "truex" the word is taken and the x fails in the caller.
  bool consume_word(std::string_view w) {
    if (s_.substr(pos_, w.size()) == w) {
      pos_ += w.size();
      return true;
    }
    return false;
  }

  // The first character decides the kind of value. A word that does not match leaves the switch
  // and reaches the failure at the end. Callers skip white space first.
  Json parse_value(int depth) {
    if (depth > kMaxDepth) fail("Nesting too deep");
    if (pos_ >= s_.size()) fail("Expecting value");
    char c = s_[pos_];
    switch (c) {
      case '{':
        return parse_object(depth);
      case '[':
        return parse_array(depth);
      case '"':
        return Json(parse_string());
      case 't':
        if (consume_word("true")) return Json(true);
        break;
      case 'f':
        if (consume_word("false")) return Json(false);
        break;
      case 'n':
        if (consume_word("null")) return Json(nullptr);
        break;
      case 'N':
        if (consume_word("NaN")) return Json(std::numeric_limits<double>::quiet_NaN());
        break;
      case 'I':
        if (consume_word("Infinity")) return Json(std::numeric_limits<double>::infinity());
        break;
      case '-':
        // The failed word test leaves the cursor on the minus sign, where parse_number expects it.
        if (consume_word("-Infinity")) return Json(-std::numeric_limits<double>::infinity());
        return parse_number();
      default:
        if (c >= '0' && c <= '9') return parse_number();
    }
    fail("Expecting value");
  }

  Json parse_object(int depth) {
    ++pos_;  // '{'
    Json obj = Json::object();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return obj;
    }
    ObjectIndex members(obj);
    while (true) {
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != '"') fail("Expecting property name enclosed in double quotes");
      std::string key = parse_string();
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter");
      ++pos_;
      skip_ws();
      // A repeated key keeps its first position and takes the last value.
      members.set(std::move(key), parse_value(depth + 1));
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        // After a comma the loop insists on another name, so a trailing comma as in {"a": 1,} is
        // an error.
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return obj;
      }
      fail("Expecting ',' delimiter");
    }
  }

  Json parse_array(int depth) {
    ++pos_;  // '['
    Json arr = Json::array();
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return arr;
    }
    while (true) {
      skip_ws();
      arr.push_back(parse_value(depth + 1));
      skip_ws();
      // As in objects, a comma must be followed by a value: [1,] fails at the bracket.
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return arr;
      }
      fail("Expecting ',' delimiter");
    }
  }

  std::uint32_t parse_hex4() {
    if (pos_ + 4 > s_.size()) fail("Invalid \\uXXXX escape");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = s_[pos_ + i];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= h - '0';
      else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
      else fail("Invalid \\uXXXX escape");
    }
    pos_ += 4;
    return v;
  }

  // Copies one raw UTF-8 sequence, checking that it is well formed.
  void copy_utf8(std::string& out) {
    // The decoder gives the code point and its length in bytes. Only the length is needed, as the
    // bytes are copied unchanged.
    auto decoded = decode_utf8_at(s_, pos_);
    if (!decoded) fail("Invalid UTF-8 byte");
    out.append(s_.substr(pos_, decoded->second));
    pos_ += decoded->second;
  }

  std::string parse_string() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= s_.size()) fail("Unterminated string starting at");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Raw control characters, line breaks among them, must be written as escapes inside a
      // string.
      if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character at");
      if (c != '\\') {
        copy_utf8(out);
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) fail("Unterminated string starting at");
      char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = parse_hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            std::uint32_t lo = parse_hex4();
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;
            }
          }
          // A lone surrogate has no UTF-8 form. It is kept as its own three
          // bytes, so that writing the text gives the same escape back and
          // "\ud800" never becomes the same key as "\ufffd".
          append_utf8(out, cp);
          break;
        }
        default:
          // Steps back so that the error points at the character after the backslash.
          --pos_;
          fail("Invalid \\escape");
      }
    }
  }

  // First finds how far the number reaches, then converts exactly that piece. What cannot belong
  // to it stays unread for the caller to refuse.
  Json parse_number() {
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size()) fail("Expecting value");
    // A leading zero stands alone: of "012" only the 0 is taken, and the caller fails on the 1.
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    } else {
      pos_ = start;
      fail("Expecting value");
    }
    bool is_float = false;
    // The point counts only with a digit after it; in "1." it stays unread.
    if (pos_ < s_.size() && s_[pos_] == '.' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
      is_float = true;
      ++pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      size_t save = pos_;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
        is_float = true;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      } else {
        pos_ = save;  // the exponent is not part of the number; "Extra data" follows
      }
    }
    std::string_view num = s_.substr(start, pos_ - start);
    // The narrowest fitting form wins: signed 64-bit, then unsigned, then digits.
    // 9223372036854775808 is one too large for signed and becomes unsigned; 18446744073709551616
    // fits neither and is kept as digits. So is a negative number below the signed range, as the
    // unsigned conversion takes no minus sign.
    if (!is_float) {
      std::int64_t i = 0;
      auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), i);
      if (ec == std::errc() && p == num.data() + num.size()) return Json(i);
      std::uint64_t u = 0;
      auto [p2, ec2] = std::from_chars(num.data(), num.data() + num.size(), u);
      if (ec2 == std::errc() && p2 == num.data() + num.size()) return Json(u);
      return big_integer(num);
    }
    double d = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports overflow; a settings file still reads as an infinity or zero.
      d = std::strtod(std::string(num).c_str(), nullptr);
    } else if (ec != std::errc()) {
      fail("Expecting value");
    }
    return Json(d);
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

Json parse_json(std::string_view text) {
  // The byte order mark is no part of the value, and no column of the text an editor shows.
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  if (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  return Parser(text).parse_document();
}

void check_json_file_size(std::uintmax_t size, const std::string& shown_path) {
  // A file of exactly the limit is still accepted.
  if (size <= JSON_FILE_LIMIT) return;
  throw ValueError(shown_path + ": the file is larger than 1 MiB (" + std::to_string(JSON_FILE_LIMIT) +
                   " bytes), the most the engine reads of a configuration, mode or recording file");
}

Json read_json_file(const std::filesystem::path& path) {
  // Refused before it is read; a file that grows meanwhile is caught below.
  std::error_code ec;
  // When the size cannot be found out, this check is skipped and the one after reading decides.
  if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec) check_json_file_size(size, path.string());
  // The one byte above the limit lets the next check tell a file that is too long from one that
  // just fits.
  const std::string text = read_file_text(path, JSON_FILE_LIMIT + 1);
  check_json_file_size(text.size(), path.string());
  try {
    return parse_json(text);
  } catch (const JsonParseError& e) {
    // Puts the file before the message and keeps the position as separate fields.
    throw JsonParseError(path.string() + ": " + e.what(), e.line(), e.column());
  }
}

// ---------------------------------------------------------------- writing

std::string float_text(double v) {
  // These words are the ones parse_value reads back as the same values.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // The sign of zero survives a round trip only in float form, since "-0" would be read as the
  // integer 0.
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]x
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t epos = sci.find('e');
  std::string mant = sci.substr(0, epos);
  // The exponent has its sign and leading zeros here; stoi turns "-05" into -5.
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out = neg ? "-" : "";
  // Exponents from -4 to 15 are written out: 0.0001 stays as it is and 0.00001 becomes 1e-05,
  // while 1e15 gets all its zeros and 1e16 becomes 1e+16.
  if (exp >= -4 && exp < 16) {
    // Positional form with at least one digit after the point.
    int point = exp + 1;  // digits before the decimal point
    // For 0.0001 the digits are "1" and point is -3, so three zeros go between "0." and the 1.
    if (point <= 0) {
      out += "0.";
      out += std::string(-point, '0');
      out += digits;
    } else if (point >= static_cast<int>(digits.size())) {
      // For 1500 the digits are "15" and point is 4: two zeros are added, then ".0", which makes
      // the text read back as a float and not as an integer.
      out += digits;
      out += std::string(point - digits.size(), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: "125" with point 2 gives 12.5.
      out += digits.substr(0, point);
      out += '.';
      out += digits.substr(point);
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char ebuf[16];
    // The exponent has a sign and at least two digits, as in 1.5e+300 or 1e-05.
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += ebuf;
  }
  return out;
}

namespace {

// The next code point of `s`; a byte that starts no well-formed sequence
// stands for U+FFFD alone, so malformed text is escaped as replacement
// characters instead of being decoded into characters it does not hold.
std::uint32_t next_code_point(std::string_view s, size_t& i) {
  if (auto decoded = decode_utf8_at(s, i)) {
    i += decoded->second;
    return decoded->first;
  }
  // A lone surrogate that the reader kept (three bytes ED A0..BF 80..BF) is
  // written back as its own escape.
  if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xED &&
      (static_cast<unsigned char>(s[i + 1]) & 0xE0) == 0xA0 && (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80) {
    // Undoes the three-byte form: ED A0 80 gives 0xD000 | (0x20 << 6) | 0 = 0xD800.
    std::uint32_t cp = 0xD000 | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                       (static_cast<unsigned char>(s[i + 2]) & 0x3F);
    i += 3;
    return cp;
  }
  // One byte is always consumed, so the caller's loop ends on malformed text too.
  ++i;
  return 0xFFFD;
}

// Writes one UTF-16 unit; a character beyond U+FFFF needs two calls.
void append_u_escape(std::string& out, std::uint32_t unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit & 0xFFFF));
  out += buf;
}

}  // namespace

// The result is pure ASCII with its quotes, whatever bytes the text holds.
std::string json_ascii_string(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    std::uint32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    // Printable ASCII goes out as it is; DEL (0x7F) lies outside the range and is escaped.
    if (cp >= 0x20 && cp <= 0x7E) {
      out += static_cast<char>(cp);
    } else if (cp > 0xFFFF) {
      // The reverse of the parser's pairing: 0x1F600 leaves 0xF600, whose upper bits give d83d and
      // lower ten bits de00.
      std::uint32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
  }
  out += '"';
  return out;
}

// Big integers count as simple as well, since they are neither object nor array.
bool is_simple_json(const Json& v) { return !v.is_object() && !v.is_array(); }

namespace {

std::string simple_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return float_text(v.get<double>());
    case Json::value_t::string: return json_ascii_string(v.get_ref<const std::string&>());
    case Json::value_t::binary:
      // Written without quotes, so the number reads back as the same big integer. Other binary
      // values have no JSON form and throw.
      if (is_big_integer(v)) return big_integer_digits(v);
      [[fallthrough]];
    default: throw TypeError("Object of this kind is not JSON serializable");
  }
}

// Appends one value to the text. The level counts spaces, not nesting: each container adds one
// step to it for its content. With an indent of 4, {"a": [1, 2]} puts the member on its own line
// after four spaces and keeps the array on one line.
void encode(const Json& o, int level, std::optional<int> indent, std::string& out) {
  int step = indent.value_or(0);
  auto newline = [&](int lvl) {
    // Without an indent there are no line breaks at all; an indent of 0 still breaks lines but
    // adds no spaces.
    if (indent) {
      out += '\n';
      out.append(static_cast<size_t>(lvl), ' ');
    }
  };
  if (o.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = o.begin(); it != o.end(); ++it) {
      if (!first) out += ',';
      first = false;
      newline(level + step);
      out += json_ascii_string(it.key());
      out += ": ";
      encode(it.value(), level + step, indent, out);
    }
    newline(level);
    out += '}';
  } else if (o.is_array()) {
    // An array without containers inside stays on one line, whatever its length; a single nested
    // object or array gives each element its own line. An empty array counts as simple and becomes
    // [].
    bool simple = true;
    for (const auto& e : o)
      if (!is_simple_json(e)) simple = false;
    out += '[';
    if (simple) {
      bool first = true;
      for (const auto& e : o) {
        if (!first) out += ", ";
        first = false;
        out += simple_text(e);
      }
    } else {
      bool first = true;
      for (const auto& e : o) {
        if (!first) out += ',';
        first = false;
        newline(level + step);
        encode(e, level + step, indent, out);
      }
      newline(level);
    }
    out += ']';
  } else {
    out += simple_text(o);
  }
}

}  // namespace

// The text ends with the value itself, without a final line break. A value that has no JSON form
// throws TypeError.
std::string encode_config_json(const Json& value, std::optional<int> indent) {
  std::string out;
  encode(value, 0, indent, out);
  return out;
}

// ---------------------------------------------------------------- comparing

bool is_number(const Json& v) { return v.is_number() || is_big_integer(v); }

double as_double(const Json& v) {
  if (v.is_number_float()) return v.get<double>();
  if (is_big_integer(v)) return std::strtod(big_integer_digits(v).c_str(), nullptr);  // +-inf beyond the doubles
  // The unsigned test must precede the integer one, which is also true for unsigned values.
  // Integers beyond 2^53 may be rounded by the conversion.
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  throw TypeError("expected a number, got " + repr_text(v));
}

// Accepts whole numbers in any form, so 3.0 gives 3 and true gives 1, while 3.5 is a TypeError.
// Integers out of range are a ValueError.
long long as_int(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) throw ValueError("integer too large");
    return static_cast<long long>(u);
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The bound lies just under 2^63, about 9.22e18, because converting a larger double to long
    // long is undefined.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return static_cast<long long>(d);
  }
  if (is_big_integer(v)) throw ValueError("integer too large: " + big_integer_digits(v));
  throw TypeError("expected an integer, got " + repr_text(v));
}

namespace {

// Numeric value of a number or boolean for exact comparison.
struct Num {
  // Says which of the two values below counts; the other is 0.
  bool is_float;
  long double i;  // exact for every 64-bit integer
  double f;
};

// Takes only numbers and booleans; deep_equal handles big integers before it gets here.
Num to_num(const Json& v) {
  if (v.is_number_float()) return {true, 0, v.get<double>()};
  if (v.is_number_unsigned()) return {false, static_cast<long double>(v.get<std::uint64_t>()), 0};
  if (v.is_number_integer()) return {false, static_cast<long double>(v.get<std::int64_t>()), 0};
  return {false, v.get<bool>() ? 1.0L : 0.0L, 0};
}

bool num_equal(const Json& a, const Json& b) {
  Num x = to_num(a), y = to_num(b);
  // NaN equals NaN here, unlike in plain arithmetic, so a tree that holds one still equals its
  // copy.
  if (x.is_float && y.is_float) return x.f == y.f || (std::isnan(x.f) && std::isnan(y.f));
  if (!x.is_float && !y.is_float) return x.i == y.i;
  const Num& fl = x.is_float ? x : y;
  const Num& in = x.is_float ? y : x;
  // Compared in the wider type, since turning the integer into a double could round it:
  // 9007199254740993 would become 9007199254740992 and seem equal to that float.
  return static_cast<long double>(fl.f) == in.i;
}

// Booleans compare as 1 and 0, so true equals 1 and 1.0.
bool numeric_like(const Json& v) { return v.is_number() || v.is_boolean(); }

// A big integer equals another of the same digits, and a float whose exact
// value it is (glibc prints a double's exact integer value with "%.0f").
bool big_equal(const Json& big, const Json& other) {
  if (is_big_integer(other)) return big_integer_digits(big) == big_integer_digits(other);
  // A plain 64-bit integer is never equal, as big integers begin where those end.
  if (!other.is_number_float()) return false;
  const double d = other.get<double>();
  if (!std::isfinite(d) || std::floor(d) != d) return false;
  // The largest double has 309 digits before the point, so sign and terminator fit as well.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", d);
  // The digits must match exactly: 18446744073709551616 is 2^64 and equals its float, but 1
  // followed by 30 zeros does not equal 1e30, whose double is 1000000000000000019884624838656.
  return big_integer_digits(big) == buf;
}

}  // namespace

bool deep_equal(const Json& a, const Json& b) {
  // Big integers go first: their type is binary, so the type test below would refuse a float of
  // the same value.
  if (is_big_integer(a)) return big_equal(a, b);
  if (is_big_integer(b)) return big_equal(b, a);
  if (numeric_like(a) && numeric_like(b)) return num_equal(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // The order of members does not matter. With equal sizes and no repeated keys, finding every
    // member of one object in the other is enough.
    const ConstObjectIndex members(b);
    for (auto it = a.begin(); it != a.end(); ++it) {
      const Json* other = members.find(it.key());
      if (other == nullptr || !deep_equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!deep_equal(a[i], b[i])) return false;
    return true;
  }
  // What is left is of one type: text, null or other binary data.
  return a == b;
}

namespace {

std::string quoted_text(const std::string& s) {
  bool has_single = s.find('\'') != std::string::npos;
  bool has_double = s.find('"') != std::string::npos;
  // Single quotes are preferred; double ones are used when the text holds a single quote and no
  // double one. So it's is shown as "it's", and a text with both kinds gets single quotes with the
  // inner single ones escaped.
  char q = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, q);
  for (char c : s) {
    if (c == q || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  out += q;
  return out;
}

}  // namespace

// Text for messages, not for files: it writes None, True and single quotes, which parse_json does
// not read. Containers are printed whole, on one line.
std::string repr_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // Handled before float_text, which would give the JSON spellings NaN and Infinity.
      if (std::isnan(d)) return "nan";
      if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
      return float_text(d);
    }
    case Json::value_t::string: return quoted_text(v.get_ref<const std::string&>());
    case Json::value_t::binary:
      if (is_big_integer(v)) return big_integer_digits(v);
      return "<binary>";
    case Json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        out += repr_text(e);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += quoted_text(it.key()) + ": " + repr_text(it.value());
      }
      return out + "}";
    }
    default: return "<binary>";
  }
}

}  // namespace corvane
