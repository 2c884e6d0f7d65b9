#pragma once
// The speech recogniser's text work: the transformation of a final phrase
// into the text that transcription types.

#include <optional>
#include <string>

#include "lib/drivers/palu_controller.h"

namespace corvane {

// The speaker that identification names, when it is enabled and running.
struct SpeakerLabel {
  std::string id;    // "" when unknown: shown as "-"
  std::string name;  // "" when unknown: shown as "Unknown"
};

// The text to type for the final phrase `phrase`, given the controller's
// tables as one snapshot:
//   1. every phrase correction, in order (a regular-expression substitution
//      of every match);
//   2. the words (split at single spaces) replaced by their word corrections,
//      each looked up once;
//   3. the words that are not empty joined with one space;
//   4. each enabled plug-in sub-mode, in registration order;
//   5. the first character upper-cased (its full upper-case form), " i " and
//      "i'" upper-cased before the last two characters and " i" as the last
//      two, and a line break added;
//   6. with `speaker`, "[<id>] <name>: " in front.
// A phrase that steps 1 to 4 leave empty gives "": there is nothing to type.
// Positions count characters (code points), not bytes. Errors of a plug-in
// sub-mode reach the caller; ValueError when the phrase is not valid UTF-8.
std::string transform_phrase(const std::string& phrase, const SpeechTables& tables,
                             const std::optional<SpeakerLabel>& speaker = std::nullopt);

}  // namespace corvane
