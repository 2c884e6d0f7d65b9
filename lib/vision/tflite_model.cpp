/*
 * Turns the bytes of a TFLite file into a TfliteModel and expands its constant tensors to floats
 * on request. parse_tflite walks the FlatBuffers tables from the root, first buffers and operator
 * codes, then the tensors and operators that refer to them by index. Every table is wrapped in a
 * TableReader, which shares one Verifier and throws ValueError on malformed data. Tensor data is
 * not copied: it points into the bytes the model owns, and constant() later decodes it and, for
 * sparse tensors, fills in the zeros.
 */
#include "lib/vision/tflite_model.h"

#include <flatbuffers/flatbuffers.h>

#include <cstring>
#include <fstream>

#include "lib/common/errors.h"

namespace corvane::vision {
namespace {

using flatbuffers::Offset;
using flatbuffers::Table;
using flatbuffers::Vector;
using flatbuffers::Verifier;

// A FlatBuffers vtable starts with two 16-bit sizes, followed by one 16-bit entry per field, so
// field 0 is at offset 4 and field 3 at 10. The ids used below are positions in the TFLite schema
// and must match it.
constexpr flatbuffers::voffset_t field(int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); }

// Reads one table of the file, verifying each field before it is read.
class TableReader {
 public:
  // Checks only the table's start and vtable; each field is checked when it is read. A null table
  // fails as well, so optional tables must be tested before they are wrapped.
  TableReader(const Table* table, Verifier& verifier, std::string what)
      : table_(table), verifier_(verifier), what_(std::move(what)) {
    if (!table_ || !table_->VerifyTableStart(verifier_)) fail("table");
  }
  // Entering a table raises the verifier's nesting depth and this lowers it again. Without it,
  // tensors read one after another would count as nested and soon exceed the depth limit.
  ~TableReader() { verifier_.EndTable(); }
  // A copy would end the same table twice and upset that depth count.
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  bool has(int id) const { return table_->GetOptionalFieldOffset(field(id)) != 0; }

  template <class T>
  T scalar(int id, T fallback) {
    // An absent field passes the check and yields fallback. FlatBuffers writers normally leave out
    // fields that hold their default, so fallback has to be the schema's default.
    if (!table_->VerifyField<T>(verifier_, field(id), sizeof(T))) fail("field " + std::to_string(id));
    return table_->GetField<T>(field(id), fallback);
  }

  // Verifies the offset but not the table it leads to; the caller does that by wrapping the result
  // in a TableReader. Null when the field is absent.
  const Table* table(int id) {
    if (!table_->VerifyOffset(verifier_, field(id))) fail("field " + std::to_string(id));
    return table_->GetPointer<const Table*>(field(id));
  }

  template <class T>
  const Vector<T>* vector(int id) {
    if (!table_->VerifyOffset(verifier_, field(id))) fail("field " + std::to_string(id));
    auto* vec = table_->GetPointer<const Vector<T>*>(field(id));
    // Accepts null, which stands for an absent vector. For a vector of offsets this covers the
    // offsets themselves, not the tables behind them.
    if (!verifier_.VerifyVector(vec)) fail("vector " + std::to_string(id));
    return vec;
  }

  template <class T>
  std::vector<int> ints(int id) {
    // Widens the stored integer type to int; an absent vector and an empty one both give an empty
    // list.
    std::vector<int> out;
    if (auto* vec = vector<T>(id)) out.assign(vec->begin(), vec->end());
    return out;
  }

  const Vector<Offset<Table>>* tables(int id) { return vector<Offset<Table>>(id); }

  std::string string(int id) {
    if (!table_->VerifyOffset(verifier_, field(id))) fail("field " + std::to_string(id));
    auto* str = table_->GetPointer<const flatbuffers::String*>(field(id));
    if (!verifier_.VerifyString(str)) fail("string " + std::to_string(id));
    return str ? str->str() : std::string();
  }

  [[noreturn]] void fail(const std::string& part) const {
    throw ValueError("malformed " + what_ + ": bad " + part);
  }

