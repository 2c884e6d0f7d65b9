/*
 * Resolves a path, checks that it exists and opens that same resolved form.
 */
#include "lib/drivers/windows/system.h"

#include <filesystem>

#include "lib/common/errors.h"
#include "lib/platform/shell.h"

namespace corvane {

void WindowsSystem::open_path(const std::string& path) {
  std::string full = platform::canonical_absolute(path);
  std::error_code ec;
  // With `ec`, a failed lookup yields false instead of throwing filesystem_error.
  if (!std::filesystem::exists(full, ec)) {
    throw FileNotFoundError("The system cannot find the path specified: '" + full + "'");
  }
  platform::open_with_default_handler(full);
}

}  // namespace corvane
