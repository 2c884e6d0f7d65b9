/*
 * Opens a file under an flock, reads it whole and replaces it by way of a rename. The constructor
 * takes the optional writers' lock first and then the file's own, both against one deadline, and
 * the destructor lets them go. Because a rename puts a new file under the same path, a lock counts
 * only once the opened file is confirmed to be the one the path still names.
 */
#include "launcher/core/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "lib/common/file_replace.h"

namespace brelia {

namespace {

using Clock = std::chrono::steady_clock;

std::string error_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// Device and inode together identify a file; a path that has vanished counts as different, so the
// caller opens it again and reports it missing.
bool same_file(int fd, const std::filesystem::path& path) {
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Takes `lock` on `fd`, retrying until `deadline`; closes `fd` and throws when it cannot.
void lock_until(int& fd, int lock, Clock::time_point deadline) {
  // flock has no timeout of its own, so the lock is polled without blocking every 10 ms. At least
  // one attempt is made even with a wait of zero.
  while (::flock(fd, lock | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      ::close(std::exchange(fd, -1));
      throw FileError(error_text("the file cannot be locked", err));
    }
    if (Clock::now() >= deadline) {
      ::close(std::exchange(fd, -1));
      throw FileError("another program kept the file locked; please try again");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

LockedFile::LockedFile(const std::filesystem::path& path, Mode mode, std::chrono::milliseconds wait, Writers writers)
    : path_(path) {
  // One deadline serves both locks: with a wait of 100 ms, 80 ms spent on the writers' lock leaves
  // 20 ms for the file.
  const auto deadline = Clock::now() + wait;
  if (mode == Mode::Exclusive && writers == Writers::LockBeside) {
    // Beside the file a link points to, where the engine takes it.
    std::error_code ec;
    // This fails for a missing file, so no lock file is created beside a file that does not exist.
    const std::filesystem::path target = std::filesystem::canonical(path, ec);
    if (ec) throw FileError(ec == std::errc::no_such_file_or_directory ? "the file does not exist"
                                                                       : "the file cannot be found: " + ec.message());
    const std::filesystem::path lock_path = corvane::writers_lock_path(target);
    writers_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (writers_fd_ < 0) throw FileError(error_text(("the lock file " + lock_path.string() + " cannot be opened").c_str(), errno));
    lock_until(writers_fd_, LOCK_EX, deadline);
  }
  try {
    const int flags = mode == Mode::Exclusive ? O_RDWR : O_RDONLY;
    const int lock = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
    while (true) {
      // Close-on-exec keeps a started program from inheriting the descriptor, which would hold the
      // lock beyond this object's life.
      fd_ = ::open(path.c_str(), flags | O_CLOEXEC);
      if (fd_ < 0) {
        int err = errno;
        if (err == ENOENT) throw FileError("the file does not exist");
        throw FileError(error_text("the file cannot be opened", err));
      }
      lock_until(fd_, lock, deadline);
      if (same_file(fd_, path)) return;
      // Another writer replaced the file while we waited: lock the new one.
      ::close(std::exchange(fd_, -1));
    }
  } catch (...) {
    // The destructor does not run when the constructor throws, so the writers' lock must be
    // released here.
    if (writers_fd_ >= 0) ::close(writers_fd_);
    throw;
  }
}

LockedFile::~LockedFile() {
  // Closing the last descriptor releases its lock: the file's before the writers'.
  if (fd_ >= 0) ::close(fd_);
  if (writers_fd_ >= 0) ::close(writers_fd_);
}

std::string LockedFile::read_all() const {
  std::string out;
  char buf[65536];
  off_t offset = 0;
  while (true) {
    // Reading at an explicit offset leaves the file position alone, so every call starts from the
    // first byte.
    ssize_t n = ::pread(fd_, buf, sizeof buf, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(error_text("the file cannot be read", errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    offset += n;
  }
}

// Afterwards fd_ still refers to the file that was renamed over, so read_all would return the old
// content.
void LockedFile::replace_all(const std::string& text) {
  std::error_code ec;
  // The link is resolved first so that the rename replaces its target and not the link itself.
  const std::filesystem::path target = std::filesystem::canonical(path_, ec);
  if (ec) throw FileError("the file cannot be found again: " + ec.message());
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw FileError(error_text("the file cannot be examined", errno));
  try {
    corvane::replace_file(target, text, st.st_mode, path_.string());
  } catch (const corvane::ReplaceFileError& e) {
    // Callers need to catch only FileError; SaveSettings relies on it to put the configuration
    // back.
    throw FileError(e.what());
  }
}

}  // namespace brelia
