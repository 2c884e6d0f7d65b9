#include "lib/common/text.h"

#include <fstream>
#include <sstream>

#include "lib/common/errors.h"

namespace corvane {

std::string read_file_text(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    throw FileNotFoundError("No such file or directory: '" + path.string() + "'");
  }
  if (std::filesystem::is_directory(path, ec)) throw OSError("Is a directory: '" + path.string() + "'");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError("Cannot open file: '" + path.string() + "'");
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) throw OSError("Cannot read file: '" + path.string() + "'");
  return buf.str();
}

}  // namespace corvane
