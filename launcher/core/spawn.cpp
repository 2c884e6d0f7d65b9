#include "launcher/core/spawn.h"

#include <signal.h>
#include <spawn.h>

#include <string>

extern char** environ;

namespace brelia {

int StartProgram(const std::filesystem::path& program) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  // Only 0, 1 and 2 reach the engine; closing those too would let its first
  // opened file take over standard output.
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The engine starts with the default signal handling and no blocked signals,
  // whatever the toolkit set up in the launcher.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) {
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace brelia
