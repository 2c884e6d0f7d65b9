// English number words to digits: exact words only, ordinals without an
// ending, the rest of the text kept as it was.

#include "lib/platform/number_words.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(NumberWords, WritesEachSpelledNumberInDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"twenty one apples", "21 apples"},
      {"forty-two", "42"},
      {"Twenty One", "21"},
      {"one hundred and five", "105"},
      {"ten thousand and one", "10001"},
      {"two thousand twenty four", "2024"},
      {"nineteen hundred", "1900"},
      {"one million two hundred thousand", "1200000"},
      {"five million three thousand and seven", "5003007"},
      {"nine hundred ninety nine million", "999000000"},
      {"hundred", "100"},
      {"zero", "0"},
      // Ordinals: converted, no ending.
      {"the twenty-first century", "the 21 century"},
      {"third time", "3 time"},
      {"the twelfth and the ninetieth", "the 12 and the 90"},
      {"seventy-seventh", "77"},
      {"one hundredth", "100"},
      // Where one number ends and the next begins.
      {"one two three", "1 2 3"},
      {"nineteen eighty four", "19 84"},
      {"zero one", "0 1"},
      {"first second", "1 2"},
      {"one thousand thousand", "1000 1000"},
      {"one and two", "1 and 2"},
      {"a hundred and", "a 100 and"},
      {"twenty, one.", "20, 1."},
      // Not number words: kept byte for byte.
      {"someone fourty forty-twoish twenty-one-year-old", "someone fourty forty-twoish twenty-one-year-old"},
      {"  two  ", "  2  "},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(number_words_to_digits(text), expected) << text;
}

}  // namespace
}  // namespace corvane
