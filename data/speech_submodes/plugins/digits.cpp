/*
 * Replaces number words in a text with digits through number_words_to_digits().
 */
#include "data/speech_submodes/plugins/digits.h"

#include "lib/platform/number_words.h"

namespace corvane::submodes {

std::string DigitsSubmode::transform_text(const std::string& text) { return number_words_to_digits(text); }

}  // namespace corvane::submodes
