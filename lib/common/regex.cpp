// Compiles a pattern and cuts its replacement template into pieces once, then rewrites texts by
// joining those pieces for each match. The pattern must be compiled before parse_template runs,
// because group numbers and names in the template are checked against it. apply only reads the
// compiled code and the pieces and makes its own match data per call, so calls can share one
// object. Offsets are in bytes; they become character counts only in error messages.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "lib/common/regex.h"

#include <pcre2.h>

#include "lib/common/errors.h"
#include "lib/common/json.h"

namespace corvane {

namespace {

// Code points in the first `bytes` bytes of valid UTF-8 `text`: the position
// that messages give.
size_t code_points_before(std::string_view text, size_t bytes) {
  // Bytes of the form 10xxxxxx continue a character and are not counted, so "é" adds 1 for its two
  // bytes.
  size_t count = 0;
  for (size_t i = 0; i < bytes && i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  return count;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buffer), n);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The UTF-8 form of the character `value` (0..0xFF).
std::string latin1_char(unsigned value) {
  if (value < 0x80) return std::string(1, static_cast<char>(value));
  // Two bytes hold the upper two and lower six bits: 0xE9 gives 0xC3 0xA9.
  return {static_cast<char>(0xC0 | (value >> 6)), static_cast<char>(0x80 | (value & 0x3F))};
}

}  // namespace

// Owns the compiled pattern. Freeing null does nothing, so a Code whose compile failed can be
// destroyed as well.
struct Substitution::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

Substitution::Substitution(std::string pattern, std::string replacement)
    : pattern_(std::move(pattern)), replacement_(std::move(replacement)), code_(std::make_unique<Code>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), PCRE2_UTF | PCRE2_UCP,
                              &error, &offset, nullptr);
  if (code_->code == nullptr) {
    // These codes are negative and ERR21 is the lowest. No position is given for them, since
    // counting characters needs valid UTF-8.
    const bool bad_utf = error >= PCRE2_ERROR_UTF8_ERR21 && error <= PCRE2_ERROR_UTF8_ERR1;
    throw ValueError("The pattern " + repr_text(Json(pattern_)) + " does not compile: " + pcre2_message(error) +
                     (bad_utf ? std::string() : " (at character " +
                                                    std::to_string(code_points_before(pattern_, offset)) + ")"));
  }
  // The JIT makes a match several times faster; the interpreter gives the same results where it is missing.
  pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);
  parse_template();
}

// Defined here, where Code is complete, as unique_ptr needs that to delete it.
Substitution::~Substitution() = default;

