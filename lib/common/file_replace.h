#pragma once
// Crash-safe replacement of a whole file, shared by the engine's configuration
// store and the settings launcher: both write data/config.json, and a kill at
// any moment must leave the old content or the new, complete. Depends on
// nothing but the C and C++ libraries, so that the launcher can link it
// without the engine.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace corvane {

// A step of a replacement that failed: "Cannot write '<file>': <reason>".
// `error` is the errno value.
class ReplaceFileError : public std::runtime_error {
 public:
  ReplaceFileError(const std::string& what, int error) : std::runtime_error(what), error(error) {}
  int error;
};

// The file that writers of `target` lock, beside it: "<target>.lock". The
// rename replaces the file itself, so a lock on it would not keep out a writer
// that opened the new one; the lock file is never replaced.
std::filesystem::path writers_lock_path(const std::filesystem::path& target);

// Writes `text` to "<target>.tmp" beside `target` (with `mode` as its
// permissions, 0644 when none), syncs it, renames it over `target` and syncs
// the folder. `shown` names the file in messages. The caller holds the
// writers' lock. On failure the temporary file is removed, `target` is left
// as it was and ReplaceFileError says which step failed.
void replace_file(const std::filesystem::path& target, const std::string& text, std::optional<mode_t> mode,
                  const std::string& shown);

}  // namespace corvane
