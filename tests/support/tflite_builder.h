/*
 * Serialises a model as a FlatBuffer by writing table slots by number, without generated schema
 * classes. model() works from the leaves up: tensors, operator codes and operators, the subgraph,
 * the buffers, then the root. FlatBuffers demands this order, as a string, vector or table can't
 * be created while another table is open. Tensors, operators and buffers refer to each other by
 * position, so the order of the lists passed in matters.
 */
#pragma once
// Writes small model files in the model format the engine reads, from a list
// of tensors, constant buffers and operators: for the model-reader tests and
// the fuzzer's seed models.
#include <flatbuffers/flatbuffers.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing::tflite {

using flatbuffers::FlatBufferBuilder;
using flatbuffers::Offset;
using flatbuffers::Table;
using flatbuffers::uoffset_t;

// Field id to its slot in a table.
constexpr flatbuffers::voffset_t f(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }
// Gives a raw offset from EndTable the type that AddOffset and CreateVector take; nothing is
// checked.
inline Offset<Table> table(uoffset_t o) { return Offset<Table>(o); }

struct TensorSpec {
  std::string name;
  std::vector<int32_t> shape;
  int8_t type = 0;       // FLOAT32
  // Other values count from 1 into the `buffers` given to model(): 1 means buffers[0].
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

inline std::vector<uint8_t> bytes_of(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// Four bytes per value, in the host's byte order.
inline std::vector<uint8_t> floats(std::vector<float> v) { return bytes_of(v.data(), v.size() * 4); }

// A model of one subgraph: `buffers` become buffers 1..n (0 stays empty, as
// the format has it); each operator gets an operator code of its own.
inline std::vector<uint8_t> model(const std::vector<TensorSpec>& tensors,
                                  const std::vector<std::vector<uint8_t>>& buffers, const std::vector<OpSpec>& ops,
                                  std::vector<int32_t> inputs, std::vector<int32_t> outputs) {
  FlatBufferBuilder b;
  // Fields equal to their default are normally dropped; this stores them too, so type 0 and buffer
  // 0 are really in the file.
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
      // Row r owns the entries from segments[r] up to segments[r + 1]. Three rows give segments 0,
      // 1, 2, 3 and indices 0, 1, 2: one value per row, in column r, so the tensor's buffer holds
      // three values and not nine.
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
      // Slot 0, the dimension's format, is left out and reads as its default, dense.
      b.AddElement<int32_t>(f(1), rows, 0);
      auto dense_dim = table(b.EndTable(start));
      start = b.StartTable();
      b.AddElement<int8_t>(f(0), 1, 0);
      // A union takes two slots, a type byte and then the offset: slots 2 and 4 tag the tables in
      // slots 3 and 5.
      b.AddElement<uint8_t>(f(2), 1, 0);
      b.AddOffset(f(3), seg);
      b.AddElement<uint8_t>(f(4), 1, 0);
      b.AddOffset(f(5), idx);
      auto sparse_dim = table(b.EndTable(start));
      // Rows are walked first, then columns; `dims` must list its entries in this same order.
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
    // Left out for a dense tensor, so a reader finds no sparsity table at all.
    if (sparsity) b.AddOffset(f(6), table(sparsity));
    tensor_tables.push_back(table(b.EndTable(start)));
  }
  auto tensor_vector = b.CreateVector(tensor_tables);

  std::vector<Offset<Table>> code_tables, op_tables;
  for (size_t i = 0; i < ops.size(); ++i) {
    const OpSpec& op = ops[i];
    auto custom = b.CreateString(op.custom);
    auto start = b.StartTable();
    // This older slot is one signed byte, so larger codes are capped at 127 and slot 3 carries the
    // full number: code 40 is stored as 40 in both, code 150 as 127 here and 150 there.
    b.AddElement<int8_t>(f(0), static_cast<int8_t>(op.code < 127 ? op.code : 127), 0);
    b.AddOffset(f(1), custom);
    b.AddElement<int32_t>(f(3), op.code, 0);
    code_tables.push_back(table(b.EndTable(start)));

    auto in = b.CreateVector(op.inputs);
    auto out = b.CreateVector(op.outputs);
    // The callback runs while no table is open, so it can build its own; it returns the finished
    // table's offset, or 0 to leave the options out.
    uoffset_t options = op.options ? op.options(b) : 0;
    start = b.StartTable();
    // Operator i uses code entry i, as each pass adds exactly one of each; two operators of the
    // same kind still get two entries.
    b.AddElement<uint32_t>(f(0), static_cast<uint32_t>(i), 0);
    b.AddOffset(f(1), in);
    b.AddOffset(f(2), out);
    if (options) b.AddOffset(f(4), table(options));
    op_tables.push_back(table(b.EndTable(start)));
  }
  auto op_vector = b.CreateVector(op_tables);
  // Both lists are positions in `tensors`, written as given.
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
  // The identifier must be four characters; it lands in bytes 4 to 7, after the root offset.
  b.Finish(table(b.EndTable(start)), "TFL3");
  // The builder frees its memory on return, so the bytes are copied out.
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

}  // namespace corvane::testing::tflite
