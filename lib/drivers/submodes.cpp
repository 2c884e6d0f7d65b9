/*
 * Lets a file sub-mode exist only with two checked tables, so build_corrections can read every
 * replacement as a string without testing it.
 */
#include "lib/drivers/submodes.h"

#include "lib/common/errors.h"

namespace corvane {

namespace {

Json checked_table(Json table, const char* key) {
  // An empty object makes loops over an absent table run zero times.
  if (table.is_null()) return Json::object();
  if (!table.is_object()) {
    throw TypeError(std::string("\"") + key + "\" must be an object from text to replacement, not " +
                    repr_text(table));
  }
  // Stops at the first bad value, so the error names one key.
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (!it.value().is_string()) {
      throw TypeError(std::string("\"") + key + "\": the replacement of " + repr_text(Json(it.key())) +
                      " must be a text, not " + repr_text(it.value()));
    }
  }
  return table;
}

}  // namespace

JsonSubmode::JsonSubmode(Json single_words, Json multiple_words)
    : single_words(checked_table(std::move(single_words), "single_words")),
      multiple_words(checked_table(std::move(multiple_words), "multiple_words")) {}

}  // namespace corvane
