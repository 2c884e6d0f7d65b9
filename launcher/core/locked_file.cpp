#include "launcher/core/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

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

void LockedFile::replace_all(const std::string& text, Replace how) {
  auto write_all = [&](int fd) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FileError(error_text("the file cannot be written", errno));
      }
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) throw FileError(error_text("the file cannot be synced to the disk", errno));
  };
  if (how == Replace::InPlace) {
    if (::ftruncate(fd_, 0) != 0) throw FileError(error_text("the file cannot be emptied", errno));
    write_all(fd_);
    return;
  }

  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(path_, ec);
  if (ec) throw FileError("the file cannot be found again: " + ec.message());
  const std::filesystem::path temp = target.string() + ".tmp";
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw FileError(error_text("the file cannot be examined", errno));
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) throw FileError(error_text("a new file cannot be made beside it", errno));
  try {
    if (::fchmod(out, st.st_mode & 07777) != 0) throw FileError(error_text("the new file's permissions cannot be set", errno));
    write_all(out);
    int fd = std::exchange(out, -1);
    if (::close(fd) != 0) throw FileError(error_text("the new file cannot be closed", errno));
    if (::rename(temp.c_str(), target.c_str()) != 0) throw FileError(error_text("the file cannot be replaced", errno));
  } catch (...) {
    if (out >= 0) ::close(out);
    ::unlink(temp.c_str());
    throw;
  }
  // The rename reaches the disk with its folder.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace brelia
