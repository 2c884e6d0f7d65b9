/*
 * Turns a parsed TFLite model into a fixed list of stages and runs them. At construction a
 * temporary builder checks the operators that the wanted outputs need, sorts them into XNNPACK
 * subgraphs and hand-written operators, gives each tensor passed between stages a fixed address,
 * and stores both kinds of stage in the implementation object. Runtimes are then created over
 * those addresses, so an inference just runs the stages in order and copies the outputs that share
 * data. The input must be filled before a run, and the next run overwrites the results. Changing
 * the thread pool rebuilds the runtimes but not the stages.
 */
#include "lib/vision/tflite_net.h"

#include <pthreadpool.h>
#include <sys/mman.h>
#include <xnnpack.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "lib/common/errors.h"
#include "lib/vision/attention_ops.h"
#include "lib/vision/pool_chooser.h"

namespace corvane::vision {
namespace {

namespace tfl = tflite;

// XNNPACK may read this far past the end of an input.
constexpr size_t PAD_FLOATS = XNN_EXTRA_BYTES / sizeof(float);
// The largest tensor a model may declare (256 MB of floats).
constexpr size_t MAX_ELEMENTS = size_t{1} << 26;
// Stands for an open bound where a clamp range is asked for, so "no activation" is the range from
// minus to plus infinity.
constexpr float INF = std::numeric_limits<float>::infinity();

// A code without a case here is still reported, by its number, for example "status 42".
std::string status_text(xnn_status s) {
  switch (s) {
    case xnn_status_success: return "success";
    case xnn_status_uninitialized: return "not initialised";
    case xnn_status_invalid_parameter: return "invalid parameter";
    case xnn_status_invalid_state: return "invalid state";
    case xnn_status_unsupported_parameter: return "unsupported parameter";
    case xnn_status_unsupported_hardware: return "unsupported processor";
    case xnn_status_out_of_memory: return "out of memory";
  }
  return "status " + std::to_string(static_cast<int>(s));
}

// XNNPACK's memory (packed weights, indirection buffers, workspaces) on huge
// pages: an inference streams it all from rest, and the same kernels ran
// slower over scattered 4 KiB pages (measured on one core: the palm, hand and
// pose detector networks 4-9 % faster this way, the face networks 1-5 %). Blocks up to half a huge page share 2 MiB chunks, each given back
// once its last block is freed; larger blocks get pages of their own. The
// pages are mapped fresh (heap memory touched before stays on small pages).
// Only loading and unloading a model allocates here.
class HugePageArena {
 public:
  static constexpr size_t PAGE = size_t{2} << 20;

  // Requests above 1 MiB, in size or alignment, get a mapping of their own, rounded up to whole 2
  // MiB pages: 1.5 MiB takes one page, 3 MiB takes two. Smaller ones are cut one after another
  // from the current chunk. A failed mapping gives null, as malloc does.
  void* allocate(size_t alignment, size_t size) {
    std::lock_guard<std::mutex> lock(mu_);
    if (size > PAGE / 2 || alignment > PAGE / 2) {
      char* p = pages(size);
      if (p) blocks_[p] = Block{1, round_up(size)};
      return p;
    }
    // Chunks start on a 2 MiB boundary, so an offset that is a multiple of the alignment gives an
    // aligned address: with 100 bytes used and alignment 64 the block starts at 128. The maximum
    // with 1 keeps an alignment of 0 from dividing by zero.
    size_t at = round_up(used_, std::max<size_t>(alignment, 1));
    // A request that does not fit opens a new chunk and gives up the tail of the old one, which
    // stays mapped while blocks in it are in use. current_ changes after the mapping has
    // succeeded, so a failure leaves the arena as it was.
    if (!current_ || at + size > PAGE) {
      char* chunk = pages(PAGE);
      if (!chunk) return nullptr;
      if (current_ && blocks_[current_].live == 0) release(current_);
      current_ = chunk;
      blocks_[chunk] = Block{0, PAGE};
      at = 0;
    }
    used_ = at + size;
    ++blocks_[current_].live;
    return current_ + at;
  }

  void free(void* p) {
    if (!p) return;
    // Clearing the low 21 bits gives the start of the mapping: 0x40212340 becomes 0x40200000. This
    // works for small blocks, which lie inside one aligned chunk, and for large ones, which begin
    // at the start of their mapping. Anything that moves a large block away from its start would
    // break this lookup.
    char* base = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~(PAGE - 1));
    std::lock_guard<std::mutex> lock(mu_);
    auto it = blocks_.find(base);
    // A pointer whose base is not in the map is ignored, and a chunk with other live blocks stays
    // mapped.
    if (it == blocks_.end() || --it->second.live > 0) return;
    // The current chunk is rewound instead of unmapped, so the next small allocation needs no new
    // mapping.
    if (base == current_) {
      used_ = 0;  // empty: filled again from the start
    } else {
      release(base);
    }
  }

 private:
  // The count for a large block starts at 1, since the mapping is the block; a chunk starts at 0
  // and is counted up with each block cut from it.
  struct Block {
    size_t live;   // blocks handed out from it
    size_t bytes;  // mapped
  };

  // Rounds up to a multiple of `to`, which need not be a power of two but must not be zero:
  // round_up(5, 4) is 8.
  static size_t round_up(size_t n, size_t to = PAGE) { return (n + to - 1) / to * to; }
  // Fresh anonymous memory aligned to a huge page.
  static char* pages(size_t size) {
    // mmap promises 4 KiB alignment at least, not 2 MiB, so one extra huge page is mapped and the
    // ends are cut off. For 2 MiB, 4 MiB are mapped; if they start 1 MiB past a boundary, 1 MiB is
    // unmapped in front and 1 MiB behind, and the aligned 2 MiB in the middle remain.
    const size_t bytes = round_up(size);
    void* m = mmap(nullptr, bytes + PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    char* raw = static_cast<char*>(m);
    char* p = reinterpret_cast<char*>(round_up(reinterpret_cast<uintptr_t>(raw)));
    if (p > raw) munmap(raw, p - raw);
    if (p + bytes < raw + bytes + PAGE) munmap(p + bytes, raw + bytes + PAGE - (p + bytes));
    // This is a request to the kernel, and its result is ignored: where huge pages are not to be
    // had, the memory works the same on small pages.
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
  }
  // The caller holds the lock, and `base` must be a key of the map. The size is read before the
  // entry is erased.
  void release(char* base) {
    munmap(base, blocks_.at(base).bytes);
    blocks_.erase(base);
  }

  std::mutex mu_;
  std::map<char*, Block> blocks_;  // by start, 2 MiB aligned
  char* current_ = nullptr;
  // Offset of the first free byte in the current chunk. It goes back to 0 when the last block of
  // that chunk is freed.
  size_t used_ = 0;
};

HugePageArena& arena() {
  static HugePageArena* a = new HugePageArena;  // never destroyed: runtimes may outlive statics
  return *a;
}
// These five functions adapt malloc and the arena to XNNPACK's allocator callbacks; the unnamed
// first argument is the allocator's context, which is null here. Aligned requests alone reach the
// arena, so a pointer must be freed through the partner of the function that returned it.
void* plain_allocate(void*, size_t size) { return std::malloc(size); }
void* plain_reallocate(void*, void* p, size_t size) { return std::realloc(p, size); }
void plain_free(void*, void* p) { std::free(p); }
void* arena_allocate(void*, size_t alignment, size_t size) { return arena().allocate(alignment, size); }
void arena_free(void*, void* p) { arena().free(p); }

// The library is started once per process, even when several threads load models together. The
// result is kept in a static, so after a failed start each later call throws the same error
// instead of trying again.
void start_xnnpack() {
  static std::once_flag once;
  static xnn_status status = xnn_status_success;
  static const xnn_allocator allocator{nullptr, plain_allocate, plain_reallocate, plain_free, arena_allocate, arena_free};
  std::call_once(once, [] { status = xnn_initialize(&allocator); });
  if (status == xnn_status_unsupported_hardware) {
    throw RuntimeError(
        "the landmark models cannot run on this processor: their inference library (XNNPACK) needs SSE2 on a "
        "64-bit x86 processor, or NEON on an Arm processor");
  }
  if (status != xnn_status_success) throw RuntimeError("the landmark models' inference library (XNNPACK) could not start: " + status_text(status));
}

// A negative dimension would turn into a huge size_t here; check_shape refuses dimensions below 1
// for the model's input and for computed tensors.
std::vector<size_t> dims_of(const std::vector<int>& shape) { return std::vector<size_t>(shape.begin(), shape.end()); }

// Numpy-style broadcast of two shapes, or empty when they do not broadcast.
std::optional<std::vector<int>> broadcast(const std::vector<int>& a, const std::vector<int>& b) {
  // Shapes are aligned at their last dimension and the shorter one is filled with 1 in front: {1,
  // 8, 8, 32} with {32} gives {1, 8, 8, 32}, while {4} with {3} gives nothing.
  std::vector<int> out(std::max(a.size(), b.size()), 1);
  for (size_t i = 0; i < out.size(); ++i) {
    const int da = i < out.size() - a.size() ? 1 : a[i - (out.size() - a.size())];
    const int db = i < out.size() - b.size() ? 1 : b[i - (out.size() - b.size())];
    if (da != db && da != 1 && db != 1) return std::nullopt;
    // The two sizes are equal or one of them is 1, so the larger one is the result.
    out[i] = std::max(da, db);
  }
  return out;
}

// One step of an inference: an XNNPACK runtime, or an operator of our own.
struct Stage {
  // With a subgraph set the stage runs in XNNPACK and `externals` ties its external values to
  // addresses; without one, `host` is called. The handles are plain pointers with no destructor,
  // so stages may be moved as the vector grows, and Impl deletes the handles.
  xnn_subgraph_t subgraph = nullptr;
  xnn_runtime_t runtime = nullptr;
  std::vector<xnn_external_value> externals;
  std::function<void()> host;
};

}  // namespace

// Holds what an inference touches. The stages keep raw addresses into the vectors below, so none
// of these may be resized or replaced after the build.
struct TfliteNet::Impl {
  std::string model;
  // Values the subgraphs point at (folded weights), and tensors handed from
  // one stage to the next; neither moves once built.
  std::vector<std::unique_ptr<std::vector<float>>> constants;
  std::vector<std::unique_ptr<std::vector<float>>> buffers;
  // Start of the first buffer, the place where callers write the model's input.
  float* input = nullptr;
  std::vector<std::vector<float>> outputs;
  // Outputs that are another tensor's data: copied after the stages.
  struct Copy {
    const float* from;
    size_t output;
  };
  std::vector<Copy> copies;
  std::vector<Stage> stages;
  std::shared_ptr<ComputePool> pool;
  PoolChooser chooser;

