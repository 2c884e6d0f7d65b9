#pragma once
// The installed landmark model files: their names and SHA-256 sums, the check
// that the engine runs at start, and loading a checked file into a network.

#include <filesystem>
#include <string>
#include <vector>

#include "lib/vision/tflite_net.h"

namespace corvane::vision {

struct ModelFile {
  const char* name;
  const char* sha256;
};

// Every file that scripts/fetch_models.sh installs.
const std::vector<ModelFile>& model_files();

// The set-up command named in the errors.
inline constexpr const char* SETUP_COMMAND = "bash scripts/setup.sh";

// Reads `dir/name` and checks its SHA-256. Throws FileNotFoundError for a
// missing file and ValueError for a corrupt one; both name the file and the
// set-up command.
std::vector<uint8_t> read_checked_model(const std::filesystem::path& dir, const std::string& name);

// Checks every model file in `dir`; throws as read_checked_model does.
void check_model_files(const std::filesystem::path& dir);

// Reads, checks and parses one model file, for callers that build more than
// one network from it or read its operators themselves.
TfliteModel read_model(const std::filesystem::path& dir, const std::string& name);

// Reads, checks, parses and builds the network of one model file.
TfliteNet load_model(const std::filesystem::path& dir, const std::string& name,
                     const std::vector<std::string>& outputs = {});

// Hex SHA-256 of a byte string.
std::string sha256_hex(const std::vector<uint8_t>& bytes);

}  // namespace corvane::vision
