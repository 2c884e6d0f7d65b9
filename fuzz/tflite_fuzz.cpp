// The model reader: whatever bytes a model file holds, reading it (and the
// constants it stores, sparse ones included) and building the network either
// works or ends in one of the engine's own errors, which the start-up check
// reports with the file's name.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "lib/common/errors.h"
#include "lib/vision/tflite_model.h"
#include "lib/vision/tflite_net.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    vision::TfliteModel model = vision::parse_tflite(std::vector<uint8_t>(data, data + size), "fuzz.tflite");
    for (size_t i = 0; i < model.tensors.size(); ++i) (void)model.constant(static_cast<int>(i));
    vision::TfliteNet net(model);
    // A small network also runs once, on a picture of its input's size.
    const size_t pixels = static_cast<size_t>(std::max(net.input_height(), 0)) *
                          static_cast<size_t>(std::max(net.input_width(), 0)) *
                          static_cast<size_t>(std::max(net.input_channels(), 0));
    if (pixels > 0 && pixels <= 65536 && net.input_channels() <= 4) {
      cv::Mat input(net.input_height(), net.input_width(), CV_32FC(net.input_channels()), cv::Scalar::all(0.5));
      (void)net.forward(input);
    }
  } catch (const Error&) {
  }
  return 0;
}