  // The body runs before the members are destroyed, so the runtimes go while the current pool and
  // the weights they refer to still exist. Both handles may be null: for stages with a host
  // function, and when a constructor throws halfway through.
  ~Impl() {
    for (Stage& s : stages) {
      if (s.runtime) xnn_delete_runtime(s.runtime);
      if (s.subgraph) xnn_delete_subgraph(s.subgraph);
    }
  }

  // Returns n zeroed floats with room for XNNPACK's over-read behind them. Reserving first means
  // that resize does not reallocate, and the vector sits behind a unique_ptr, so its data keeps
  // its address when more buffers are added.
  std::vector<float>& buffer(size_t n) {
    buffers.push_back(std::make_unique<std::vector<float>>());
    buffers.back()->reserve(n + PAD_FLOATS);
    buffers.back()->resize(n);
    return *buffers.back();
  }

  // (Re)creates the runtimes on the current pool; packs the weights.
  void make_runtimes() {
    for (Stage& s : stages) {
      if (!s.subgraph) continue;
      // The handle is cleared at once, so that a failure in the creation below does not leave a
      // dangling runtime for the destructor to delete a second time.
      if (s.runtime) {
        xnn_delete_runtime(s.runtime);
        s.runtime = nullptr;
      }
      // Without a pool XNNPACK gets a null thread pool and runs on the calling thread.
      pthreadpool_t threads = pool ? static_cast<pthreadpool_t>(pool->handle()) : nullptr;
      xnn_status st = xnn_create_runtime_v2(s.subgraph, threads, XNN_FLAG_YIELD_WORKERS, &s.runtime);
      if (st != xnn_status_success) throw ValueError("model " + model + " could not be prepared: " + status_text(st));
      // The external addresses are bound here once. They stay fixed from run to run, so forward()
      // has only to invoke the runtime.
      st = xnn_setup_runtime(s.runtime, s.externals.size(), s.externals.data());
      if (st != xnn_status_success) throw ValueError("model " + model + " could not be set up: " + status_text(st));
    }
  }
};

namespace {

// Compiles a model into the stages of one net, in passes that depend on each other: find the
// needed operators, check and classify them in file order, assign levels, assign memory, then emit
// stages level by level. Later passes trust what classification checked, so a new operator needs a
// case in classify() and one in define_node() or host_op().
class Builder {
 public:
  Builder(const TfliteModel& model, std::vector<int> outputs, TfliteNet::Impl& net)
      : m_(model), outputs_(std::move(outputs)), net_(net) {}

  void build() {
    if (m_.inputs.size() != 1) fail_model("has " + std::to_string(m_.inputs.size()) + " inputs, expected 1");
    input_ = m_.inputs[0];
    const tfl::Tensor& in = m_.tensors[input_];
    if (in.shape.size() != 4 || in.shape[0] != 1 || in.type != tfl::FLOAT32) {
      fail_model("input '" + in.name + "' is not a float 1 x H x W x C tensor");
    }
    check_shape(input_);
    mark_used();
    for (size_t i = 0; i < m_.operators.size(); ++i) {
      if (used_[i]) classify(static_cast<int>(i));
    }
    // An alias counts as computed when its root does. An output that is the model's own input is
    // accepted and later copied, while one that was folded to a constant ends here.
    for (int out : outputs_) {
      if (root(out) != input_ && !produced_.count(root(out))) fail_model("output '" + m_.tensors[out].name + "' is not computed");
    }
    // Memory depends on which tensors cross from one level to another, and the stages take the
    // addresses as they are built, so these three steps cannot change places.
    assign_levels();
    assign_slots();
    // Stages are appended by rising level, so what a stage reads was written by an earlier one. A
    // convolution, a concatenation of its result and a second convolution become levels 0, 1 and
    // 2, which makes three stages.
    for (int level = 0; level <= max_level_; ++level) {
      if (level % 2 == 0) {
        build_partition(level);
      } else {
        for (int op : ops_) {
          if (kind_[op] == HOST && level_[op] == level) net_.stages.push_back(Stage{nullptr, nullptr, {}, host_op(op)});
        }
      }
    }
  }

 private:
  // FOLD and ALIAS operators are settled at load and do nothing during an inference. HOST and XNN
  // operators are entered in ops_ and become part of a stage.
  enum Kind { FOLD, ALIAS, HOST, XNN };

  // check_custom() recognises messages from here and from fail() by their leading "model ", so
  // both must keep it.
  [[noreturn]] void fail_model(const std::string& why) const { throw ValueError("model " + m_.name + " " + why); }
  [[noreturn]] void fail(int op_index, const std::string& why) const {
    const tfl::Operator& op = m_.operators[op_index];
    // An operator without a valid output is reported with "?", because this may be called before
    // the outputs are checked.
    const std::string out = op.outputs.empty() || op.outputs[0] < 0 ? std::string("?") : m_.tensors[op.outputs[0]].name;
    throw ValueError("model " + m_.name + ": operator " + m_.operator_name(op) + " (output '" + out + "'): " + why);
  }

  const tfl::Operator& op(int i) const { return m_.operators[i]; }
  const std::vector<int>& shape(int t) const { return m_.tensors[t].shape; }
  // One lookup is enough: classify() stores the root that computed() has already resolved, so a
  // reshape of a reshape points straight at the original tensor.
  int root(int t) const {
    auto it = root_.find(t);
    return it == root_.end() ? t : it->second;
  }
  bool is_output(int t) const { return std::find(outputs_.begin(), outputs_.end(), t) != outputs_.end(); }

