#pragma once
// Speech sub-modes: changes that transcription makes to the text it types.
// A file sub-mode replaces words and phrases from two tables read from a file;
// a plug-in sub-mode transforms the whole text in code. Each has a switch,
// off when the object is made, that the speech controller sets when sub-modes
// are enabled or disabled; the recogniser thread reads the controller's
// published tables, never these objects while they are switched.

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/common/json.h"

namespace corvane {

class JsonSubmode {
 public:
  // `single_words`: word to replacement; `multiple_words`: pattern (a regular
  // expression) to replacement template. Both are JSON objects whose values
  // are texts; null counts as an empty table. TypeError naming the table and
  // the key otherwise: a replacement that is not text would fail only when a
  // phrase is typed. Patterns are compiled when the sub-mode is enabled.
  JsonSubmode(Json single_words, Json multiple_words);

  const Json single_words;
  const Json multiple_words;
  std::atomic<bool> enabled{false};
};

class PluginSubmode {
 public:
  PluginSubmode() = default;
  virtual ~PluginSubmode() = default;
  PluginSubmode(const PluginSubmode&) = delete;
  PluginSubmode& operator=(const PluginSubmode&) = delete;

  // The whole phrase, after the file sub-modes' corrections and before the
  // capitals; runs on the recogniser thread, so it must be a pure text function.
  virtual std::string transform_text(const std::string& text) = 0;

  std::atomic<bool> enabled{false};
};

using JsonSubmodePtr = std::shared_ptr<JsonSubmode>;
using PluginSubmodePtr = std::shared_ptr<PluginSubmode>;

// Sub-modes by name, in the order their names were first registered.
template <class T>
using NamedList = std::vector<std::pair<std::string, T>>;

}  // namespace corvane
