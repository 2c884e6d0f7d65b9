#pragma once
// One of the engine's files, opened and locked the way the engine's
// configuration store locks it: an flock on the file itself, shared to read,
// exclusive from read to write. Waiting for another holder is bounded.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace brelia {

// A file that cannot be opened, locked, read or written; the message says why
// (without the path, which the caller names).
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LockedFile {
 public:
  enum class Mode { Shared, Exclusive };

  // Opens the existing file at `path` and locks it, waiting at most `wait` for
  // other holders. A file that another writer replaced (renamed over) while we
  // waited is opened again, so the lock always covers the file the path names.
  LockedFile(const std::filesystem::path& path, Mode mode, std::chrono::milliseconds wait);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // The whole content.
  std::string read_all() const;

  // Replaces the whole content by `text`, then syncs it to the disk; every
  // step is checked. Needs the exclusive lock.
  void replace_all(const std::string& text);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace brelia