  void check_shape(int t) const {
    size_t n = 1;
    for (int d : shape(t)) {
      if (d < 1 || d > (1 << 24)) fail_model("tensor '" + m_.tensors[t].name + "' has a bad shape");
      // The product is checked after each factor. It is at most 2^26 before a multiplication by at
      // most 2^24, so it stays below 2^51 and cannot wrap in 64 bits. A scalar passes with one
      // element.
      n *= static_cast<size_t>(d);
      if (n > MAX_ELEMENTS) fail_model("tensor '" + m_.tensors[t].name + "' is too large");
    }
  }

  // Only the operators that the wanted outputs depend on.
  void mark_used() {
    std::set<int> needed(outputs_.begin(), outputs_.end());
    used_.assign(m_.operators.size(), false);
    // Walking backwards, an operator is needed when one of its outputs is already needed, and then
    // its inputs become needed too. One pass is enough because the operators are expected in the
    // order in which they compute; computed() refuses a model that breaks this.
    for (size_t i = m_.operators.size(); i-- > 0;) {
      for (int t : op(i).outputs) used_[i] = used_[i] || needed.count(t);
      if (used_[i]) needed.insert(op(i).inputs.begin(), op(i).inputs.end());
    }
    // Readers are collected from needed operators alone, so an unused branch does not stop a
    // reshape from becoming an alias. The single output checked here is what lets the later passes
    // use outputs[0] freely.
    for (size_t i = 0; i < m_.operators.size(); ++i) {
      if (!used_[i]) continue;
      if (op(i).outputs.size() != 1 || op(i).outputs[0] < 0) fail(static_cast<int>(i), "expects one output");
      for (int t : op(i).inputs) {
        if (t >= 0) readers_[t].push_back(static_cast<int>(i));
      }
    }
  }

  // Constant value of a tensor (its own data or folded earlier), or null.
  const std::vector<float>* constant(int t) {
    // An omitted optional input (-1) has no constant. Values are converted once and kept in the
    // map, and the vector belongs to the net, so pointers to it stay valid after the builder is
    // gone.
    if (t < 0) return nullptr;
    if (auto it = constants_.find(t); it != constants_.end()) return it->second;
    std::optional<std::vector<float>> c = m_.constant(t);
    if (!c) return nullptr;
    net_.constants.push_back(std::make_unique<std::vector<float>>(std::move(*c)));
    return constants_[t] = net_.constants.back().get();
  }
  const std::vector<float>& need_constant(int o, size_t k) {
    if (k >= op(o).inputs.size() || op(o).inputs[k] < 0) fail(o, "missing input " + std::to_string(k));
    const std::vector<float>* c = constant(op(o).inputs[k]);
    if (!c) fail(o, "input '" + m_.tensors[op(o).inputs[k]].name + "' must be constant");
    return *c;
  }
  // A computed input (after aliases); fails for a missing one.
  int computed(int o, size_t k) {
    if (k >= op(o).inputs.size() || op(o).inputs[k] < 0) fail(o, "missing input " + std::to_string(k));
    const int t = op(o).inputs[k];
    if (constant(t)) fail(o, "input '" + m_.tensors[t].name + "' must not be constant");
    // The result is the tensor that holds the data, and it must have been produced already. Level
    // assignment relies on this, since it looks up the level of each input without checking that
    // there is one.
    const int r = root(t);
    if (r != input_ && !produced_.count(r)) fail(o, "input '" + m_.tensors[t].name + "' is not computed before it is used");
    return r;
  }

  static bool elementwise_unary(int code) { return code == tfl::LOGISTIC || code == tfl::RELU || code == tfl::RELU6; }

  // Whether everything reading `t` reads it as a flat run of values, so that a
  // reshape into `t` can share its input's data and shape.
  bool shape_free(int t) {
    if (auto it = shape_free_.find(t); it != shape_free_.end()) return it->second;
    bool ok = true;
    // The operators skipped first check declared shapes or element counts, not the dimensions
    // XNNPACK was given. Elementwise operators hand their input's dimensions on, so their own
    // readers must qualify as well: a reshape to 1 x 32 read by a RELU that feeds a fully
    // connected layer qualifies. A tensor without readers does too.
    for (int r : readers_[t]) {
      const int code = op(r).code;
      if (code == tfl::CUSTOM || code == tfl::CONCATENATION || code == tfl::FULLY_CONNECTED || code == tfl::RESHAPE ||
          code == tfl::STRIDED_SLICE) {
        continue;
      }
      // A single value broadcasts over any shape. A longer constant is matched against particular
      // axes, so the reshape in front of it has to be real.
      bool scalar_other = false;
      if (code == tfl::ADD || code == tfl::MUL) {
        for (int in : op(r).inputs) {
          const std::vector<float>* c = in != t ? constant(in) : nullptr;
          scalar_other = scalar_other || (c && c->size() == 1);
        }
      }
      if ((elementwise_unary(code) || scalar_other) && op(r).activation == tfl::ACT_NONE && shape_free(op(r).outputs[0])) continue;
      ok = false;
    }
    return shape_free_[t] = ok;
  }

  // Records an operator that does work at inference. `xdims` is passed where XNNPACK's view of the
  // output differs from the declared shape; left empty, the declared shape is used. The order of
  // calls becomes the order in ops_, which the later passes follow.
  void produce(int o, Kind kind, std::vector<int> xdims = {}) {
    kind_[o] = kind;
    const int out = op(o).outputs[0];
    produced_.insert(out);
    xdims_[out] = xdims.empty() ? shape(out) : std::move(xdims);
    ops_.push_back(o);
  }