 private:
  const Table* table_;
  Verifier& verifier_;
  std::string what_;
};

// Union type codes of the sparse index vectors.
enum { INT32_VECTOR = 1, UINT16_VECTOR = 2, UINT8_VECTOR = 3 };

// Reads a union, which the file stores as two fields: a type byte at type_id and the table at
// value_id. An absent table gives an empty list whatever the type says, as is usual for a dense
// dimension.
std::vector<int> read_index_vector(TableReader& dim, int type_id, int value_id, Verifier& verifier,
                                   const std::string& what) {
  const int type = dim.scalar<uint8_t>(type_id, 0);
  const Table* t = dim.table(value_id);
  if (!t) return {};
  TableReader vec(t, verifier, what);
  switch (type) {
    case INT32_VECTOR: return vec.ints<int32_t>(0);
    case UINT16_VECTOR: return vec.ints<uint16_t>(0);
    case UINT8_VECTOR: return vec.ints<uint8_t>(0);
    default: vec.fail("sparse index type " + std::to_string(type));
  }
}

tflite::Sparsity read_sparsity(const Table* table, Verifier& verifier, const std::string& what) {
  TableReader r(table, verifier, what);
  tflite::Sparsity s;
  s.traversal_order = r.ints<int32_t>(0);
  s.block_map = r.ints<int32_t>(1);
  if (auto* dims = r.tables(2)) {
    // One entry per level of the traversal order, block levels included, and in that order;
    // densify indexes dims by level, not by tensor dimension.
    for (auto* d : *dims) {
      TableReader dim(d, verifier, what);
      tflite::Sparsity::Dim out;
      out.sparse = dim.scalar<int8_t>(0, 0) == 1;
      out.dense_size = dim.scalar<int32_t>(1, 0);
      out.segments = read_index_vector(dim, 2, 3, verifier, what);
      out.indices = read_index_vector(dim, 4, 5, verifier, what);
      s.dims.push_back(std::move(out));
    }
  }
  return s;
}

// The same field id means different things for different operators, so op.code must be set before
// this call. Operators without a case keep the defaults of tflite::Operator, as do those whose
// options table is absent.
void read_options(tflite::Operator& op, const Table* options, Verifier& verifier, const std::string& what) {
  if (!options) return;
  TableReader o(options, verifier, what);
  using namespace tflite;
  switch (op.code) {
    case CONV_2D:
      op.padding = o.scalar<int8_t>(0, 0);
      op.stride_w = o.scalar<int32_t>(1, 0);
      op.stride_h = o.scalar<int32_t>(2, 0);
      op.activation = o.scalar<int8_t>(3, 0);
      // Dilation falls back to 1, the schema's default, because a file with undilated kernels
      // normally omits it.
      op.dilation_w = o.scalar<int32_t>(4, 1);
      op.dilation_h = o.scalar<int32_t>(5, 1);
      break;
    case DEPTHWISE_CONV_2D:
      op.padding = o.scalar<int8_t>(0, 0);
      op.stride_w = o.scalar<int32_t>(1, 0);
      op.stride_h = o.scalar<int32_t>(2, 0);
      // The multiplier takes id 3 here, which moves activation and dilation one id further than in
      // CONV_2D.
      op.depth_multiplier = o.scalar<int32_t>(3, 0);
      op.activation = o.scalar<int8_t>(4, 0);
      op.dilation_w = o.scalar<int32_t>(5, 1);
      op.dilation_h = o.scalar<int32_t>(6, 1);
      break;
    case MAX_POOL_2D:
    case AVERAGE_POOL_2D:
      op.padding = o.scalar<int8_t>(0, 0);
      op.stride_w = o.scalar<int32_t>(1, 0);
      op.stride_h = o.scalar<int32_t>(2, 0);
      op.filter_w = o.scalar<int32_t>(3, 0);
      op.filter_h = o.scalar<int32_t>(4, 0);
      op.activation = o.scalar<int8_t>(5, 0);
      break;
    case ADD:
    case MUL:
    case FULLY_CONNECTED:
      // These three share a case because each has its activation at id 0; their other options are
      // not read.
      op.activation = o.scalar<int8_t>(0, 0);
      break;
    case CONCATENATION:
      op.axis = o.scalar<int32_t>(0, 0);
      op.activation = o.scalar<int8_t>(1, 0);
      break;
    case RESHAPE:
      op.new_shape = o.ints<int32_t>(0);
      break;
    case RESIZE_BILINEAR:
      op.align_corners = o.scalar<uint8_t>(2, 0) != 0;
      op.half_pixel_centers = o.scalar<uint8_t>(3, 0) != 0;
      break;
    case MEAN:
      op.keep_dims = o.scalar<uint8_t>(0, 0) != 0;
      break;
    case DEPTH_TO_SPACE:
      op.block_size = o.scalar<int32_t>(0, 0);
      break;
    case STRIDED_SLICE:
      op.begin_mask = o.scalar<int32_t>(0, 0);
      op.end_mask = o.scalar<int32_t>(1, 0);
      op.ellipsis_mask = o.scalar<int32_t>(2, 0);
      op.new_axis_mask = o.scalar<int32_t>(3, 0);
      op.shrink_axis_mask = o.scalar<int32_t>(4, 0);
      break;
    default: break;
  }
}

// Widens an IEEE half to a float by moving the exponent from bias 15 to bias 127 and the mantissa
// up 13 bits. 0x3E00 has exponent 15 and mantissa 0x200, which become 127 and half of the mantissa
// range: 1.5.
float half_to_float(uint16_t h) {
  const uint32_t sign = (h & 0x8000u) << 16;
  uint32_t exp = (h >> 10) & 0x1f;
  uint32_t mant = h & 0x3ffu;
  uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {  // subnormal: normalise
      // A float can hold these values as normal numbers, so the leading one is shifted up to bit
      // 10 and the exponent lowered for each shift. For 0x0001 that takes ten shifts, from 113 to
      // 103, which is 2^-24.
      exp = 127 - 15 + 1;
      while ((mant & 0x400u) == 0) {
        mant <<= 1;
        --exp;
      }
      mant &= 0x3ffu;
      bits = sign | (exp << 23) | (mant << 13);
    }
  } else if (exp == 31) {
    // Infinity and NaN: the exponent stays all ones, and a nonzero mantissa is kept so that NaN
    // remains NaN.
    bits = sign | 0x7f800000u | (mant << 13);
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::vector<float> decode_values(const tflite::Tensor& t, const std::string& what) {
  size_t elem = 0;
  switch (t.type) {
    case tflite::FLOAT32: elem = 4; break;
    case tflite::FLOAT16: elem = 2; break;
    case tflite::INT32: elem = 4; break;
    default: throw ValueError(what + ": constant tensor '" + t.name + "' has unsupported type " + std::to_string(t.type));
  }
  // Ten bytes of FLOAT32, for example, are refused here rather than cut down to two values.
  if (t.size % elem != 0) throw ValueError(what + ": constant tensor '" + t.name + "' has a partial element");
  std::vector<float> out(t.size / elem);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* p = t.data + i * elem;
    if (t.type == tflite::FLOAT32) {
      // memcpy, because the data is a plain byte vector in the file and need not be aligned for
      // the element type.
      std::memcpy(&out[i], p, 4);
    } else if (t.type == tflite::FLOAT16) {
      uint16_t h;
      std::memcpy(&h, p, 2);
      out[i] = half_to_float(h);
    } else {
      int32_t v;
      std::memcpy(&v, p, 4);
      // Integers are exact as floats up to 2^24 in magnitude; larger ones may be rounded.
      out[i] = static_cast<float>(v);
    }
  }
  return out;
}

// The most elements a sparse constant may expand to (256 MiB of floats).
constexpr size_t MAX_DENSE_ELEMENTS = size_t{1} << 26;

// Expands sparse values into the dense shape, following the traversal order
// and block map of the sparsity parameters.
std::vector<float> densify(const tflite::Tensor& t, const std::vector<float>& values, const std::string& what) {
  const tflite::Sparsity& s = *t.sparsity;
  const int rank = static_cast<int>(t.shape.size());
  const int levels = static_cast<int>(s.traversal_order.size());
  auto bad = [&](const std::string& why) -> ValueError {
    return ValueError(what + ": sparse tensor '" + t.name + "': " + why);
  };
  // There is one level per tensor dimension plus one per block dimension. Each level needs an
  // entry in dims, and each block dimension an entry in block_map naming the tensor dimension it
  // divides.
  if (levels < rank || static_cast<int>(s.dims.size()) != levels ||
      static_cast<int>(s.block_map.size()) != levels - rank) {
    throw bad("sparsity parameters do not match the shape");
  }
  std::vector<int> block_size(levels - rank, 1);
  for (int level = 0; level < levels; ++level) {
    const int d = s.traversal_order[level];
    if (d < 0 || d >= levels) throw bad("bad traversal order");
    // dims follows the levels while block_size follows the block dimensions, hence the two
    // different indices.
    if (d >= rank) block_size[d - rank] = s.dims[level].dense_size;
  }
  for (int b : s.block_map) {
    if (b < 0 || b >= rank) throw bad("bad block map");
  }
  // A few bytes of sparsity can describe billions of elements: refuse a dense
  // size no model of ours comes near before allocating it.
  size_t total = 1;
  for (int d : t.shape) {
    const size_t n = d < 0 ? 0 : static_cast<size_t>(d);
    // Dividing the limit instead of multiplying first keeps the test itself from overflowing. A
    // zero or negative dimension makes the total 0.
    if (n != 0 && total > MAX_DENSE_ELEMENTS / n) throw bad("the dense shape is too large");
    total *= n;
  }
  // The positions the walk below visits on each level are bounded the same
  // way, so that dimensions a file makes up cannot keep it walking for hours.
  size_t positions = 1;
  for (const auto& dim : s.dims) {
    const size_t n = dim.sparse ? 1 : dim.dense_size < 0 ? 0 : static_cast<size_t>(dim.dense_size);
    if (n != 0 && positions > MAX_DENSE_ELEMENTS / n) throw bad("the sparsity dimensions are too large");
    // A sparse level lists its positions, so the count restarts from the number of indices; a
    // dense level multiplies it. Dense 64, sparse with 300 indices, then dense 4 gives 64, 300 and
    // 1200.
    positions = dim.sparse ? dim.indices.size() : positions * n;
    if (positions > MAX_DENSE_ELEMENTS) throw bad("the sparsity dimensions are too large");
  }
  std::vector<float> dense(total, 0.f);
  std::vector<int> index(levels, 0);
  // The values have no positions of their own: they are consumed in the order the walk reaches its
  // leaves, so changing the loop order below would misplace them.
  size_t next = 0;
  // prev is the running position on the level above, which a sparse level uses to pick its
  // segment. The lambda receives itself as self because it cannot name itself.
  auto populate = [&](auto&& self, int level, int prev) -> void {
    if (level == levels) {
      std::vector<int> orig(rank, 0);
      for (int i = 0; i < rank; ++i) orig[s.traversal_order[i]] = index[i];
      for (int i = rank; i < levels; ++i) {
        const int b = s.traversal_order[i] - rank;
        if (b < 0) throw bad("bad traversal order");
        const int od = s.block_map[b];
        // Joins the block number and the offset within the block. For a 4 x 4 tensor in 2 x 2
        // blocks, block (1, 0) with offset (1, 1) gives row 1 * 2 + 1 = 3 and column 0 * 2 + 1 =
        // 1, so flat becomes 3 * 4 + 1 = 13.
        orig[od] = orig[od] * block_size[b] + index[i];
      }
      size_t flat = 0;
      for (int i = 0; i < rank; ++i) {
        // Indices come from the file, and blocks may reach past the shape, so each coordinate is
        // checked before it enters the row-major position.
        if (orig[i] < 0 || orig[i] >= t.shape[i]) throw bad("index out of range");
        flat = flat * t.shape[i] + orig[i];
      }
      if (next >= values.size()) throw bad("fewer values than indices");
      dense[flat] = values[next++];
      return;
    }
    const auto& dim = s.dims[level];
    if (!dim.sparse) {
      for (int i = 0; i < dim.dense_size; ++i) {
        index[level] = i;
        // Numbers the positions of this level across all parents: parent 2 of a level of size 4
        // gives its entry 3 the number 11.
        self(self, level + 1, prev * dim.dense_size + i);
      }
    } else {
      // Segments hold one boundary more than there are parent positions. With {0, 2, 2, 5}, parent
      // 0 owns indices 0 and 1, parent 1 none and parent 2 indices 2 to 4.
      if (prev < 0 || prev + 1 >= static_cast<int>(dim.segments.size())) throw bad("segment out of range");
      const int begin = dim.segments[prev], end = dim.segments[prev + 1];
      if (begin < 0 || end < begin || end > static_cast<int>(dim.indices.size())) throw bad("bad segments");
      for (int i = begin; i < end; ++i) {
        index[level] = dim.indices[i];
        // Passes on the place in the index list, not the coordinate stored there, because the next
        // level's segments are numbered by place.
        self(self, level + 1, i);
      }
    }
  };
  populate(populate, 0, 0);
  // Together with the check at the leaves this demands exactly one stored value per visited
  // position.
  if (next != values.size()) throw bad("more values than indices");
  return dense;
}

// Null for a code not listed, which lets operator_name fall back to the number.
const char* builtin_name(int code) {
  using namespace tflite;
  switch (code) {
    case ADD: return "ADD";
    case AVERAGE_POOL_2D: return "AVERAGE_POOL_2D";
    case CONCATENATION: return "CONCATENATION";
    case CONV_2D: return "CONV_2D";
    case DEPTHWISE_CONV_2D: return "DEPTHWISE_CONV_2D";
    case DEPTH_TO_SPACE: return "DEPTH_TO_SPACE";
    case DEQUANTIZE: return "DEQUANTIZE";
    case FULLY_CONNECTED: return "FULLY_CONNECTED";
    case LOGISTIC: return "LOGISTIC";
    case MAX_POOL_2D: return "MAX_POOL_2D";
    case MUL: return "MUL";
    case RELU: return "RELU";
    case RELU6: return "RELU6";
    case RESHAPE: return "RESHAPE";
    case RESIZE_BILINEAR: return "RESIZE_BILINEAR";
    case CUSTOM: return "CUSTOM";
    case PAD: return "PAD";
    case MEAN: return "MEAN";
    case STRIDED_SLICE: return "STRIDED_SLICE";
    case PRELU: return "PRELU";
    case DENSIFY: return "DENSIFY";
    // Common operators these models do not use, named in error messages.
    case 25: return "SOFTMAX";
    case 28: return "TANH";
    case 36: return "GATHER";
    case 39: return "TRANSPOSE";
    case 41: return "SUB";
    case 42: return "DIV";
    case 43: return "SQUEEZE";
    case 49: return "SPLIT";
    case 53: return "CAST";
    default: return nullptr;
  }
}

}  // namespace

