/*
 * Resolves a path and checks that it exists before handing it to the desktop's default handler.
 */
#include "lib/drivers/linux/system.h"

#include <filesystem>

#include "lib/common/errors.h"
#include "lib/platform/shell.h"

namespace corvane {

void LinuxSystem::open_path(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(fs::path(path)), ec);
  // If resolving links fails, the plain absolute path goes to the existence check.
  if (ec) full = fs::absolute(fs::path(path));
  if (!fs::exists(full, ec)) {
    throw FileNotFoundError("The system cannot find the path specified: '" + full.string() + "'");
  }
  platform::open_with_default_handler(full.string());
}

}  // namespace corvane
