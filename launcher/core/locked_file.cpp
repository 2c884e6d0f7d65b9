#include "launcher/core/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace brelia {

namespace {

std::string error_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

bool same_file(int fd, const std::filesystem::path& path) {
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

LockedFile::LockedFile(const std::filesystem::path& path, Mode mode, std::chrono::milliseconds wait) : path_(path) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const int flags = mode == Mode::Exclusive ? O_RDWR : O_RDONLY;
  const int lock = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  while (true) {
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd_ < 0) {
      int err = errno;
      if (err == ENOENT) throw FileError("the file does not exist");
      throw FileError(error_text("the file cannot be opened", err));
    }
    bool locked = false;
    while (!locked) {
      if (::flock(fd_, lock) == 0) {
        locked = true;
      } else if (errno == EWOULDBLOCK || errno == EINTR) {
        if (std::chrono::steady_clock::now() >= deadline) {
          ::close(fd_);
          fd_ = -1;
          throw FileError("another program kept the file locked; please try again");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw FileError(error_text("the file cannot be locked", err));
      }
    }
    if (same_file(fd_, path)) return;
    // Another writer replaced the file while we waited: lock the new one.
    ::close(fd_);
    fd_ = -1;
  }
}

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

std::string LockedFile::read_all() const {
  std::string out;
  char buf[65536];
  off_t offset = 0;
  while (true) {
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

void LockedFile::replace_all(const std::string& text) {
  if (::ftruncate(fd_, 0) != 0) throw FileError(error_text("the file cannot be emptied", errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(error_text("the file cannot be written", errno));
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd_) != 0) throw FileError(error_text("the file cannot be synced to the disk", errno));
}

}  // namespace brelia