  // Checks one operator completely before recording its kind, and works on operators in file order
  // so that its inputs are classified first. Whatever passes here is used later without another
  // check.
  void classify(int o) {
    const tfl::Operator& p = op(o);
    const int out = p.outputs[0];
    const tfl::Tensor& out_t = m_.tensors[out];
    if (p.code == tfl::DEQUANTIZE || p.code == tfl::DENSIFY) {
      // Constant folding: weights stored as float16 or sparse become float32.
      const std::vector<float>* c = constant(p.inputs.empty() ? -1 : p.inputs[0]);
      // The null result also covers an operator without inputs, which asks for the constant of
      // tensor -1.
      if (!c) fail(o, "only constant inputs are supported");
      if (c->size() != element_count(out_t.shape)) fail(o, "folded size does not match '" + out_t.name + "'");
      // Both tensors share one vector. The decoding happened when the source was read as float32,
      // so nothing is left to convert.
      constants_[out] = c;
      kind_[o] = FOLD;
      return;
    }
    if (out_t.type != tfl::FLOAT32) fail(o, "output '" + out_t.name + "' is not float32");
    check_shape(out);
    const std::vector<int>& os = shape(out);
    switch (p.code) {
      case tfl::CONV_2D:
      case tfl::DEPTHWISE_CONV_2D: return check_conv(o);
      case tfl::MAX_POOL_2D: {
        const std::vector<int>& s = xdims(computed(o, 0));
        // The upper limit keeps the product in an int: 4096 x 4096 is 2^24. A window of a single
        // element is refused as well.
        if (s.size() != 4 || p.filter_h < 1 || p.filter_w < 1 || p.filter_h > 4096 || p.filter_w > 4096 ||
            p.filter_h * p.filter_w < 2) {
          fail(o, "bad pooling shape");
        }
        check_window(o, s, p.filter_h, p.filter_w, s[3]);
        return produce(o, XNN);
      }
      case tfl::ADD:
      case tfl::MUL: return check_binary(o);
      case tfl::PRELU: {
        const int x = computed(o, 0);
        const std::vector<float>& a = need_constant(o, 1);
        if (xdims(x).size() != 4 || os != xdims(x)) fail(o, "expects a 4-D tensor");
        // The element count alone matters, so slopes stored as 1 x 1 x C are accepted and later
        // passed on as a plain vector of C values.
        if (static_cast<int>(a.size()) != os[3]) fail(o, "alpha must hold one value per channel");
        return produce(o, XNN);
      }
      case tfl::RELU:
      case tfl::RELU6:
      case tfl::LOGISTIC: {
        const int x = computed(o, 0);
        // Counts are compared, not shapes, because a reshape in front may have become an alias.
        // The output then keeps the dimensions of the data itself, not the declared ones.
        if (element_count(os) != element_count(shape(x))) fail(o, "output size does not match the input");
        return produce(o, XNN, xdims(x));
      }
      case tfl::PAD: {
        const std::vector<int>& s = xdims(computed(o, 0));
        const std::vector<float>& pads = need_constant(o, 1);
        if (pads.size() != s.size() * 2 || s.size() != os.size()) fail(o, "paddings do not match the rank");
        for (size_t i = 0; i < s.size(); ++i) {
          const float before = pads[2 * i], after = pads[2 * i + 1];
          // Written as a negated range so that NaN fails too; the bounds also make the later cast
          // to size_t well defined. A size of 64 with paddings 1 and 2 must give 67.
          if (!(before >= 0 && after >= 0 && before <= 1e6f && after <= 1e6f) || s[i] + before + after != os[i]) {
            fail(o, "bad padding");
          }
        }
        return produce(o, XNN);
      }
      case tfl::RESHAPE:
      case tfl::STRIDED_SLICE: {
        const int x = computed(o, 0);
        if (element_count(shape(p.inputs[0])) != element_count(os)) fail(o, "element counts differ");
        if (p.code == tfl::STRIDED_SLICE) check_identity_slice(o);
        // When no reader cares about the shape, the output becomes another name for the input's
        // data and costs nothing at run time. A reshape of the model's input stays a real
        // operator.
        if (x != input_ && shape_free(out)) {
          root_[out] = x;
          kind_[o] = ALIAS;
          return;
        }
        return produce(o, XNN);
      }
      case tfl::CONCATENATION: return check_concat(o);
      case tfl::RESIZE_BILINEAR: {
        const std::vector<int>& s = xdims(computed(o, 0));
        if (s.size() != 4 || os.size() != 4 || os[0] != s[0] || os[3] != s[3]) fail(o, "expects a 4-D tensor");
        if (p.align_corners && p.half_pixel_centers) fail(o, "align_corners and half_pixel_centers together");
        return produce(o, XNN);
      }
      case tfl::FULLY_CONNECTED: {
        const int x = computed(o, 0);
        // A missing weight input makes at() throw std::out_of_range, which the TfliteNet
        // constructor turns into a ValueError naming the model.
        const std::vector<int>& w = shape(p.inputs.at(1));
        need_constant(o, 1);
        if (w.size() != 2) fail(o, "weights must be 2-D");
        // The input is taken as rows of w[1] values, whatever its rank: 2560 values with weights
        // of 10 x 1280 are 2 rows and must give 20 outputs.
        const size_t in_n = element_count(shape(x));
        if (in_n % w[1] != 0 || element_count(os) != in_n / w[1] * w[0]) fail(o, "input does not match the weights");
        check_bias(o, w[0]);
        // Called for its check alone: an unknown fused activation stops the load here.
        // check_window() and check_binary() call it for the same reason.
        activation_range(o);
        return produce(o, HOST);
      }
      case tfl::MEAN: {
        const std::vector<int>& s = xdims(computed(o, 0));
        const std::vector<float>& axes = need_constant(o, 1);
        if (s.size() != 4 || axes.size() != 2 || std::min(axes[0], axes[1]) != 1 || std::max(axes[0], axes[1]) != 2 ||
            element_count(os) != static_cast<size_t>(s[0]) * s[3]) {
          fail(o, "only the mean over height and width is supported");
        }
        // The pooled result keeps four dimensions inside XNNPACK even if the model declares two: a
        // 1 x 7 x 7 x 64 input with a declared output of 1 x 64 is recorded as 1 x 1 x 1 x 64.
        return produce(o, XNN, {s[0], 1, 1, s[3]});
      }
      case tfl::DEPTH_TO_SPACE: {
        const std::vector<int>& s = xdims(computed(o, 0));
        const int b = p.block_size;
        // Channels turn into area: 1 x 8 x 8 x 16 with block size 2 gives 1 x 16 x 16 x 4. The
        // limit of 64 keeps the square of the block size small.
        if (s.size() != 4 || b < 1 || b > 64 || s[3] % (b * b) != 0 || os != std::vector<int>{s[0], s[1] * b, s[2] * b, s[3] / (b * b)}) {
          fail(o, "bad block size or shape");
        }
        return produce(o, XNN);
      }
      case tfl::CUSTOM: return check_custom(o);
      default: fail(o, "unsupported operator");
    }
  }

  void check_window(int o, const std::vector<int>& s, int kh, int kw, int out_c) {
    const tfl::Operator& p = op(o);
    const std::vector<int>& os = shape(p.outputs[0]);
    if (p.stride_h < 1 || p.stride_w < 1 || p.dilation_h < 1 || p.dilation_w < 1 || p.stride_h > 4096 ||
        p.stride_w > 4096 || p.dilation_h > 4096 || p.dilation_w > 4096) {
      fail(o, "bad stride or dilation");
    }
    // SAME padding gives the size divided by the stride, rounded up; VALID counts the positions
    // where the whole dilated window fits. For size 224, window 3 and stride 2 that is 112 and
    // 111. A window larger than the input gives 0, which cannot equal a checked output dimension
    // and so fails below.
    auto extent = [&](int64_t in, int64_t k, int64_t stride, int64_t dilation) {
      const int64_t eff = (k - 1) * dilation + 1;
      if (p.padding == tfl::PAD_SAME) return static_cast<int>((in + stride - 1) / stride);
      return in >= eff ? static_cast<int>((in - eff) / stride + 1) : 0;
    };
    const int oh = extent(s[1], kh, p.stride_h, p.dilation_h), ow = extent(s[2], kw, p.stride_w, p.dilation_w);
    if (os != std::vector<int>{s[0], oh, ow, out_c}) fail(o, "output shape does not match the input and window");
    activation_range(o);
  }

  void check_bias(int o, int n) {
    // The third input is optional. Left out, it passes here and counts as a bias of zero when the
    // operator is built.
    if (op(o).inputs.size() > 2 && op(o).inputs[2] >= 0) {
      if (static_cast<int>(need_constant(o, 2).size()) != n) fail(o, "bias size does not match the output channels");
    }
  }

  void check_conv(int o) {
    const tfl::Operator& p = op(o);
    const bool depthwise = p.code == tfl::DEPTHWISE_CONV_2D;
    const std::vector<int>& s = xdims(computed(o, 0));
    need_constant(o, 1);
    const std::vector<int>& w = shape(p.inputs[1]);
    if (s.size() != 4 || w.size() != 4) fail(o, "expects 4-D input and weights");
    // Convolution weights are laid out as output x height x width x input, depthwise ones as 1 x
    // height x width x output. With 32 input channels, depthwise weights of 1 x 3 x 3 x 64 make
    // two outputs per channel; this ratio comes from the shapes, not from the multiplier in the
    // options.
    const int out_c = depthwise ? w[3] : w[0];
    if (depthwise ? (w[0] != 1 || out_c % s[3] != 0) : w[3] != s[3]) fail(o, "weights do not match the input channels");
    check_window(o, s, w[1], w[2], out_c);
    check_bias(o, out_c);
    produce(o, XNN);
  }

  void check_binary(int o) {
    const tfl::Operator& p = op(o);
    if (p.inputs.size() < 2) fail(o, "expects two inputs");
    const std::vector<float>* c0 = constant(p.inputs[0]);
    const std::vector<float>* c1 = constant(p.inputs[1]);
    if (c0 && c1) fail(o, "both inputs are constant");
    const std::vector<int>& os = shape(p.outputs[0]);
    activation_range(o);
    if (!c0 && !c1) {
      const int a = computed(o, 0), b = computed(o, 1);
      // The dimensions XNNPACK will see are compared, not the declared ones, and must broadcast to
      // exactly the declared output.
      std::optional<std::vector<int>> s = broadcast(xdims(a), xdims(b));
      if (!s || *s != os) fail(o, "input shapes do not broadcast to the output");
      return produce(o, XNN);
    }
    const int x = computed(o, c0 ? 1 : 0);
    const std::vector<float>& c = c0 ? *c0 : *c1;
    // A single value fits any shape, so the output keeps the dimensions of the computed input.
    // shape_free() depends on this when it looks through such an operator.
    if (c.size() == 1) return produce(o, XNN, xdims(x));
    std::optional<std::vector<int>> s = broadcast(xdims(x), shape(p.inputs[c0 ? 0 : 1]));
    if (!s || *s != os) fail(o, "constant of " + std::to_string(c.size()) + " elements cannot be broadcast here");
    produce(o, XNN);
  }

