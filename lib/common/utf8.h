#pragma once
// UTF-8 text to code points and back.

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The code points of `text`; nothing when it is not valid UTF-8 (overlong
// forms, surrogates and values above U+10FFFF included).
std::optional<std::u32string> decode_utf8(std::string_view text);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

}  // namespace corvane
