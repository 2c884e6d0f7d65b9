#pragma once
// Speech sub-modes: changes that transcription makes to the text it types.
// A file sub-mode replaces words and phrases from two tables read from a file;
// a plug-in sub-mode transforms the whole text in code. Each has a switch,
// off when the object is made, that the speech recogniser thread reads at
// every phrase while mode loads and speech commands flip it.

#include <atomic>
#include <memory>
#include <string>

#include "lib/common/json.h"

namespace corvane {

class JsonSubmode {
 public:
  // `single_words`: word to replacement; `multiple_words`: phrase to replacement.
  JsonSubmode(Json single_words, Json multiple_words)
      : single_words(std::move(single_words)), multiple_words(std::move(multiple_words)) {}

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

  virtual std::string transform_text(const std::string& text) = 0;

  std::atomic<bool> enabled{false};
};

using JsonSubmodePtr = std::shared_ptr<JsonSubmode>;
using PluginSubmodePtr = std::shared_ptr<PluginSubmode>;

}  // namespace corvane