  void check_identity_slice(int o) {
    const tfl::Operator& p = op(o);
    const std::vector<int>& s = shape(p.inputs[0]);
    const std::vector<float>& begin = need_constant(o, 1);
    const std::vector<float>& end = need_constant(o, 2);
    const std::vector<float>& strides = need_constant(o, 3);
    bool identity = p.ellipsis_mask == 0 && p.new_axis_mask == 0 && p.shrink_axis_mask == 0 && begin.size() == s.size() &&
                    end.size() == s.size() && strides.size() == s.size() && shape(p.outputs[0]) == s;
    for (size_t i = 0; identity && i < s.size(); ++i) {
      // A set mask bit means that the bound for this axis is ignored. An end at or past the size
      // also reaches the end, so for a size of 1404 both 1404 and 5000 pass. The slice is then
      // handled as a reshape to the same shape.
      const bool from_start = (p.begin_mask >> i & 1) || begin[i] == 0;
      const bool to_end = (p.end_mask >> i & 1) || end[i] >= s[i];
      identity = from_start && to_end && strides[i] == 1;
    }
    if (!identity) fail(o, "only a slice that keeps the whole tensor is supported");
  }

  void check_concat(int o) {
    const tfl::Operator& p = op(o);
    const std::vector<int>& os = shape(p.outputs[0]);
    // A negative axis counts from the end: -1 with rank 4 is axis 3. The resolved value is stored,
    // so the later passes never see a negative one.
    const int axis = p.axis < 0 ? p.axis + static_cast<int>(os.size()) : p.axis;
    if (axis < 0 || axis >= static_cast<int>(os.size()) || p.inputs.empty()) fail(o, "bad axis");
    if (p.activation != tfl::ACT_NONE) fail(o, "a fused activation is not supported here");
    int sum = 0;
    for (size_t k = 0; k < p.inputs.size(); ++k) {
      // Constant parts are allowed. For the others computed() is called for its checks alone,
      // which also catch an omitted input.
      if (!constant(p.inputs[k])) computed(o, k);
      const std::vector<int>& s = shape(p.inputs[k]);
      if (s.size() != os.size()) fail(o, "inputs differ in rank");
      for (size_t d = 0; d < s.size(); ++d) {
        if (static_cast<int>(d) != axis && s[d] != os[d]) fail(o, "inputs differ outside the axis");
      }
      sum += s[axis];
    }
    if (sum != os[axis]) fail(o, "input sizes do not add up to the output");
    concat_axis_[o] = axis;
    produce(o, HOST);
  }

  void check_custom(int o) {
    const tfl::Operator& p = op(o);
    const std::vector<int>& os = shape(p.outputs[0]);
    try {
      if (p.custom_code == "Landmarks2TransformMatrix") {
        computed(o, 0);
        // The declared shape is read here and in the branches below, not the XNNPACK dimensions,
        // because the landmarks may come through a reshape that was turned into an alias.
        const std::vector<int>& s = shape(op(o).inputs[0]);
        if (s.empty() || s.back() != 3) fail(o, "expects landmarks with 3 components");
        crops_[o] = attention::read_crop_options(p.custom_options);
        if (element_count(os) != 16) fail(o, "expects a 4 x 4 output");
      } else if (p.custom_code == "TransformTensorBilinear") {
        computed(o, 0);
        const std::vector<int>& s = shape(op(o).inputs[0]);
        if (s.size() != 4 || s[0] != 1) fail(o, "expects a 1 x H x W x C feature map");
        if (element_count(xdims(computed(o, 1))) != 16) fail(o, "expects a 4 x 4 matrix");
        int w = 0, h = 0;
        attention::read_output_size(p.custom_options, w, h);
        if (element_count(os) != static_cast<size_t>(w) * h * s[3]) fail(o, "output size does not match its options");
        sizes_[o] = {w, h};
      } else if (p.custom_code == "TransformLandmarks") {
        computed(o, 0);
        const std::vector<int>& s = shape(op(o).inputs[0]);
        if (s.size() != 3 || s[2] < 2) fail(o, "expects 1 x N x 2 landmarks");
        if (element_count(xdims(computed(o, 1))) != 16) fail(o, "expects a 4 x 4 matrix");
        if (element_count(os) != element_count(s)) fail(o, "output size does not match the input");
      } else {
        fail(o, "unsupported custom operator");
      }
    } catch (const ValueError& e) {
      // Failures raised above already name the model and operator and pass through unchanged.
      // Messages from the option readers lack that context, so fail() adds it.
      const std::string what = e.what();
      if (what.rfind("model ", 0) == 0) throw;
      fail(o, what);
    }
    produce(o, HOST);
  }

  // Gives the clamp range of a fused activation. TANH is not a clamp and has no range, so it is
  // refused together with unknown codes.
  std::pair<float, float> activation_range(int o) const {
    switch (op(o).activation) {
      case tfl::ACT_NONE: return {-INF, INF};
      case tfl::ACT_RELU: return {0.f, INF};
      case tfl::ACT_RELU_N1_TO_1: return {-1.f, 1.f};
      case tfl::ACT_RELU6: return {0.f, 6.f};
      default: fail(o, "unsupported fused activation " + std::to_string(op(o).activation));
    }
  }

  // Stages: even levels are XNNPACK subgraphs, odd levels our own operators;
  // each operator runs at the first level after everything it reads.
  void assign_levels() {
    level_of_[input_] = 0;
    for (int o : ops_) {
      int level = kind_[o] == HOST ? 1 : 0;
      for (int t : op(o).inputs) {
        if (t < 0 || constants_.count(t) || constant(t)) continue;
        const int l = level_of_.at(root(t));
        // An input of the same kind can be read within its own level; one of the other kind pushes
        // the operator one level up. An XNNPACK operator reading tensors of levels 0 and 1 lands
        // on level 2, and two of our own operators in a row share a level and run in file order.
        const bool same_kind = (l % 2 == 1) == (kind_[o] == HOST);
        level = std::max(level, same_kind ? l : l + 1);
      }
      level_[o] = level;
      level_of_[op(o).outputs[0]] = level;
      max_level_ = std::max(max_level_, level);
    }
  }

  // Computed tensors (after aliases) read by `o`.
  std::vector<int> computed_inputs(int o) {
    // A tensor read twice is listed twice. The reader count needs this: a concatenation of a
    // tensor with itself must not place that tensor in two positions.
    std::vector<int> out;
    for (int t : op(o).inputs) {
      if (t >= 0 && !constant(t)) out.push_back(root(t));
    }
    return out;
  }

