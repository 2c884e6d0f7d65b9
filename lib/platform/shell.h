#pragma once
// Opening files, folders and web addresses with the desktop's default handler.
// The handler is `xdg-open`, started directly with posix_spawnp: the target is
// passed as one argument and never goes through a shell.

#include <string>
#include <vector>

namespace corvane::platform {

// The program that opens a path or address with its default handler.
inline constexpr const char* DEFAULT_OPENER = "xdg-open";

// Starts `argv[0]` (looked up on PATH) with the arguments `argv`, without a
// shell, and returns once it has started; the child is reaped in the
// background. Throws OSError naming the program when it cannot be started.
void spawn_detached(const std::vector<std::string>& argv);

// Runs `argv` as spawn_detached does and waits for it to end. Returns its exit
// status (128 + the signal number when a signal ended it). Throws OSError
// naming the program when it cannot be started.
int run_and_wait(const std::vector<std::string>& argv);

// Opens a file or folder with its default handler. The path is used as given
// (callers make it absolute). Throws OSError when the handler cannot start.
void open_with_default_handler(const std::string& target);

// `path` made absolute against the working directory, with "." and ".."
// removed and symbolic links resolved as far as the path exists.
std::string canonical_absolute(const std::string& path);

}  // namespace corvane::platform
