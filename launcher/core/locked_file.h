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

  // Replaces the whole content by `text`, synced to the disk, every step
  // checked; needs the exclusive lock.
  //  - InPlace rewrites the locked file itself. The engine's configuration
  //    store writes its file so and does not re-open a file renamed over while
  //    it waited for the lock, so its file is written so too.
  //  - Renamed writes "<file>.tmp" beside the file (keeping its permissions),
  //    syncs it and renames it over the file, then syncs the folder: a crash
  //    leaves the old file or the new one, whole, and a reader never sees a
  //    partly written file. A link is followed.
  enum class Replace { InPlace, Renamed };
  void replace_all(const std::string& text, Replace how);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace brelia