  // Where each tensor handed between stages lives: the model's input and
  // output buffers, a part of a concatenation's output, or a buffer of its own.
  void assign_slots() {
    std::set<int> external;
    // A tensor needs an address of its own when one of our operators reads or writes it, or when
    // it crosses levels. Those used only inside one subgraph are left to XNNPACK.
    for (int o : ops_) {
      for (int t : computed_inputs(o)) {
        if (kind_[o] == HOST || level_[o] != level_of_.at(t)) external.insert(t);
      }
      if (kind_[o] == HOST) external.insert(op(o).outputs[0]);
    }
    std::map<int, int> reader_count;  // after aliases, our operators and subgraph nodes alike
    for (int o : ops_) {
      for (int t : computed_inputs(o)) ++reader_count[t];
    }

    const size_t in_n = element_count(shape(input_));
    std::vector<float>& in = net_.buffer(in_n);
    net_.input = in.data();
    slot_[input_] = in.data();

    net_.outputs.resize(outputs_.size());
    for (size_t k = 0; k < outputs_.size(); ++k) {
      const int r = root(outputs_[k]);
      const size_t n = element_count(shape(outputs_[k]));
      // An output vector can also be the input of a later stage, so it gets the same spare room as
      // the other buffers.
      net_.outputs[k].reserve(n + PAD_FLOATS);
      net_.outputs[k].resize(n);
      // The first output with a given root is written in place by its producer. A second one with
      // the same root, or one that is the model's input, has its address taken already and is
      // copied after the stages.
      if (slot_.count(r)) {
        net_.copies.push_back({slot_[r], k});
      } else {
        slot_[r] = net_.outputs[k].data();
        external.insert(r);
      }
    }

    for (int o : ops_) {
      if (op(o).code != tfl::CONCATENATION) continue;
      const int out = op(o).outputs[0];
      if (!slot_.count(out)) slot_[out] = net_.buffer(element_count(shape(out))).data();
      const std::vector<int>& os = shape(out);
      const int axis = concat_axis_.at(o);
      size_t outer = 1;
      for (int d = 0; d < axis; ++d) outer *= os[d];
      size_t offset = 0;
      for (int t : op(o).inputs) {
        const int r = root(t);
        // With nothing but 1s in front of the axis the parts lie one behind the other, so a
        // producer can write straight into the joined output: parts of 1 x 512 x 16 and 1 x 384 x
        // 16 go to offsets 0 and 8192. The tensor must have no other reader and no address yet;
        // otherwise it is copied at run time.
        const bool view = outer == 1 && !constant(t) && r != input_ && !slot_.count(r) && reader_count[r] == 1 && !is_output(r);
        if (view) {
          slot_[r] = slot_[out] + offset;
          in_place_.insert(r);
        }
        offset += element_count(shape(t));
      }
    }

    for (int t : external) {
      if (!slot_.count(t)) slot_[t] = net_.buffer(element_count(shape(t))).data();
    }
    external_ = std::move(external);
  }

  void check(xnn_status st, int o, const char* what) const {
    if (st != xnn_status_success) fail(o, std::string("XNNPACK cannot take its ") + what + " (" + status_text(st) + ")");
  }

  void build_partition(int level) {
    std::vector<int> nodes;
    for (int o : ops_) {
      if (kind_[o] == XNN && level_[o] == level) nodes.push_back(o);
    }
    if (nodes.empty()) return;
    // External values: what comes from other stages, what goes to them.
    std::vector<int> ext;
    for (int o : nodes) {
      for (int t : computed_inputs(o)) {
        // The model's input has level 0 although no operator there produces it, so it is tested
        // separately. Inputs are entered once even if several nodes read them; outputs need no
        // such test, as each node has its own.
        if ((t == input_ || level_of_.at(t) != level) && std::find(ext.begin(), ext.end(), t) == ext.end()) ext.push_back(t);
      }
    }
    for (int o : nodes) {
      const int t = op(o).outputs[0];
      if (external_.count(t)) ext.push_back(t);
    }
    Stage stage;
    // The subgraph reserves one external id per entry, and the loop below defines entry i under id
    // i.
    xnn_status st = xnn_create_subgraph(static_cast<uint32_t>(ext.size()), 0, &stage.subgraph);
    if (st != xnn_status_success) fail_model("could not be built: " + status_text(st));
    // The stage is handed to the net before any node is defined, so its subgraph is deleted by
    // Impl if a later definition throws. No stage is added before this function returns, which
    // keeps the reference valid.
    net_.stages.push_back(std::move(stage));
    Stage& s = net_.stages.back();
    sg_ = s.subgraph;
    // Value ids belong to a single subgraph, so those of the previous partition must be forgotten.
    values_.clear();
    for (size_t i = 0; i < ext.size(); ++i) {
      const int t = ext[i];
      const bool produced_here = level_of_.at(t) == level && t != input_;
      const std::vector<size_t> d = dims_of(xdims(t));
      uint32_t id = 0;
      st = xnn_define_tensor_value(sg_, xnn_datatype_fp32, d.size(), d.data(), nullptr, static_cast<uint32_t>(i),
                                   produced_here ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : XNN_VALUE_FLAG_EXTERNAL_INPUT, &id);
      if (st != xnn_status_success) fail_model("tensor '" + m_.tensors[t].name + "' could not be defined: " + status_text(st));
      values_[t] = id;
      s.externals.push_back({id, slot_.at(t)});
    }
    // Nodes are defined in the order of ops_, so a node's inputs come before the node itself.
    for (int o : nodes) define_node(o);
  }

  const std::vector<int>& xdims(int t) const {
    if (t == input_) return shape(input_);
    return xdims_.at(t);
  }

  // The value of a computed tensor in the current subgraph (internal ones
  // are defined on first use).
  uint32_t value(int t) {
    t = root(t);
    if (auto it = values_.find(t); it != values_.end()) return it->second;
    const std::vector<size_t> d = dims_of(xdims(t));
    uint32_t id = 0;
    if (xnn_define_tensor_value(sg_, xnn_datatype_fp32, d.size(), d.data(), nullptr, XNN_INVALID_VALUE_ID, 0, &id) !=
        xnn_status_success) {
      fail_model("tensor '" + m_.tensors[t].name + "' could not be defined");
    }
    return values_[t] = id;
  }
  // XNNPACK keeps this pointer and does not copy the data, so the data must live as long as the
  // subgraph and its runtimes. That is why the callers pass vectors owned by the net.
  uint32_t static_value(const float* data, const std::vector<size_t>& d) {
    uint32_t id = 0;
    if (xnn_define_tensor_value(sg_, xnn_datatype_fp32, d.size(), d.data(), data, XNN_INVALID_VALUE_ID, 0, &id) !=
        xnn_status_success) {
      fail_model("a constant could not be defined");
    }
    return id;
  }
  uint32_t constant_value(int o, size_t k) {
    const int t = op(o).inputs[k];
    return static_value(constant(t)->data(), dims_of(shape(t)));
  }
  uint32_t bias_value(int o, int n) {
    if (op(o).inputs.size() > 2 && op(o).inputs[2] >= 0) return static_value(constant(op(o).inputs[2])->data(), {size_t(n)});
    // An omitted bias becomes a vector of zeros, owned by the net like the other weights.
    net_.constants.push_back(std::make_unique<std::vector<float>>(n, 0.f));
    return static_value(net_.constants.back()->data(), {size_t(n)});
  }

