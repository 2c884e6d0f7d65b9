#include "launcher/core/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

extern char** environ;

namespace brelia {

namespace {

// The most of the engine's last output that a box shows.
constexpr size_t TAIL_BYTES = 2000;
constexpr size_t TAIL_LINES = 15;

// `stderr_fd` becomes the program's standard error.
int spawn(const std::filesystem::path& program, int stderr_fd, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  int rc = posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  // Only 0, 1 and 2 reach the engine; closing those too would let its first
  // opened file take over standard output.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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
    rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed standard error loses the copy, never the engine's output
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// The last lines of `text`: at most TAIL_LINES, and at most TAIL_BYTES of them.
std::string last_lines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t start = 0, lines = 0;
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] == '\n' && ++lines == TAIL_LINES) {
      start = i + 1;
      break;
    }
  }
  std::string tail = text.substr(start);
  if (tail.size() > TAIL_BYTES) tail = "..." + tail.substr(tail.size() - TAIL_BYTES);
  return tail;
}

}  // namespace

EngineProcess::~EngineProcess() {
  if (output_ >= 0) ::close(output_);
  if (pidfd_ >= 0) ::close(pidfd_);
}

int EngineProcess::Start(const std::filesystem::path& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pid_t pid = 0;
  const int rc = spawn(program, fds[1], pid);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return rc;
  }
  pid_ = pid;
  output_ = fds[0];
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // -1 on old kernels: the watch then polls
  return 0;
}

int EngineProcess::relay(int timeout_ms) {
  if (output_ < 0) return -1;
  pollfd p{output_, POLLIN, 0};
  int ready = ::poll(&p, 1, timeout_ms);
  if (ready < 0 && errno == EINTR) return 0;
  char buffer[4096];
  ssize_t n = ready > 0 ? ::read(output_, buffer, sizeof buffer) : 0;
  if (ready == 0 || (n < 0 && errno == EINTR)) return 0;
  if (n <= 0) {
    ::close(output_);
    output_ = -1;
    return -1;
  }
  write_all(STDERR_FILENO, buffer, static_cast<size_t>(n));
  tail_.append(buffer, static_cast<size_t>(n));
  if (tail_.size() > 4 * TAIL_BYTES) tail_.erase(0, tail_.size() - 2 * TAIL_BYTES);
  return 1;
}

std::string EngineProcess::WatchStart(std::chrono::milliseconds watch) {
  if (pid_ < 0 || watched_) return "";
  watched_ = true;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + watch;
  int status = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return "";  // still running: it started
    // Wake for output, for the engine's end, or (without a pidfd) every 50 ms to look.
    pollfd p[2] = {{output_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    int wait_ms = static_cast<int>(left);
    if (pidfd_ < 0) wait_ms = std::min(wait_ms, 50);
    int ready = ::poll(p, 2, wait_ms);
    if (ready < 0 && errno != EINTR) return "";
    if (output_ >= 0 && (p[0].revents & (POLLIN | POLLHUP)) != 0) relay(0);
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0) return "";  // reaped elsewhere: nothing to report
  }
  reaped_ = true;
  // What it wrote before it ended (a bounded amount: a descendant holding
  // the pipe open and writing on does not hold the box back).
  for (int reads = 0; reads < 256 && relay(0) > 0; ++reads) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::string text = "Corvane stopped right after it started (";
  text += WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                            : "ended by signal " + std::to_string(WTERMSIG(status));
  text += ").";
  const std::string said = last_lines(tail_);
  text += said.empty() ? "\n\nIt wrote no message." : "\n\nIts last messages:\n" + said;
  return text;
}

void EngineProcess::RelayToEnd() {
  while (relay(-1) >= 0) {
  }
  if (pid_ >= 0 && !reaped_) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
}

}  // namespace brelia
