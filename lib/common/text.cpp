/*
 * Reads a file into a string block by block and turns failures into exceptions that name the file.
 */
#include "lib/common/text.h"

#include <fstream>

#include "lib/common/errors.h"

namespace corvane {

std::string read_file_text(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    throw FileNotFoundError("No such file or directory: '" + path.string() + "'");
  }
  if (std::filesystem::is_directory(path, ec)) throw OSError("Is a directory: '" + path.string() + "'");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OSError("Cannot open file: '" + path.string() + "'");
  std::string text;
  char buf[65536];
  // The last, short read fails yet still delivers bytes, so gcount decides. The limit is tested
  // before each block, so the text can exceed it by up to 65535 bytes.
  while (text.size() < max_bytes && in.read(buf, sizeof buf).gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) throw OSError("Cannot read file: '" + path.string() + "'");
  return text;
}

}  // namespace corvane
