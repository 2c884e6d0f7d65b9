/*
 * Starts programs through spawn, which hands back a process id, and collects their exit through
 * wait_for, either on a detached thread or in the calling one.
 */
#include "lib/platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "lib/common/errors.h"
#include "lib/common/thread_name.h"

extern char** environ;

namespace corvane::platform {

namespace {

pid_t spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) throw ValueError("spawn: no program given");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, so rc goes to strerror. The
  // pointers in args borrow from argv, which outlives the call.
  int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) {
    throw OSError("Cannot start '" + argv[0] + "': " + std::strerror(rc));
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handler can interrupt the wait; only then is it tried again.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

void spawn_detached(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv);
  // Reap the handler when it ends so that it leaves no zombie behind.
  std::thread([pid] {
    name_this_thread("open wait");
    wait_for(pid);
  }).detach();
}

int run_and_wait(const std::vector<std::string>& argv) { return wait_for(spawn(argv)); }

void open_with_default_handler(const std::string& target) { spawn_detached({DEFAULT_OPENER, target}); }

std::string canonical_absolute(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(fs::path(path)), ec);
  // When links cannot be resolved, ".." is removed from the text alone: "/a/b/../c" becomes
  // "/a/c".
  if (ec) full = fs::absolute(fs::path(path)).lexically_normal();
  return full.string();
}

}  // namespace corvane::platform
