// Regular-expression substitution: matches found left to right and replaced by
// the expanded template, code point by code point; bad patterns and templates
// refused when compiled.

#include "lib/common/regex.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"

namespace corvane {
namespace {

TEST(Substitution, ReplacesEveryMatchWithTheExpandedTemplate) {
  struct Case {
    const char* pattern;
    const char* replacement;
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"double you", "w", "double yours, double you", "wrs, w"},  // no word boundaries added
      {"Hello", "x", "hello Hello", "hello x"},                    // case matters
      {"(\\w+) (\\w+)", "\\2 \\1", "hello world", "world hello"},
      {"(?P<a>\\w+) (?<b>\\w+)", "\\g<b> \\g<a>", "hello world", "world hello"},
      {"(a)", "\\g<1>\\g<0>", "banana", "baanaanaa"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "\\10\\1", "abcdefghij", "ja"},
      {"(a)|(b)", "[\\2]", "ab", "[][b]"},  // a group that took no part inserts nothing
      // Empty matches, also right after a non-empty one.
      {"x*", "-", "abxd", "-a-b--d-"},
      {"", "-", "ab", "-a-b-"},
      // Code points, with Unicode classes.
      {".", "[\\g<0>]", "né", "[n][é]"},
      {"\\w+", "<\\g<0>>", "naïve café", "<naïve> <café>"},
      {"é", "e", "café été", "cafe ete"},
      // Escapes.
      {"a", "\\n\\t\\\\", "a", "\n\t\\"},
      {"a", "\\&\\-", "a", "\\&\\-"},  // no meaning: kept as written
      {"a", "\\101\\0", "a", std::string("A\0", 2)},
      {"a", "\\351", "a", "é"},
  };
  for (const Case& c : cases) {
    Substitution s(c.pattern, c.replacement);
    EXPECT_EQ(s.apply(c.text), c.expected) << c.pattern << " -> " << c.replacement;
  }
}

TEST(Substitution, RefusesBadPatternsAndTemplatesWhenCompiled) {
  struct Case {
    const char* pattern;
    const char* replacement;
    const char* message;
  };
  const Case cases[] = {
      {"(um", "", "The pattern '(um' does not compile: missing closing parenthesis (at character 3)"},
      {"a(b", "x", "does not compile"},
      {"a", "x\\", "The replacement 'x\\\\' of the pattern 'a' is not a valid template: bad escape (end of template) "
                   "(at character 1)"},
      {"a", "\\x41", "bad escape \\x"},
      {"(a)", "\\2", "invalid group reference 2"},
      {"(a)", "\\g<2>", "invalid group reference 2"},
      {"(a)", "\\g<nope>", "unknown group name 'nope'"},
      {"(a)", "\\g<1", "missing >"},
      {"(a)", "\\g<>", "missing group name"},
      {"(a)", "\\g1", "missing <"},
      {"a", "\\400", "outside of range"},
  };
  for (const Case& c : cases) {
    try {
      Substitution s(c.pattern, c.replacement);
      ADD_FAILURE() << c.pattern << " -> " << c.replacement << " compiled";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(Substitution, RefusesTextThatIsNotUtf8) {
  Substitution s("a", "b");
  EXPECT_THROW(s.apply("a\xff"), ValueError);
  EXPECT_EQ(s.apply(""), "");
}

}  // namespace
}  // namespace corvane