  void define_node(int o) {
    const tfl::Operator& p = op(o);
    const int out_t = p.outputs[0];
    const auto [lo, hi] = activation_range(o);
    // Explicit paddings are passed as 0 in both modes; for SAME the flag lets XNNPACK work them
    // out from the window and stride.
    const uint32_t same = p.padding == tfl::PAD_SAME ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
    switch (p.code) {
      case tfl::CONV_2D:
      case tfl::DEPTHWISE_CONV_2D: {
        const std::vector<int>& s = xdims(root(p.inputs[0]));
        const std::vector<int>& w = shape(p.inputs[1]);
        const uint32_t x = value(p.inputs[0]), filter = constant_value(o, 1);
        const bool dw = p.code == tfl::DEPTHWISE_CONV_2D;
        const int out_c = dw ? w[3] : w[0];
        const uint32_t bias = bias_value(o, out_c), y = value(out_t);
        if (dw) {
          // The multiplier is the number of outputs per input channel, 64 / 32 = 2 for example.
          // The plain convolution below passes one group and the full channel counts instead.
          return check(xnn_define_depthwise_convolution_2d(sg_, 0, 0, 0, 0, w[1], w[2], p.stride_h, p.stride_w, p.dilation_h,
                                                           p.dilation_w, out_c / s[3], s[3], lo, hi, x, filter, bias, y, same),
                       o, "depthwise convolution");
        }
        return check(xnn_define_convolution_2d(sg_, 0, 0, 0, 0, w[1], w[2], p.stride_h, p.stride_w, p.dilation_h,
                                               p.dilation_w, 1, s[3], out_c, lo, hi, x, filter, bias, y, same),
                     o, "convolution");
      }
      case tfl::MAX_POOL_2D:
        return check(xnn_define_max_pooling_2d(sg_, 0, 0, 0, 0, p.filter_h, p.filter_w, p.stride_h, p.stride_w, 1, 1, lo,
                                               hi, value(p.inputs[0]), value(out_t), same),
                     o, "pooling");
      case tfl::ADD:
      case tfl::MUL: {
        const uint32_t a = constant(p.inputs[0]) ? constant_value(o, 0) : value(p.inputs[0]);
        const uint32_t b = constant(p.inputs[1]) ? constant_value(o, 1) : value(p.inputs[1]);
        if (p.code == tfl::ADD) return check(xnn_define_add2(sg_, lo, hi, a, b, value(out_t), 0), o, "sum");
        return check(xnn_define_multiply2(sg_, lo, hi, a, b, value(out_t), 0), o, "product");
      }
      case tfl::PRELU: {
        const std::vector<float>& a = *constant(p.inputs[1]);
        return check(xnn_define_prelu(sg_, value(p.inputs[0]), static_value(a.data(), {a.size()}), value(out_t), 0), o,
                     "slopes");
      }
      case tfl::RELU: return check(xnn_define_clamp(sg_, 0.f, INF, value(p.inputs[0]), value(out_t), 0), o, "activation");
      case tfl::RELU6: return check(xnn_define_clamp(sg_, 0.f, 6.f, value(p.inputs[0]), value(out_t), 0), o, "activation");
      case tfl::LOGISTIC: return check(xnn_define_sigmoid(sg_, value(p.inputs[0]), value(out_t), 0), o, "activation");
      case tfl::PAD: {
        const std::vector<float>& pads = *constant(p.inputs[1]);
        std::vector<size_t> before, after;
        // Pairs of before and after become two lists: {0, 0, 0, 1, 0, 1, 0, 0} gives before {0, 0,
        // 0, 0} and after {0, 1, 1, 0}. The values were checked to be non-negative, so the casts
        // are exact for whole numbers.
        for (size_t i = 0; i < pads.size() / 2; ++i) {
          before.push_back(static_cast<size_t>(pads[2 * i]));
          after.push_back(static_cast<size_t>(pads[2 * i + 1]));
        }
        return check(xnn_define_static_constant_pad(sg_, before.data(), after.data(), 0.f, value(p.inputs[0]), value(out_t), 0),
                     o, "padding");
      }
      case tfl::RESHAPE:
      case tfl::STRIDED_SLICE: {
        // The slice can share this code because it was checked to keep the whole tensor.
        const std::vector<size_t> d = dims_of(xdims(out_t));
        return check(xnn_define_static_reshape(sg_, d.size(), d.data(), value(p.inputs[0]), value(out_t), 0), o, "shape");
      }
      case tfl::RESIZE_BILINEAR: {
        const std::vector<int>& os = shape(out_t);
        // The three sampling rules differ in where an output pixel reads. Doubling the size,
        // output pixel 1 reads at 0.5 in legacy mode and at 0.25 with half-pixel centres, so the
        // wrong flag shifts the picture slightly without any error.
        const uint32_t flags = p.align_corners ? XNN_FLAG_ALIGN_CORNERS
                               : p.half_pixel_centers ? 0
                                                      : XNN_FLAG_TENSORFLOW_LEGACY_MODE;
        return check(xnn_define_static_resize_bilinear_2d(sg_, os[1], os[2], value(p.inputs[0]), value(out_t), flags), o,
                     "size");
      }
      case tfl::FULLY_CONNECTED: {
        const std::vector<int>& w = shape(p.inputs[1]);
        const uint32_t x = value(p.inputs[0]), filter = constant_value(o, 1), bias = bias_value(o, w[0]);
        return check(xnn_define_fully_connected(sg_, lo, hi, x, filter, bias, value(out_t), XNN_FLAG_TENSORFLOW_RESHAPE_2D), o,
                     "weights");
      }
      case tfl::MEAN:
        return check(xnn_define_global_average_pooling_2d(sg_, -INF, INF, value(p.inputs[0]), value(out_t), 0), o, "shape");
      case tfl::DEPTH_TO_SPACE:
        return check(xnn_define_depth_to_space(sg_, value(p.inputs[0]), value(out_t), p.block_size, 0), o, "block size");
      default: fail(o, "unsupported operator");
    }
  }

  // An operator of our own, reading and writing the tensors' slots.
  std::function<void()> host_op(int o) {
    // Addresses and options are looked up now, while the builder exists. The returned function
    // runs long after it is gone, so it must capture copies and slot addresses, never the builder
    // or the model.
    const tfl::Operator& p = op(o);
    float* out = slot_.at(p.outputs[0]);
    auto in = [&](size_t k) -> const float* {
      const int t = p.inputs[k];
      if (const std::vector<float>* c = constant(t)) return c->data();
      return slot_.at(root(t));
    };
    if (p.code == tfl::CONCATENATION) {
      const std::vector<int>& os = shape(p.outputs[0]);
      const int axis = concat_axis_.at(o);
      // The output is seen as `outer` rows, each holding one piece of every part. For a 2 x 5 x 3
      // output joined on axis 1 from widths 2 and 3, a row has 15 values, the pieces have 6 and 9,
      // and the second piece starts at offset 6.
      size_t outer = 1, inner = 1;
      for (int d = 0; d < axis; ++d) outer *= os[d];
      for (size_t d = axis + 1; d < os.size(); ++d) inner *= os[d];
      struct Part {
        const float* from;
        size_t size, offset;
      };
      std::vector<Part> parts;
      size_t offset = 0;
      for (size_t k = 0; k < p.inputs.size(); ++k) {
        const size_t size = shape(p.inputs[k])[axis] * inner;
        const int r = root(p.inputs[k]);
        // A part that its producer already wrote into this position needs no copy. If that holds
        // for all parts, the list is empty and the stage does nothing.
        if (!(in_place_.count(r) && slot_.at(r) == out + offset)) parts.push_back({in(k), size, offset});
        offset += size;
      }
      const size_t row = os[axis] * inner;
      return [parts, outer, row, out] {
        for (const Part& part : parts)
          for (size_t i = 0; i < outer; ++i) std::memcpy(out + i * row + part.offset, part.from + i * part.size, part.size * sizeof(float));
      };
    }
    if (p.code == tfl::FULLY_CONNECTED) {
      // Summed in double: the heads' outputs are small sums of large terms,
      // where float sums in another order lose the last digits. The weights
      // are turned to K x N at load so that all the outputs' sums advance
      // together, two at a time.
      const std::vector<int>& w = shape(p.inputs[1]);
      const size_t n = w[0], k = w[1];
      const size_t rows = element_count(shape(p.inputs[0])) / k;
      const float* weights = in(1);
      net_.constants.push_back(std::make_unique<std::vector<float>>(n * k));
      float* turned = net_.constants.back()->data();
      // Entry i of row j moves to turned[i * n + j], so the weights that one input value meets for
      // all n outputs lie side by side.
      for (size_t j = 0; j < n; ++j)
        for (size_t i = 0; i < k; ++i) turned[i * n + j] = weights[j * k + i];
      const float* x = in(0);
      const float* b = p.inputs.size() > 2 && p.inputs[2] >= 0 ? in(2) : nullptr;
      const auto [lo, hi] = activation_range(o);
      // The scratch sums are allocated once at load and shared by copies of the function, so an
      // inference allocates nothing here.
      auto sums = std::make_shared<std::vector<double>>(n + 1);
      return [=, lo = lo, hi = hi] {
        double* acc = sums->data();
        for (size_t r = 0; r < rows; ++r) {
          // The sums of a row start from the bias, or from zero when there is none, so nothing
          // carries over from the row before.
          for (size_t j = 0; j < n; ++j) acc[j] = b ? b[j] : 0.0;
          const float* xr = x + r * k;
          for (size_t i = 0; i < k; ++i) {
            const float* wi = turned + i * n;
            size_t j = 0;
#ifdef __SSE2__
            const __m128d xi = _mm_set1_pd(xr[i]);
            for (; j + 2 <= n; j += 2) {
              // Loads exactly two floats and widens them to doubles, without reading past the last
              // weight and without needing alignment.
              const __m128d wd = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wi + j))));
              _mm_storeu_pd(acc + j, _mm_add_pd(_mm_loadu_pd(acc + j), _mm_mul_pd(xi, wd)));
            }
#endif
            // Takes what the pairs left over: with 5 outputs the loop above does 0 to 3 and this
            // one does 4. Without SSE2 it does them all.
            for (; j < n; ++j) acc[j] += static_cast<double>(xr[i]) * wi[j];
          }
          // The clamp comes after the narrowing to float, so the bounds hold exactly for the
          // stored value.
          for (size_t j = 0; j < n; ++j) out[r * n + j] = std::clamp(static_cast<float>(acc[j]), lo, hi);
        }
      };
    }
    if (p.custom_code == "Landmarks2TransformMatrix") {
      const float* lm = in(0);
      const int n = static_cast<int>(element_count(shape(p.inputs[0])) / 3);
      return [lm, n, out, options = crops_.at(o)] { attention::landmarks_to_matrix(lm, n, options, out); };
    }
    if (p.custom_code == "TransformTensorBilinear") {
      const std::vector<int>& s = shape(p.inputs[0]);
      const float* map = in(0);
      const float* m = in(1);
      const auto [w, h] = sizes_.at(o);
      // Sizes were stored as width and height, but the call takes height first. The shape is
      // captured as a copy, although it is a reference in this scope.
      return [=, h = h, w = w] { attention::transform_tensor(map, s[1], s[2], s[3], m, h, w, out); };
    }
    // TransformLandmarks
    const std::vector<int>& s = shape(p.inputs[0]);
    const float* points = in(0);
    const float* m = in(1);
    // Points are counted over all leading dimensions, so 1 x 71 x 2 gives 71 points of 2 values.
    // The custom code is not tested again, since check_custom() has refused all others.
    const size_t n = element_count(s) / s.back();
    const int dims = s.back();
    return [=] { attention::transform_landmarks(points, n, dims, m, out); };
  }

  const TfliteModel& m_;
  std::vector<int> outputs_;
  TfliteNet::Impl& net_;
  int input_ = -1;
  std::vector<bool> used_;
  std::map<int, std::vector<int>> readers_;         // tensor -> operators reading it
  // Does not own the vectors; a folded tensor and its source may share an entry's target.
  std::map<int, const std::vector<float>*> constants_;
  std::map<int, int> root_;                         // a reshaped tensor -> the tensor whose data it is
  std::map<int, bool> shape_free_;
  std::map<int, Kind> kind_;
  std::vector<int> ops_;                            // operators that compute, in order
  // Holds the outputs of operators that compute. An aliased tensor is not entered, so it has to be
  // resolved to its root before it is looked up.
  std::set<int> produced_;
  std::map<int, std::vector<int>> xdims_;           // computed tensor -> its dimensions in XNNPACK
  std::map<int, int> level_, level_of_;             // operator / tensor -> stage level
  int max_level_ = 0;
  std::map<int, int> concat_axis_;
  std::map<int, attention::CropOptions> crops_;
  std::map<int, std::pair<int, int>> sizes_;
  // Keyed by root tensor. The addresses point into the net's buffers and outputs and are not owned
  // here.
  std::map<int, float*> slot_;
  std::set<int> in_place_;
  std::set<int> external_;
  // This and the value ids belong to the partition being built and mean nothing once the next one
  // starts.
  xnn_subgraph_t sg_ = nullptr;
  std::map<int, uint32_t> values_;
};

}  // namespace

