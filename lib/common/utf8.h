#pragma once
// UTF-8 text to code points and back.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// The code point that the UTF-8 sequence starting at `pos` of `text` encodes,
// with the sequence's length in bytes; nothing when no well-formed sequence
// starts there (a stray or missing continuation byte, a cut-off sequence, an
// overlong form, a surrogate, a value above U+10FFFF).
std::optional<std::pair<char32_t, std::size_t>> decode_utf8_at(std::string_view text, std::size_t pos);

// The code points of `text`; nothing when it is not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace corvane
