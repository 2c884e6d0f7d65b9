/*
 * Resolves the path, runs the platform opener on it as a separate argument, waits, and turns a
 * non-zero exit status into an OSError.
 */
#include "lib/drivers/mac/system.h"

#include "lib/common/errors.h"
#include "lib/platform/shell.h"

namespace corvane {

void MacSystem::open_path(const std::string& path) {
  std::string full = platform::canonical_absolute(path);
  int status = platform::run_and_wait({platform::DEFAULT_OPENER, full});
  if (status != 0) {
    throw OSError("Command '" + std::string(platform::DEFAULT_OPENER) + " " + full +
                  "' returned non-zero exit status " + std::to_string(status) + ".");
  }
}

}  // namespace corvane
