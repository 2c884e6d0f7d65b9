#include "lib/vision/solutions.h"

#include <cstdlib>

#include "lib/common/errors.h"
#include "lib/common/program_dir.h"

namespace corvane::vision {

std::filesystem::path default_model_dir() {
  if (const char* dir = std::getenv("CORVANE_MODEL_DIR"); dir && *dir) return dir;
  // Beside the program, as its other data, so that a copied or installed engine reads its own.
  return program_dir() / "data" / "ml_models" / "landmarks";
}

void check_rgb_frame(const cv::Mat& image) {
  if (image.empty()) throw ValueError("the landmark solutions need a picture, but the frame is empty");
  if (image.dims != 2 || image.depth() != CV_8U || image.channels() != 3) {
    throw ValueError("the landmark solutions need an 8-bit RGB picture of height x width x 3, got " +
                     std::to_string(image.channels()) + " channel(s) of depth " + std::to_string(image.depth()));
  }
}

}  // namespace corvane::vision
