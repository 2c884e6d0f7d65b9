#pragma once
// Runs one test in another working directory (the engine's data paths are
// relative to it) and goes back afterwards.

#include <filesystem>

namespace corvane::testing {

class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
};

// The source tree, whose data/ holds the shipped assets.
inline std::filesystem::path source_dir() { return CORVANE_SOURCE_DIR; }

}  // namespace corvane::testing
