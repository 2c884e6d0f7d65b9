#pragma once
// Regular-expression substitution over UTF-8 text: a Perl-style pattern run
// by PCRE2, and a replacement template of our own with group references.
//
// A `Substitution` is compiled once (pattern and template together, so that a
// template naming a group the pattern lacks fails here, not at the first
// phrase) and then applied any number of times from any thread.
//
// Patterns are compiled as written: case-sensitive, no anchors added, in UTF
// mode with Unicode character classes (\w, \d and \b know letters beyond
// ASCII), and matched code point by code point.
//
// Templates: "\1" to "\99" and "\g<1>", "\g<name>" insert a group ("\g<0>" the
// whole match; a group that took no part inserts nothing); "\n", "\t", "\r",
// "\a", "\b", "\f", "\v" and "\\" are those characters; "\0" and three-digit
// octal escapes ("\101") are characters; a backslash before a letter not
// listed, or at the very end, is an error; a backslash before anything else
// stays as it is ("\&" inserts both characters).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class Substitution {
 public:
  // ValueError naming the fault: a pattern that does not compile (with the
  // character where PCRE2 stopped) or a bad template.
  Substitution(std::string pattern, std::string replacement);
  ~Substitution();
  Substitution(const Substitution&) = delete;
  Substitution& operator=(const Substitution&) = delete;

  const std::string& pattern() const { return pattern_; }
  const std::string& replacement() const { return replacement_; }

  // `text` with every non-overlapping match, left to right, replaced by the
  // expanded template. An empty match next to the end of a previous match is
  // replaced too ("x*" on "abxd" gives "-a-b--d-" for "-"). ValueError when
  // `text` is not valid UTF-8.
  std::string apply(std::string_view text) const;

 private:
  // A piece of the template: literal text, or the group `group` (>= 0).
  struct Piece {
    std::string text;
    int group = -1;
  };
  void parse_template();

  std::string pattern_;
  std::string replacement_;
  struct Code;
  std::unique_ptr<Code> code_;
  std::vector<Piece> pieces_;
};

}  // namespace corvane
