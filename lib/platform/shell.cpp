#include "lib/platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "lib/common/errors.h"

extern char** environ;

namespace corvane::platform {

void spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) throw ValueError("spawn_detached: no program given");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    throw OSError("Cannot start '" + argv[0] + "': " + std::strerror(rc));
  }
  // Reap the handler when it ends so that it leaves no zombie behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

void open_with_default_handler(const std::string& target) { spawn_detached({"xdg-open", target}); }

}  // namespace corvane::platform
