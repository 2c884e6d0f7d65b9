/*
 * Gives access to the installed landmark models, reading a file from disk and accepting its bytes
 * only when their SHA-256 sum equals the one in a built-in table. The loading functions are
 * layered: load_model builds a network from what read_model parses, and read_model parses what
 * read_checked_model returns, so no unverified bytes reach the parser. check_model_files runs the
 * same check over the whole table without parsing. A failed step throws, and the errors for
 * missing or corrupt files name the set-up command.
 */
#include "lib/vision/model_files.h"

#include <openssl/evp.h>

#include <fstream>

#include "lib/common/errors.h"

namespace corvane::vision {

// The table is built on the first call and lives until the program ends, so references and
// pointers into it stay valid.
const std::vector<ModelFile>& model_files() {
  // Kept in step with scripts/fetch_models.sh.
  static const std::vector<ModelFile> files = {
      {"face_detection_short_range.tflite", "3bc182eb9f33925d9e58b5c8d59308a760f4adea8f282370e428c51212c26633"},
      {"face_landmark.tflite", "c603fa6149219a3e9487dc9abd7a0c24474c77263273d24868378cdf40aa26d1"},
      {"face_landmark_with_attention.tflite", "883b7411747bac657c30c462d305d312e9dec6adbf8b85e2f5d8d722fca9455d"},
      {"hand_landmark_full.tflite", "8c026882c9ec059ce0f8e75266bee5a9a23c341a40e0000df755374d3d1b9b68"},
      {"hand_landmark_lite.tflite", "d7fde8ac11f8ce03f8663775bfc323f4fc9f2a38062b4f4efa142874ef5b2a48"},
      {"palm_detection_full.tflite", "2f25e740121983f68ffc05f99991d524dc0ea812134f6316a26125816941ee85"},
      {"palm_detection_lite.tflite", "e9a4aaddf90dda56a87235303cf00e4c2d3fb28725f68fd88772997dac905c18"},
      {"pose_detection.tflite", "a63c614bef30d35947f13be361820b1e4e3bec9cfeebf4d11216a18373108e85"},
      {"pose_landmark_full.tflite", "e9a5c5cb17f736fafd4c2ec1da3b3d331d6edbe8a0d32395855aeb2cdfd64b9f"},
      {"pose_landmark_heavy.tflite", "59e42d71bcd44cbdbabc419f0ff76686595fd265419566bd4009ef703ea8e1fe"},
      {"pose_landmark_lite.tflite", "f17bfbecadb61c3be1baa8b8d851cc6619c870a87167b32848ad20db306b9d61"},
      {"handedness.txt", "3b82f0246870fec456c8632d455a4e1d5648d2836a7a513a271781144f525916"},
  };
  return files;
}

// Each byte gives two lowercase digits, high half first, so 0x3b becomes "3b". The sums in the
// table must be lowercase too, because they are compared as text.
std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr)) {
    throw RuntimeError("SHA-256 is not available");
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::vector<uint8_t> read_checked_model(const std::filesystem::path& dir, const std::string& name) {
  const ModelFile* entry = nullptr;
  for (const ModelFile& f : model_files()) {
    if (name == f.name) entry = &f;
  }
  // A name outside the table has no sum to check against, so it is refused before the disk is
  // touched.
  if (!entry) throw ValueError("unknown landmark model file '" + name + "'");
  const std::filesystem::path path = dir / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw FileNotFoundError("landmark model file " + path.string() + " is missing; install the models with: " +
                            SETUP_COMMAND);
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw OSError("could not read landmark model file " + path.string());
  if (sha256_hex(bytes) != entry->sha256) {
    throw ValueError("landmark model file " + path.string() +
                     " is corrupt (its SHA-256 sum does not match); install it again with: " + SETUP_COMMAND);
  }
  return bytes;
}

// Reads each file in full and drops its bytes; the first failure throws and ends the loop.
void check_model_files(const std::filesystem::path& dir) {
  for (const ModelFile& f : model_files()) read_checked_model(dir, f.name);
}

TfliteModel read_model(const std::filesystem::path& dir, const std::string& name) {
  return parse_tflite(read_checked_model(dir, name), name);
}

TfliteNet load_model(const std::filesystem::path& dir, const std::string& name,
                     const std::vector<std::string>& outputs) {
  return TfliteNet(read_model(dir, name), outputs);
}

}  // namespace corvane::vision
