/*
 * Turns runs of English number words into digits in one pass from left to right.
 * number_words_to_digits splits the text at spaces, and number_token looks up each word's
 * hyphenated parts in a fixed vocabulary. A Number takes words for as long as they continue it;
 * each step works on a copy, so a word that does not fit leaves the number as it was. That word is
 * then tried as the start of the next number, and is copied unchanged if it cannot start one.
 */
#include "lib/platform/number_words.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "lib/common/text.h"

namespace corvane {

namespace {

enum class Kind { Zero, Unit, Teen, Tens, Hundred, Thousand, Million };

struct Word {
  Kind kind;
  // Added for units, teens and tens, multiplied in for thousand and million. Number handles zero
  // and hundred by kind alone.
  long value;
  bool ordinal;
};

// Built once, on the first call. The keys are lower case, so a word must be lowered before the
// lookup.
const std::unordered_map<std::string, Word>& vocabulary() {
  static const std::unordered_map<std::string, Word> words = [] {
    std::unordered_map<std::string, Word> w;
    const char* units[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    const char* unit_ordinals[] = {"first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth"};
    for (int i = 0; i < 9; ++i) {
      w[units[i]] = {Kind::Unit, i + 1, false};
      w[unit_ordinals[i]] = {Kind::Unit, i + 1, true};
    }
    const char* teens[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                           "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    for (int i = 0; i < 10; ++i) {
      w[teens[i]] = {Kind::Teen, i + 10, false};
      w[std::string(teens[i]) + "th"] = {Kind::Teen, i + 10, true};
    }
    w["twelfth"] = {Kind::Teen, 12, true};
    // The loop above formed "twelveth" from "twelve" + "th"; without this it would be accepted as
    // a number word.
    w.erase("twelveth");
    const char* tens[] = {"twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
    for (int i = 0; i < 8; ++i) {
      std::string word = tens[i];
      w[word] = {Kind::Tens, (i + 2) * 10, false};
      // Drops the final y: "twenty" gives "twent" + "ieth".
      w[word.substr(0, word.size() - 1) + "ieth"] = {Kind::Tens, (i + 2) * 10, true};
    }
    w["zero"] = {Kind::Zero, 0, false};
    w["zeroth"] = {Kind::Zero, 0, true};
    w["hundred"] = {Kind::Hundred, 100, false};
    w["hundredth"] = {Kind::Hundred, 100, true};
    w["thousand"] = {Kind::Thousand, 1000, false};
    w["thousandth"] = {Kind::Thousand, 1000, true};
    w["million"] = {Kind::Million, 1000000, false};
    w["millionth"] = {Kind::Million, 1000000, true};
    return w;
  }();
  return words;
}

// A number being read word by word.
struct Number {
  long total = 0;  // millions and thousands
  long group = 0;  // the part below a thousand
  bool begun = false, ended = false;
  // Places already filled in the current group; a thousand or million clears them for the next
  // group.
  bool has_hundred = false, has_tens = false, has_low = false;
  bool has_thousand = false, has_million = false;
  bool after_scale = false;  // the last word was hundred, thousand or million

  long value() const { return total + group; }

  // Takes `w` when it continues the number.
  bool accept(const Word& w) {
    // Every refusal below comes before the first change, so a refused word leaves the number
    // untouched.
    if (ended) return false;
    switch (w.kind) {
      case Kind::Zero:
        if (begun) return false;
        break;
      case Kind::Unit:
        if (has_low) return false;
        group += w.value;
        has_low = true;
        break;
      case Kind::Teen:
        if (has_tens || has_low) return false;
        group += w.value;
        // A teen fills both places: after "fifteen", "two" starts a new number, giving "15 2".
        has_tens = has_low = true;
        break;
      case Kind::Tens:
        if (has_tens || has_low) return false;
        group += w.value;
        has_tens = true;
        break;
      case Kind::Hundred:
        // Up to 99 may stand before hundred, so "nineteen hundred" is 1900; a number that opens
        // with hundred counts it as 100. Directly after thousand or million it is refused.
        if (has_hundred || (begun && (group == 0 || group > 99))) return false;
        group = (begun ? group : 1) * 100;
        has_hundred = true;
        has_tens = has_low = false;
        break;
      case Kind::Thousand:
      case Kind::Million: {
        const bool million = w.kind == Kind::Million;
        // Million must come before thousand, and each fits once. "One million two hundred
        // thousand" makes total 1,000,000, then group 200, then total 1,200,000; "two thousand
        // million" stops at 2000.
        if (has_thousand || (million && has_million) || (begun && group == 0)) return false;
        total += (begun ? group : 1) * w.value;
        group = 0;
        (million ? has_million : has_thousand) = true;
        has_hundred = has_tens = has_low = false;
        break;
      }
    }
    after_scale = w.kind == Kind::Hundred || w.kind == Kind::Thousand || w.kind == Kind::Million;
    begun = true;
    // Nothing may follow an ordinal or zero, so "zero five" becomes "0 5".
    ended = w.ordinal || w.kind == Kind::Zero;
    return true;
  }
};

// A word of the text split into its number words (at hyphens) and the
// punctuation after them; nothing when it is not made of number words.
struct Token {
  std::vector<Word> words;
  std::string tail;
};

// One unknown part rejects the whole word, so "twenty-something" stays as text; so does a word of
// punctuation alone.
std::optional<Token> number_token(const std::string& word) {
  size_t end = word.size();
  while (end > 0 && std::string_view(".,;:!?").find(word[end - 1]) != std::string_view::npos) --end;
  if (end == 0) return std::nullopt;
  Token token{{}, word.substr(end)};
  for (const std::string& part : split_at(ascii_lower(word.substr(0, end)), '-')) {
    auto found = vocabulary().find(part);
    if (found == vocabulary().end()) return std::nullopt;
    token.words.push_back(found->second);
  }
  return token;
}

// On false, `n` may already hold some of the token's words, so callers pass a copy and keep it
// only on success.
bool accept_all(Number& n, const Token& token) {
  for (const Word& w : token.words)
    if (!n.accept(w)) return false;
  return true;
}

}  // namespace

std::string number_words_to_digits(std::string_view text) {
  const std::vector<std::string> words = split_at(text, ' ');
  std::vector<std::string> out;
  for (size_t i = 0; i < words.size();) {
    Number number;
    size_t next = i;  // the first word after the number
    std::string tail;
    for (size_t j = i; j < words.size();) {
      // "And" is taken only together with a fitting number word after it: "one hundred and five"
      // is 105, while in "one hundred and more" the "and" stays in the text.
      if (number.after_scale && ascii_lower(words[j]) == "and" && j + 1 < words.size()) {
        auto after = number_token(words[j + 1]);
        Number trial = number;
        if (!after || !accept_all(trial, *after)) break;
        number = trial;
        tail = after->tail;
        next = j += 2;
      } else {
        auto token = number_token(words[j]);
        Number trial = number;
        if (!token || !accept_all(trial, *token)) break;
        number = trial;
        tail = token->tail;
        next = ++j;
      }
      if (!tail.empty()) break;  // punctuation ends the number
    }
    // No word was taken: the original goes out with its case and punctuation, and `i` still
    // advances.
    if (next == i) {
      out.push_back(words[i++]);
      continue;
    }
    out.push_back(std::to_string(number.value()) + tail);
    i = next;
  }
  std::string joined;
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) joined += ' ';
    joined += out[k];
  }
  return joined;
}

}  // namespace corvane
