/*
 * Replaces a file by writing a complete temporary one beside it and renaming that over the target.
 * The order of write, sync, close and rename matters: the name moves only once the new content is
 * on disk.
 */
#include "lib/common/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace corvane {

namespace {

[[noreturn]] void fail(const char* step, const std::string& file, int err) {
  throw ReplaceFileError(std::string(step) + " '" + file + "': " + std::strerror(err), err);
}

}  // namespace

std::filesystem::path writers_lock_path(const std::filesystem::path& target) { return target.string() + ".lock"; }

void replace_file(const std::filesystem::path& target, const std::string& text, std::optional<mode_t> mode,
                  const std::string& shown) {
  const std::string temp = target.string() + ".tmp";
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) fail("Cannot open", temp, errno);
  try {
    // The new file keeps the old one's permissions.
    if (mode && ::fchmod(out, *mode & 07777) != 0) fail("Cannot set the mode of", temp, errno);
    // A write may take only part of the text, so the loop goes on from the bytes already accepted.
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(out, text.data() + done, text.size() - done);
      if (n < 0) {
        // A signal interrupted the call before anything was written; the same bytes are tried
        // again.
        if (errno == EINTR) continue;
        fail("Cannot write", temp, errno);
      }
      done += static_cast<size_t>(n);
    }
    if (::fsync(out) != 0) fail("Cannot sync", temp, errno);
    // A failed close is a write the file system refused late.
    if (::close(std::exchange(out, -1)) != 0) fail("Cannot close", temp, errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail("Cannot replace", shown, errno);
  } catch (...) {
    // The descriptor is -1 once close was tried, so it is never closed twice.
    if (out >= 0) ::close(out);
    ::unlink(temp.c_str());
    throw;
  }
  // The rename itself reaches the disk with the folder.
  const std::filesystem::path folder = target.parent_path();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place here, so a folder that cannot be opened is no failure.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace corvane