void Substitution::parse_template() {
  uint32_t groups = 0;
  pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  const std::string& t = replacement_;
  // Throws every time, so the code after a failed check never runs; `at` is a byte offset into the
  // template.
  auto fail = [&](const std::string& why, size_t at) {
    throw ValueError("The replacement " + repr_text(Json(t)) + " of the pattern " + repr_text(Json(pattern_)) +
                     " is not a valid template: " + why + " (at character " +
                     std::to_string(code_points_before(t, at)) + ")");
  };
  // Extends the last piece when it is literal too, so text and escapes in a row make one piece.
  auto literal = [&](const std::string& text) {
    if (pieces_.empty() || pieces_.back().group >= 0) pieces_.push_back({});
    pieces_.back().text += text;
  };
  // `groups` leaves out group 0, the whole match, so 0 to `groups` inclusive are valid.
  auto group = [&](long number, size_t at) {
    if (number < 0 || static_cast<unsigned long>(number) > groups) {
      fail("invalid group reference " + std::to_string(number), at);
    }
    pieces_.push_back({"", static_cast<int>(number)});
  };

  for (size_t i = 0; i < t.size();) {
    if (t[i] != '\\') {
      size_t next = t.find('\\', i);
      if (next == std::string::npos) next = t.size();
      literal(t.substr(i, next - i));
      i = next;
      continue;
    }
    const size_t at = i;
    if (i + 1 >= t.size()) fail("bad escape (end of template)", at);
    const char c = t[i + 1];
    i += 2;
    if (c == 'g') {
      if (i >= t.size() || t[i] != '<') fail("missing <", i);
      const size_t close = t.find('>', i + 1);
      if (close == std::string::npos) fail("missing >, unterminated name", i + 1);
      const std::string name = t.substr(i + 1, close - i - 1);
      if (name.empty()) fail("missing group name", i + 1);
      bool digits = true;
      for (char d : name) digits = digits && is_digit(d);
      if (digits) {
        // Up to nine digits fit an int; a longer number is passed as -1, which group() refuses.
        group(name.size() > 9 ? -1 : std::stol(name), i + 1);
      } else {
        int number = pcre2_substring_number_from_name(code_->code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        if (number < 0) fail("unknown group name " + repr_text(Json(name)), i + 1);
        group(number, i + 1);
      }
      i = close + 1;
    } else if (c == '0') {
      unsigned value = 0;
      // Takes at most two more octal digits: "\012" gives 1 * 8 + 2 = 10, a newline, while "\08"
      // is a zero character followed by "8".
      for (int n = 0; n < 2 && i < t.size() && is_octal(t[i]); ++n) value = value * 8 + (t[i++] - '0');
      literal(latin1_char(value));
    } else if (is_digit(c)) {
      if (i < t.size() && is_digit(t[i])) {
        // Three octal digits are tried before a two-digit group: "\101" is 64 + 0 + 1 = 65, "A",
        // but "\108" is group 10 followed by "8". Here i is at the second digit.
        if (is_octal(c) && is_octal(t[i]) && i + 1 < t.size() && is_octal(t[i + 1])) {
          unsigned value = (c - '0') * 64 + (t[i] - '0') * 8 + (t[i + 1] - '0');
          if (value > 0377) fail("octal escape value " + t.substr(at, 4) + " outside of range 0-0o377", at);
          literal(latin1_char(value));
          i += 2;
          continue;
        }
        group((c - '0') * 10 + (t[i] - '0'), at);
        ++i;
      } else {
        group(c - '0', at);
      }
    } else {
      // The two strings run in parallel: "n" is at index 3 of the first, and the newline at index
      // 3 of the second.
      static const std::string letters = "abfnrtv";
      static const std::string chars = "\a\b\f\n\r\t\v";
      if (c == '\\') {
        literal("\\");
      } else if (size_t k = letters.find(c); k != std::string::npos) {
        literal(std::string(1, chars[k]));
      } else if (is_ascii_letter(c)) {
        fail(std::string("bad escape \\") + c, at);
      } else {
        literal(std::string("\\") + c);  // an escape with no meaning keeps both characters
      }
    }
  }
}

std::string Substitution::apply(std::string_view text) const {
  // Sized for all the pattern's groups, so a successful match returns one more than the highest
  // group that took part, never 0.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  if (data == nullptr) throw RuntimeError("Out of memory for a pattern match");
  struct Free {
    pcre2_match_data* d;
    ~Free() { pcre2_match_data_free(d); }
  } free_data{data};

  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::string out;
  size_t copied = 0;  // text before this offset is already in `out`
  size_t offset = 0;
  uint32_t options = 0;
  // The first match call checks the whole text as UTF-8; later calls skip that, or a text with
  // many matches would be checked again for each.
  bool checked = false;
  for (;;) {
    int rc = pcre2_match(code_->code, subject, text.size(), offset, options | (checked ? PCRE2_NO_UTF_CHECK : 0),
                         data, nullptr);
    checked = true;
    if (rc == PCRE2_ERROR_NOMATCH) {
      // With no options set, nothing further matches. Otherwise only the retry at the place of an
      // empty match failed, and the search goes on unless the text has ended.
      if (options == 0 || offset >= text.size()) break;
      // No non-empty match where the last empty one was: step over one character.
      options = 0;
      // Stops on the first byte of a character, which matching without the UTF-8 check requires.
      // `copied` stays behind, so the character stepped over is copied later.
      do ++offset;
      while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80);
      continue;
    }
    if (rc < 0) {
      if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) {
        throw ValueError("The text is not valid UTF-8: " + pcre2_message(rc));
      }
      throw RuntimeError("The pattern " + repr_text(Json(pattern_)) + " failed to match: " + pcre2_message(rc));
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    const size_t start = ov[0], end = ov[1];
    out.append(text.substr(copied, start - copied));
    // A group that took no part is either numbered rc or above, or unset below it: with "(a)|(b)",
    // "a" gives rc 2 and leaves out group 2, while "b" gives rc 3 with group 1 unset.
    for (const Piece& piece : pieces_) {
      if (piece.group < 0) {
        out += piece.text;
      } else if (piece.group < rc && ov[2 * piece.group] != PCRE2_UNSET) {
        out.append(text.substr(ov[2 * piece.group], ov[2 * piece.group + 1] - ov[2 * piece.group]));
      }
    }
    copied = end;
    // The next search may match empty right here: for "x*" on "abxd", "x" ends at 3 and an empty
    // match follows at 3, hence the two dashes in a row.
    offset = end;
    // After an empty match, the next one at the same place must not be empty.
    options = start == end ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
  }
  // Adds what follows the last match, or the whole text when there was none.
  out.append(text.substr(copied));
  return out;
}

}  // namespace corvane
