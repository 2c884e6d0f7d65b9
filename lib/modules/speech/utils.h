#pragma once
// The speaker database and the path check of the speech recogniser.
//
// The database ("data/speech_submodes/json/speakers.json") is one JSON object
// from speaker id ("0", "1", ...) to {"name", "username", "vector"}, in
// enrolment order. It is a configuration store of its own: the same
// transactions, file locks and layout as the engine's configuration, and no
// override file.

#include <memory>
#include <string>
#include <vector>

#include "lib/common/json.h"
#include "lib/config.h"

namespace corvane {

class SpeakersConfig : public Config {
 public:
  static constexpr const char* PATH = "data/speech_submodes/json/speakers.json";

  explicit SpeakersConfig(std::string path = PATH);

  // The entries in stored order. The file is read the first time it is
  // found; later calls use what this store read or last wrote. A missing file
  // is an empty database. A file that does not parse or does not hold an
  // object throws, naming the file (and is read again on the next call, so a
  // repaired file is taken up); it is never written over.
  Json entries();

  // Enrols a speaker and returns the new id: the number of entries, or the
  // next free number when a hand-edited file already uses it. The entry is
  // the one change of a transaction on that id, so another process that
  // wrote the same id since this store read the file makes the commit fail
  // with the configuration's conflict error and nothing is written. A missing
  // file is created first (as an empty database, never over a file another
  // process made meanwhile).
  std::string add_speaker(const std::string& name, const std::string& username, const Json& vector);
};

// The process-wide database, made on first use with the default path.
SpeakersConfig& speakers_config();
void install_speakers_config(std::shared_ptr<SpeakersConfig> store);

// Throws FileNotFoundError "[Check_path] Path <path> was not found" for the
// first path that is neither a file nor a folder; the rest are not tested.
void check_paths(const std::vector<std::string>& paths);

}  // namespace corvane
