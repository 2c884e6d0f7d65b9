#pragma once
// The folder of the running program. Its data (models, speech library, the
// configuration's relative paths) stands beside it, so that a copied or
// installed engine reads its own and not the source tree's.

#include <filesystem>

namespace corvane {

inline std::filesystem::path program_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

}  // namespace corvane
