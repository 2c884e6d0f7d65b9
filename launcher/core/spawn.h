#pragma once
// Starts the engine as a process of its own.

#include <filesystem>

namespace brelia {

// Starts `program` with no arguments, the launcher's environment and working
// folder, no descriptors beyond standard input, output and error, default
// signal handling, and does not wait for it. Returns 0, or the error number
// of the failed start.
int StartProgram(const std::filesystem::path& program);

}  // namespace brelia
