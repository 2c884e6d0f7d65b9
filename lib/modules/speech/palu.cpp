#include "lib/modules/speech/palu.h"

#include <QString>

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/common/utf8.h"

namespace corvane {

namespace {

// `text` with every non-overlapping `from`, left to right, replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The full upper-case form of the character `cp` ("ß" gives "SS").
std::string upper_case(char32_t cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp));
  const char32_t one[1] = {cp};
  return QString::fromUcs4(one, 1).toUpper().toStdString();
}

// Capitals and the line break: the first character upper-cased, the lone "i"
// upper-cased, "\n" at the end.
std::string capitalise(const std::string& text) {
  // Byte offsets of the characters; the markers are ASCII, so their bytes
  // never occur inside a longer character.
  std::vector<size_t> starts;
  for (size_t at = 0; at < text.size();) {
    auto decoded = decode_utf8_at(text, at);
    if (!decoded) throw ValueError("The phrase to type is not valid UTF-8: " + text);
    starts.push_back(at);
    at += decoded->second;
  }
  const auto first = decode_utf8_at(text, 0);
  std::string out = upper_case(first->first);
  if (starts.size() <= 2) {
    out.append(text, first->second);
  } else {
    const size_t last_two = starts[starts.size() - 2];
    std::string middle = text.substr(first->second, last_two - first->second);
    out += replace_all(replace_all(std::move(middle), " i ", " I "), "i'", "I'");
    const std::string end = text.substr(last_two);
    out += end == " i" ? " I" : end;
  }
  out += '\n';
  return out;
}

}  // namespace

std::string transform_phrase(const std::string& phrase, const SpeechTables& tables,
                             const std::optional<SpeakerLabel>& speaker) {
  std::string text = phrase;
  for (const auto& correction : tables.multiple_word_corrections) text = correction->apply(text);

  std::string joined;
  for (const std::string& word : split_at(text, ' ')) {
    auto found = tables.single_word_corrections.find(word);
    const std::string& replaced = found == tables.single_word_corrections.end() ? word : found->second;
    if (replaced.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += replaced;
  }
  text = std::move(joined);

  for (const PluginSubmodePtr& submode : tables.enabled_plugins) text = submode->transform_text(text);

  // Corrections that leave nothing mean nothing to type.
  if (text.empty()) return text;
  text = capitalise(text);
  if (speaker) {
    text = "[" + (speaker->id.empty() ? std::string("-") : speaker->id) + "] " +
           (speaker->name.empty() ? std::string("Unknown") : speaker->name) + ": " + text;
  }
  return text;
}

}  // namespace corvane
