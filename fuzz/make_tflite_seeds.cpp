// Writes the seed models of the model-reader fuzz target: small one- and
// two-operator models of our own, covering constant weights (float32, float16,
// int32), a sparse constant, operator options, a reshape and a custom operator.
// Usage: fuzz_make_tflite_seeds <folder>
#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using flatbuffers::Table;
using flatbuffers::uoffset_t;

constexpr flatbuffers::voffset_t f(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }
Offset<Table> table(uoffset_t o) { return Offset<Table>(o); }

struct TensorSpec {
  std::string name;
  std::vector<int32_t> shape;
  int8_t type = 0;       // FLOAT32
  uint32_t buffer = 0;   // 0: no data
  bool sparse = false;   // CSR over a 2-D shape
};

struct OpSpec {
  using Options = std::function<uoffset_t(FlatBufferBuilder&)>;
  OpSpec(int code, std::vector<int32_t> inputs, std::vector<int32_t> outputs, Options options = nullptr,
         std::string custom = "")
      : code(code), inputs(std::move(inputs)), outputs(std::move(outputs)), options(std::move(options)),
        custom(std::move(custom)) {}
  int code;
  std::vector<int32_t> inputs, outputs;
  Options options;  // null: none
  std::string custom;
};

std::vector<uint8_t> bytes_of(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

std::vector<uint8_t> floats(std::vector<float> v) { return bytes_of(v.data(), v.size() * 4); }

std::vector<uint8_t> model(const std::vector<TensorSpec>& tensors, const std::vector<std::vector<uint8_t>>& buffers,
                           const std::vector<OpSpec>& ops, std::vector<int32_t> inputs, std::vector<int32_t> outputs) {
  FlatBufferBuilder b;
  b.ForceDefaults(true);
  std::vector<Offset<Table>> tensor_tables;
  for (const auto& t : tensors) {
    auto shape = b.CreateVector(t.shape);
    auto name = b.CreateString(t.name);
    uoffset_t sparsity = 0;
    if (t.sparse) {
      // Rows dense, columns compressed: the values sit on the diagonal.
      const int rows = t.shape[0];
      std::vector<int32_t> segments, indices;
      for (int r = 0; r <= rows; ++r) segments.push_back(r);
      for (int r = 0; r < rows; ++r) indices.push_back(r);
      auto index_vector = [&](const std::vector<int32_t>& v) {
        auto values = b.CreateVector(v);
        auto start = b.StartTable();
        b.AddOffset(f(0), values);
        return table(b.EndTable(start));
      };
      auto seg = index_vector(segments);
      auto idx = index_vector(indices);
      auto start = b.StartTable();
      b.AddElement<int32_t>(f(1), rows, 0);
      auto dense_dim = table(b.EndTable(start));
      start = b.StartTable();
      b.AddElement<int8_t>(f(0), 1, 0);
      b.AddElement<uint8_t>(f(2), 1, 0);
      b.AddOffset(f(3), seg);
      b.AddElement<uint8_t>(f(4), 1, 0);
      b.AddOffset(f(5), idx);
      auto sparse_dim = table(b.EndTable(start));
      auto order = b.CreateVector(std::vector<int32_t>{0, 1});
      auto dims = b.CreateVector(std::vector{dense_dim, sparse_dim});
      start = b.StartTable();
      b.AddOffset(f(0), order);
      b.AddOffset(f(2), dims);
      sparsity = b.EndTable(start);
    }
    auto start = b.StartTable();
    b.AddOffset(f(0), shape);
    b.AddElement<int8_t>(f(1), t.type, 0);
    b.AddElement<uint32_t>(f(2), t.buffer, 0);
    b.AddOffset(f(3), name);
    if (sparsity) b.AddOffset(f(6), table(sparsity));
    tensor_tables.push_back(table(b.EndTable(start)));
  }
  auto tensor_vector = b.CreateVector(tensor_tables);

  std::vector<Offset<Table>> code_tables, op_tables;
  for (size_t i = 0; i < ops.size(); ++i) {
    const OpSpec& op = ops[i];
    auto custom = b.CreateString(op.custom);
    auto start = b.StartTable();
    b.AddElement<int8_t>(f(0), static_cast<int8_t>(op.code < 127 ? op.code : 127), 0);
    b.AddOffset(f(1), custom);
    b.AddElement<int32_t>(f(3), op.code, 0);
    code_tables.push_back(table(b.EndTable(start)));

    auto in = b.CreateVector(op.inputs);
    auto out = b.CreateVector(op.outputs);
    uoffset_t options = op.options ? op.options(b) : 0;
    start = b.StartTable();
    b.AddElement<uint32_t>(f(0), static_cast<uint32_t>(i), 0);
    b.AddOffset(f(1), in);
    b.AddOffset(f(2), out);
    if (options) b.AddOffset(f(4), table(options));
    op_tables.push_back(table(b.EndTable(start)));
  }
  auto op_vector = b.CreateVector(op_tables);
  auto in = b.CreateVector(inputs);
  auto out = b.CreateVector(outputs);
  auto start = b.StartTable();
  b.AddOffset(f(0), tensor_vector);
  b.AddOffset(f(1), in);
  b.AddOffset(f(2), out);
  b.AddOffset(f(3), op_vector);
  auto subgraph = table(b.EndTable(start));
  auto subgraphs = b.CreateVector(std::vector{subgraph});
  auto codes = b.CreateVector(code_tables);

  std::vector<Offset<Table>> buffer_tables;
  start = b.StartTable();
  buffer_tables.push_back(table(b.EndTable(start)));  // buffer 0: empty, as the format has it
  for (const auto& data : buffers) {
    auto d = b.CreateVector(data);
    start = b.StartTable();
    b.AddOffset(f(0), d);
    buffer_tables.push_back(table(b.EndTable(start)));
  }
  auto buffer_vector = b.CreateVector(buffer_tables);
  start = b.StartTable();
  b.AddElement<uint32_t>(f(0), 3, 0);
  b.AddOffset(f(1), codes);
  b.AddOffset(f(2), subgraphs);
  b.AddOffset(f(4), buffer_vector);
  b.Finish(table(b.EndTable(start)), "TFL3");
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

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