// An empty shape is a scalar and counts one element; a negative dimension counts as 0.
size_t element_count(const std::vector<int>& shape) {
  size_t n = 1;
  for (int d : shape) n *= static_cast<size_t>(d < 0 ? 0 : d);
  return n;
}

std::string TfliteModel::operator_name(const tflite::Operator& op) const {
  // Custom operators all share one builtin code, so only the custom string tells them apart.
  if (op.code == tflite::CUSTOM) return op.custom_code;
  if (const char* n = builtin_name(op.code)) return n;
  return "builtin operator " + std::to_string(op.code);
}

std::optional<std::vector<float>> TfliteModel::constant(int index) const {
  // Index -1, an optional input left out, ends here too. Nullopt means that there is no constant,
  // while a constant that cannot be decoded throws.
  if (index < 0 || index >= static_cast<int>(tensors.size())) return std::nullopt;
  const tflite::Tensor& t = tensors[index];
  if (!t.data || t.size == 0) return std::nullopt;
  std::vector<float> values = decode_values(t, name);
  // Must come before the count check, since a sparse tensor stores fewer values than its shape has
  // elements. densify does its own counting.
  if (t.sparsity) return densify(t, values, name);
  if (values.size() != element_count(t.shape)) {
    throw ValueError(name + ": constant tensor '" + t.name + "' holds " + std::to_string(values.size()) +
                     " values for " + std::to_string(element_count(t.shape)) + " elements");
  }
  return values;
}

