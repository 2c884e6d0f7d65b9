#pragma once
// One of the engine's files, opened and locked the way the engine's
// configuration store locks it: an flock on the file itself, shared to read,
// exclusive from read to write; a writer of the configuration also holds the
// writers' lock file beside it ("<file>.lock"), as the engine's writers do.
// Waiting for another holder is bounded.

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace brelia {

// A file that cannot be opened, locked, read or written; the message says why
// (naming only files other than the one the caller names).
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LockedFile {
 public:
  enum class Mode { Shared, Exclusive };
  // Whether an exclusive holder also takes the writers' lock beside the file:
  // the configuration's writers exclude each other through it, since the file
  // itself is replaced by every write.
  enum class Writers { FileLockOnly, LockBeside };

  // Opens the existing file at `path` and locks it (the writers' lock first,
  // when asked), waiting at most `wait` for other holders. A file that another
  // writer replaced (renamed over) while we waited is opened again, so the
  // lock always covers the file the path names.
  LockedFile(const std::filesystem::path& path, Mode mode, std::chrono::milliseconds wait,
             Writers writers = Writers::FileLockOnly);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // The whole content.
  std::string read_all() const;

  // Replaces the whole content by `text` the crash-safe way the engine writes
  // its configuration: "<file>.tmp" beside the file (keeping its
  // permissions), synced, renamed over the file, the folder synced. A crash
  // leaves the old file or the new one, whole, and a reader never sees a
  // partly written or empty file. A link is followed. Needs the exclusive lock.
  void replace_all(const std::string& text);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int writers_fd_ = -1;
};

}  // namespace brelia
