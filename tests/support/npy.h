/*
 * Turns a .npy file into a shape and one flat float vector. The magic and version bytes give the
 * size of the text header, whose dictionary gives the element type, order and shape; the data
 * follows directly, so the reads must keep this order.
 */
#pragma once
// Reads the float32 arrays of .npy files (little-endian, C order) for tests.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::testing {

struct NpyArray {
  std::vector<int> shape;
  std::vector<float> data;
};

inline NpyArray read_npy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  char magic[8];
  in.read(magic, 8);
  if (std::memcmp(magic, "\x93NUMPY", 6) != 0) throw std::runtime_error(path + " is not a .npy file");
  uint32_t header_len = 0;
  // Version 1 stores the header length in two bytes, later versions in four.
  if (magic[6] == 1) {
    uint16_t len;
    in.read(reinterpret_cast<char*>(&len), 2);
    header_len = len;
  } else {
    in.read(reinterpret_cast<char*>(&header_len), 4);
  }
  std::string header(header_len, '\0');
  in.read(header.data(), header_len);
  if (header.find("'<f4'") == std::string::npos || header.find("'fortran_order': False") == std::string::npos) {
    throw std::runtime_error(path + " is not a C-ordered float32 array");
  }
  NpyArray a;
  const size_t open = header.find('(', header.find("'shape'")), close = header.find(')', open);
  std::string dims = header.substr(open + 1, close - open - 1);
  // Starting at 1 makes the empty shape "()" a single scalar; "(2, 3)" gives tokens "2" and " 3",
  // hence 6 elements.
  size_t count = 1;
  for (size_t pos = 0; pos < dims.size();) {
    size_t comma = dims.find(',', pos);
    std::string tok = dims.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (tok.find_first_of("0123456789") != std::string::npos) {
      a.shape.push_back(std::stoi(tok));
      count *= a.shape.back();
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  a.data.resize(count);
  in.read(reinterpret_cast<char*>(a.data.data()), static_cast<std::streamsize>(count * 4));
  // Stream failure persists, so this also catches a header cut short.
  if (!in) throw std::runtime_error(path + " is truncated");
  return a;
}

}  // namespace corvane::testing
