/*
 * Turns UTF-8 bytes into code points one sequence at a time and writes code points back as bytes.
 * Decoding a whole text repeats the single-sequence decoder, advancing by the length it returns,
 * and gives up on the first malformed sequence, so no partial result comes back.
 */
#include "lib/common/utf8.h"

namespace corvane {

// The lead byte gives the payload bits and the number of continuation bytes, each of which adds
// six bits. E2 82 AC starts with 2, becomes 0x82, then 0x20AC, and returns length 3.
std::optional<std::pair<char32_t, std::size_t>> decode_utf8_at(std::string_view text, std::size_t pos) {
  static constexpr char32_t MIN_OF[] = {0, 0x80, 0x800, 0x10000};
  if (pos >= text.size()) return std::nullopt;
  unsigned char c = static_cast<unsigned char>(text[pos]);
  int extra = 0;
  char32_t cp = 0;
  if (c < 0x80) {
    cp = c;
  } else if ((c & 0xE0) == 0xC0) {
    cp = c & 0x1F;
    extra = 1;
  } else if ((c & 0xF0) == 0xE0) {
    cp = c & 0x0F;
    extra = 2;
  } else if ((c & 0xF8) == 0xF0) {
    cp = c & 0x07;
    extra = 3;
  } else {
    return std::nullopt;
  }
  for (int k = 1; k <= extra; ++k) {
    if (pos + k >= text.size()) return std::nullopt;
    unsigned char cc = static_cast<unsigned char>(text[pos + k]);
    if ((cc & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // MIN_OF holds the smallest value that needs each length: C0 80 decodes to 0, below 0x80, and is
  // refused as overlong.
  if (cp < MIN_OF[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return std::nullopt;
  return std::pair{cp, static_cast<std::size_t>(extra) + 1};
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto decoded = decode_utf8_at(text, i);
    if (!decoded) return std::nullopt;
    out.push_back(decoded->first);
    i += decoded->second;
  }
  return out;
}

// The branch limits match MIN_OF, so the shortest form is written.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace corvane