TfliteModel parse_tflite(std::vector<uint8_t> bytes, const std::string& name) {
  TfliteModel model;
  model.name = name;
  // Moved before any pointer is taken, because the tensors will point into this storage. Moving a
  // vector keeps its heap storage, so the pointers still hold when the model is returned.
  model.bytes = std::move(bytes);
  const uint8_t* base = model.bytes.data();
  const size_t size = model.bytes.size();
  // The root offset and the identifier take four bytes each, so the size is tested before the
  // identifier is read.
  if (size < 8 || !flatbuffers::BufferHasIdentifier(base, "TFL3")) {
    throw ValueError(name + " is not a TFLite model (no TFL3 identifier)");
  }
  Verifier::Options vopts;
  vopts.max_tables = 10'000'000;
  Verifier verifier(base, size, vopts);
  const std::string what = "model file " + name;
  TableReader root(flatbuffers::GetRoot<Table>(base), verifier, what);

  // Buffers: constant data.
  std::vector<std::pair<const uint8_t*, size_t>> buffers;
  if (auto* bufs = root.tables(4)) {
    for (auto* b : *bufs) {
      TableReader br(b, verifier, what);
      auto* data = br.vector<uint8_t>(0);
      if (data && data->size()) {
        buffers.emplace_back(data->data(), data->size());
      } else {
        // An empty buffer normally means that the tensor has no constant. One whose data lies
        // elsewhere must be refused, or its weights would be taken for a value computed at run
        // time.
        if (br.scalar<uint64_t>(1, 0) > 1) br.fail("buffer stored outside the flatbuffer");
        // Empty buffers get an entry too, because tensors refer to buffers by position.
        buffers.emplace_back(nullptr, 0);
      }
    }
  }

  // Operator codes.
  struct Code {
    int builtin;
    std::string custom;
  };
  std::vector<Code> codes;
  if (auto* cs = root.tables(1)) {
    for (auto* c : *cs) {
      TableReader cr(c, verifier, what);
      const int deprecated = cr.scalar<int8_t>(0, 0);
      // Older files have only the 8-bit code; newer ones put larger codes in field 3 and a
      // placeholder in field 0. The larger of the two is right for both: 3 with field 3 absent
      // gives 3, and 127 with 150 gives 150.
      const int builtin = cr.scalar<int32_t>(3, 0);
      codes.push_back({std::max(deprecated, builtin), cr.string(1)});
    }
  }

  auto* subgraphs = root.tables(2);
  if (!subgraphs || subgraphs->size() != 1) {
    throw ValueError(name + ": expected exactly one subgraph, found " +
                     std::to_string(subgraphs ? subgraphs->size() : 0));
  }
  TableReader sg(subgraphs->Get(0), verifier, what);
  if (auto* ts = sg.tables(0)) {
    for (auto* t : *ts) {
      TableReader tr(t, verifier, what);
      tflite::Tensor tensor;
      tensor.shape = tr.ints<int32_t>(0);
      tensor.type = tr.scalar<int8_t>(1, 0);
      const uint32_t buffer = tr.scalar<uint32_t>(2, 0);
      tensor.name = tr.string(3);
      // Index 0 is accepted even when the file has no buffers; the tensor then has no data and
      // constant() gives nullopt.
      if (buffer >= buffers.size() && buffer != 0) tr.fail("buffer index of tensor '" + tensor.name + "'");
      if (buffer < buffers.size()) {
        tensor.data = buffers[buffer].first;
        tensor.size = buffers[buffer].second;
      }
      if (const Table* sp = tr.table(6)) tensor.sparsity = read_sparsity(sp, verifier, what);
      model.tensors.push_back(std::move(tensor));
    }
  }
  const int tensor_count = static_cast<int>(model.tensors.size());
  // -1 marks an operator's optional input that is left out; a subgraph's own
  // inputs and outputs must all be tensors.
  auto check_indices = [&](const std::vector<int>& idx, const std::string& where, int lowest = -1) {
    for (int i : idx) {
      if (i < lowest || i >= tensor_count) throw ValueError(name + ": " + where + " names tensor " + std::to_string(i) + " of " + std::to_string(tensor_count));
    }
  };
  model.inputs = sg.ints<int32_t>(1);
  model.outputs = sg.ints<int32_t>(2);
  check_indices(model.inputs, "the input list", 0);
  check_indices(model.outputs, "the output list", 0);
  if (auto* ops = sg.tables(3)) {
    for (auto* o : *ops) {
      TableReader orr(o, verifier, what);
      tflite::Operator op;
      const uint32_t opcode = orr.scalar<uint32_t>(0, 0);
      // This is a position in the operator code list, not an operator code itself.
      if (opcode >= codes.size()) orr.fail("operator code index " + std::to_string(opcode));
      op.code = codes[opcode].builtin;
      op.custom_code = codes[opcode].custom;
      op.inputs = orr.ints<int32_t>(1);
      op.outputs = orr.ints<int32_t>(2);
      check_indices(op.inputs, "an operator input");
      check_indices(op.outputs, "an operator output");
      read_options(op, orr.table(4), verifier, what);
      // Copied into the operator, unlike tensor data, so it does not depend on the model's bytes.
      if (auto* custom = orr.vector<uint8_t>(5)) op.custom_options.assign(custom->begin(), custom->end());
      model.operators.push_back(std::move(op));
    }
  }
  return model;
}

TfliteModel read_tflite(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileNotFoundError("model file not found: " + path.string());
  // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
  // iterators take every byte, whitespace included.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file does not set bad, so only a real read error throws. An empty file
  // passes and is refused by the size check in parse_tflite.
  if (in.bad()) throw OSError("could not read model file " + path.string());
  return parse_tflite(std::move(bytes), path.filename().string());
}

}  // namespace corvane::vision
