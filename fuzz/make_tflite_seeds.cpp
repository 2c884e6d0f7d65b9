// Writes the seed models of the model-reader fuzz target: small one- and
// two-operator models of our own, covering constant weights (float32, float16,
// int32), a sparse constant, operator options, a reshape and a custom operator.
// Usage: fuzz_make_tflite_seeds <folder>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "support/tflite_builder.h"

namespace {

using namespace corvane::testing::tflite;

enum { ADD = 0, CONV_2D = 3, FULLY_CONNECTED = 9, RELU = 19, RESHAPE = 22, CUSTOM = 32, MAX_POOL_2D = 17, DENSIFY = 124 };

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_tflite_seeds <folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  auto save = [&](const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };

  save("relu.tflite", model({{"input", {1, 4, 4, 3}}, {"output", {1, 4, 4, 3}}}, {}, {{RELU, {0}, {1}}}, {0}, {1}));

  // 3x3 convolution of 2 channels to 2, weights and bias stored, stride 1, same padding, RELU.
  std::vector<float> weights(2 * 3 * 3 * 2);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<float>(i % 5) * 0.1f - 0.2f;
  save("conv.tflite",
       model({{"input", {1, 6, 6, 2}}, {"weights", {2, 3, 3, 2}, 0, 1}, {"bias", {2}, 0, 2}, {"output", {1, 6, 6, 2}}},
             {floats(weights), floats({0.5f, -0.5f})},
             {{CONV_2D, {0, 1, 2}, {3}, [](FlatBufferBuilder& b) {
                 auto start = b.StartTable();
                 b.AddElement<int8_t>(f(0), 0, 0);
                 b.AddElement<int32_t>(f(1), 1, 0);
                 b.AddElement<int32_t>(f(2), 1, 0);
                 b.AddElement<int8_t>(f(3), 1, 0);
                 return b.EndTable(start);
               }}},
             {0}, {3}));

  // A sum with a float16 constant, then a 2x2 max pool.
  const uint16_t halves[4] = {0x3c00, 0xbc00, 0x3800, 0x0001};  // 1, -1, 0.5, the smallest subnormal
  save("add_pool.tflite",
       model({{"input", {1, 4, 4, 4}}, {"half", {4}, 1, 1}, {"sum", {1, 4, 4, 4}}, {"pooled", {1, 2, 2, 4}}},
             {bytes_of(halves, sizeof halves)},
             {{ADD, {0, 1}, {2}, nullptr},
              {MAX_POOL_2D, {2}, {3}, [](FlatBufferBuilder& b) {
                 auto start = b.StartTable();
                 b.AddElement<int8_t>(f(0), 1, 0);
                 b.AddElement<int32_t>(f(1), 2, 0);
                 b.AddElement<int32_t>(f(2), 2, 0);
                 b.AddElement<int32_t>(f(3), 2, 0);
                 b.AddElement<int32_t>(f(4), 2, 0);
                 return b.EndTable(start);
               }}},
             {0}, {3}));

  // A reshape whose new shape is an int32 constant and an option.
  const int32_t shape[2] = {1, 12};
  save("reshape.tflite",
       model({{"input", {1, 2, 2, 3}}, {"shape", {2}, 2, 1}, {"output", {1, 12}}}, {bytes_of(shape, sizeof shape)},
             {{RESHAPE, {0, 1}, {2}, [](FlatBufferBuilder& b) {
                 auto dims = b.CreateVector(std::vector<int32_t>{1, 12});
                 auto start = b.StartTable();
                 b.AddOffset(f(0), dims);
                 return b.EndTable(start);
               }}},
             {0}, {2}));

  // A fully connected layer whose weights are stored sparse and densified.
  save("sparse.tflite",
       model({{"input", {1, 1, 1, 4}}, {"sparse", {4, 4}, 0, 1, true}, {"weights", {4, 4}}, {"output", {1, 4}}},
             {floats({1, 2, 3, 4})},
             {{DENSIFY, {1}, {2}, nullptr}, {FULLY_CONNECTED, {0, 2, -1}, {3}, nullptr}}, {0}, {3}));

  save("custom.tflite",
       model({{"input", {1, 4, 4, 3}}, {"output", {1, 4, 4, 3}}}, {}, {{CUSTOM, {0}, {1}, nullptr, "Landmarks2TransformMatrix"}},
             {0}, {1}));
  return 0;
}
