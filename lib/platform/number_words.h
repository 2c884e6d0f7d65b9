#pragma once
// English number words to digits, for dictated text.
//
// Every run of words that spells one number is replaced by its digits; the
// rest of the text is kept byte for byte. Words are separated by single
// spaces and compared without regard to ASCII letter case, exactly (no
// tolerance for misspelt words):
//   - zero to nineteen, the tens twenty to ninety, "hundred", "thousand",
//     "million", spaced or hyphenated ("twenty one", "forty-two"), up to
//     999,999,999 ("one million two hundred thousand");
//   - "and" after hundred, thousand or million when the number goes on
//     ("one hundred and five");
//   - ordinal words ("first", "twenty-first", "hundredth") end a number and
//     are written as its digits, without an ordinal ending;
//   - punctuation at the end of a word (".,;:!?") ends the number and stays
//     after the digits;
//   - a word that cannot continue the number starts a new one: "one two" is
//     "1 2", "nineteen eighty" is "19 80".

#include <string>
#include <string_view>

namespace corvane {

std::string number_words_to_digits(std::string_view text);

}  // namespace corvane