TfliteNet::TfliteNet(const TfliteModel& model, const std::vector<std::string>& outputs)
    : model_name_(model.name), impl_(std::make_unique<Impl>()) {
  start_xnnpack();
  impl_->model = model.name;
  std::vector<int> wanted;
  // The outputs keep the model's order, not the order of the request: asking for {"b", "a"} from a
  // model that lists a, b gives a first. Callers therefore find results through output_index(). An
  // empty request means all outputs.
  for (int out : model.outputs) {
    if (outputs.empty() || std::find(outputs.begin(), outputs.end(), model.tensors[out].name) != outputs.end()) {
      wanted.push_back(out);
    }
  }
  for (const std::string& name : outputs) {
    bool found = false;
    for (int out : wanted) found = found || model.tensors[out].name == name;
    if (!found) throw KeyError(name, "model " + model.name + " has no output '" + name + "'");
  }
  try {
    // The builder copies what it needs into the net, so the parsed model may be destroyed once the
    // constructor returns.
    Builder(model, wanted, *impl_).build();
  } catch (const Error&) {
    // Our own errors already say what is wrong and pass unchanged; this clause must come first, or
    // the general one below would wrap them again.
    throw;
  } catch (const std::exception& e) {  // an index the file got wrong
    throw ValueError("model " + model.name + " could not be built: " + e.what());
  }
  impl_->make_runtimes();
  input_shape_ = model.tensors[model.inputs[0]].shape;
  for (int out : wanted) {
    output_names_.push_back(model.tensors[out].name);
    output_shapes_.push_back(model.tensors[out].shape);
  }
}

// These are defined here because deleting through the unique_ptr needs the complete Impl. A move
// hands over the pointer alone, so the addresses held by the stages stay valid.
TfliteNet::~TfliteNet() = default;
TfliteNet::TfliteNet(TfliteNet&&) noexcept = default;
TfliteNet& TfliteNet::operator=(TfliteNet&&) noexcept = default;

void TfliteNet::set_pool(std::shared_ptr<ComputePool> pool) {
  // Setting the same pool again returns early, which avoids creating the runtimes and packing the
  // weights again.
  if (pool == impl_->pool) return;
  impl_->pool = std::move(pool);
  // The timings gathered so far belong to the old pool, so the choice starts afresh.
  impl_->chooser = PoolChooser();
  impl_->make_runtimes();
}

int TfliteNet::threads() const { return impl_->pool && impl_->chooser.pool_pays() ? impl_->pool->threads() : 1; }

int TfliteNet::output_index(const std::string& name) const {
  for (size_t i = 0; i < output_names_.size(); ++i) {
    if (output_names_[i] == name) return static_cast<int>(i);
  }
  throw KeyError(name, "model " + model_name_ + " has no output '" + name + "'");
}

// The returned Mat is a view of the net's own input buffer and copies nothing. Fill it before
// calling forward(), and do not keep it longer than the net.
cv::Mat TfliteNet::input() { return cv::Mat(input_height(), input_width(), CV_32FC(input_channels()), impl_->input); }

// Runs share the buffers, scratch sums and output vectors, so a net serves one caller at a time.
// The returned reference shows the latest results and is overwritten by the next run.
const std::vector<std::vector<float>>& TfliteNet::forward() {
  Impl& net = *impl_;
  // The chooser is asked once per run, and just when there is a pool; the same answer is passed to
  // record() so that the time is booked to the right mode.
  const bool pooled = net.pool && net.chooser.next_pooled();
  if (net.pool) ComputePool::set_solo_here(!pooled);
  const auto start = std::chrono::steady_clock::now();
  for (Stage& s : impl_->stages) {
    if (s.runtime) {
      const xnn_status st = xnn_invoke_runtime(s.runtime);
      if (st != xnn_status_success) throw RuntimeError("model " + model_name_ + " failed to run: " + status_text(st));
    } else {
      s.host();
    }
  }
  // The time covers the stages but not the copies below, and a run that throws is not recorded.
  if (net.pool) net.chooser.record(pooled, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  // The sources hold their final values once all stages are done, so the copies cannot be made
  // earlier.
  for (const Impl::Copy& c : impl_->copies) {
    std::vector<float>& out = impl_->outputs[c.output];
    std::copy(c.from, c.from + out.size(), out.begin());
  }
  return impl_->outputs;
}

const std::vector<std::vector<float>>& TfliteNet::forward(const cv::Mat& input) {
  // The check must come before the copy: with another size or type, copyTo() would give the
  // temporary view new memory and leave the net's input unchanged, without an error.
  if (input.rows != input_height() || input.cols != input_width() || input.type() != CV_32FC(input_channels())) {
    throw ValueError("model " + model_name_ + " expects a " + std::to_string(input_width()) + "x" +
                     std::to_string(input_height()) + " float input");
  }
  input.copyTo(this->input());
  return forward();
}

}  // namespace corvane::vision
