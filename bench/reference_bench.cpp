// Our landmark layer side by side with TFLite's own C runtime and its XNNPACK
// delegate, on the same model files, in the same run, iterations interleaved:
//  - BM_SideBySide/<network>/<threads>: one inference; ours keeps only the
//    outputs its solution reads and picks its thread count at load as the
//    solutions do;
//  - BM_SideBySideTrackingFrame/<threads>: ours is a whole tracking frame
//    (face mesh with attention, two hands, full pose: crops, networks and
//    everything after them), the reference runs the four inferences one after
//    the other on ready inputs.
// Counters: ours_ms and ref_ms (medians), ratio = ours / reference. Each side
// is timed once the other side's threads have gone idle.
// Pin the run for the one-thread figures: taskset -c 5 build/bench/corvane_bench
// --benchmark_filter='SideBySide.*/1$'. The runtime library comes from
// scripts/fetch_reference_runtime.sh; the engine never links it, and without
// it these benchmarks are left out with one line.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>

#include "bench/landmark_frames.h"
#include "lib/vision/attention_ops.h"
#include "lib/vision/model_files.h"
#include "lib/vision/solution_support.h"
#include "lib/vision/solutions.h"

namespace corvane::vision {
namespace {

// The reference runtime's C interface, as far as it is used here.
struct TfLiteIntArray {
  int size;
  int data[];
};
struct TfLiteNode {
  TfLiteIntArray* inputs;
  TfLiteIntArray* outputs;
  TfLiteIntArray* intermediates;
  TfLiteIntArray* temporaries;
  void* user_data;
};
struct TfLiteContext {
  size_t tensors_size;
  void* get_execution_plan;
  char* tensors;
};
struct TfLiteRegistration {
  void* (*init)(TfLiteContext*, const char*, size_t);
  void (*free)(TfLiteContext*, void*);
  int (*prepare)(TfLiteContext*, TfLiteNode*);
  int (*invoke)(TfLiteContext*, TfLiteNode*);
  const char* (*profiling_string)(const TfLiteContext*, const TfLiteNode*);
  int32_t builtin_code;
  const char* custom_name;
  int version;
  void* reserved[8];  // room for fields of later versions
};
struct XnnpackOptions {
  int32_t num_threads;
  uint32_t flags;
  void* reserved[4];
};

struct Api {
  void* (*model_create_from_file)(const char*);
  void (*model_delete)(void*);
  void* (*options_create)();
  void (*options_delete)(void*);
  void (*options_set_num_threads)(void*, int32_t);
  void (*options_add_delegate)(void*, void*);
  void (*options_add_custom_op)(void*, const char*, const TfLiteRegistration*, int32_t, int32_t);
  void* (*interpreter_create)(const void*, const void*);
  void (*interpreter_delete)(void*);
  int (*allocate_tensors)(void*);
  int (*invoke)(void*);
  void* (*input_tensor)(const void*, int32_t);
  int32_t (*output_count)(const void*);
  const void* (*output_tensor)(const void*, int32_t);
  void* (*tensor_data)(const void*);
  size_t (*tensor_byte_size)(const void*);
  void* (*xnnpack_create)(const XnnpackOptions*);
  void (*xnnpack_delete)(void*);

  std::filesystem::path path() const {
    if (const char* p = std::getenv("CORVANE_REFERENCE_RUNTIME"); p && *p) return p;
    return std::filesystem::path(CORVANE_SOURCE_DIR) / ".cache" / "reference-runtime" / "libtensorflowlite_c.so";
  }

  // Loads the library; false (with the reason) when it is absent or lacks a function.
  bool load(std::string& why) {
    void* lib = dlopen(path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      why = path().string() + " is absent (bash scripts/fetch_reference_runtime.sh fetches it)";
      return false;
    }
    bool ok = true;
    auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      if (!fn) {
        why = std::string("the reference runtime lacks ") + name;
        ok = false;
      }
    };
    bind(model_create_from_file, "TfLiteModelCreateFromFile");
    bind(model_delete, "TfLiteModelDelete");
    bind(options_create, "TfLiteInterpreterOptionsCreate");
    bind(options_delete, "TfLiteInterpreterOptionsDelete");
    bind(options_set_num_threads, "TfLiteInterpreterOptionsSetNumThreads");
    bind(options_add_delegate, "TfLiteInterpreterOptionsAddDelegate");
    bind(options_add_custom_op, "TfLiteInterpreterOptionsAddCustomOp");
    bind(interpreter_create, "TfLiteInterpreterCreate");
    bind(interpreter_delete, "TfLiteInterpreterDelete");
    bind(allocate_tensors, "TfLiteInterpreterAllocateTensors");
    bind(invoke, "TfLiteInterpreterInvoke");
    bind(input_tensor, "TfLiteInterpreterGetInputTensor");
    bind(output_count, "TfLiteInterpreterGetOutputTensorCount");
    bind(output_tensor, "TfLiteInterpreterGetOutputTensor");
    bind(tensor_data, "TfLiteTensorData");
    bind(tensor_byte_size, "TfLiteTensorByteSize");
    bind(xnnpack_create, "TfLiteXNNPackDelegateCreate");
    bind(xnnpack_delete, "TfLiteXNNPackDelegateDelete");
    return ok;
  }
};

Api& api() {
  static Api a{};
  return a;
}

// The attention model's operators for the reference runtime, from our own
// implementation. Tensors are found through the context's tensor array; the
// size of one tensor record is measured on the interpreter (see ReferenceNet).
size_t tensor_record_size = 0;
const float* tensor_floats(TfLiteContext* c, int index) {
  return static_cast<const float*>(api().tensor_data(c->tensors + static_cast<size_t>(index) * tensor_record_size));
}
float* tensor_out(TfLiteContext* c, int index) { return const_cast<float*>(tensor_floats(c, index)); }
size_t tensor_floats_size(TfLiteContext* c, int index) {
  return api().tensor_byte_size(c->tensors + static_cast<size_t>(index) * tensor_record_size) / sizeof(float);
}

struct CustomState {
  attention::CropOptions crop;
  int width = 0, height = 0;
};
void* custom_init(TfLiteContext*, const char* buffer, size_t length) {
  auto* s = new CustomState;
  const std::vector<uint8_t> options(buffer, buffer + length);
  try {
    s->crop = attention::read_crop_options(options);
  } catch (const std::exception&) {
  }
  try {
    attention::read_output_size(options, s->width, s->height);
  } catch (const std::exception&) {
  }
  return s;
}
void custom_free(TfLiteContext*, void* s) { delete static_cast<CustomState*>(s); }

int matrix_invoke(TfLiteContext* c, TfLiteNode* node) {
  const int in = node->inputs->data[0];
  attention::landmarks_to_matrix(tensor_floats(c, in), static_cast<int>(tensor_floats_size(c, in) / 3),
                                 static_cast<CustomState*>(node->user_data)->crop, tensor_out(c, node->outputs->data[0]));
  return 0;
}
// The feature map's shape is known from the model: 1 x H x W x C with H = W.
std::map<size_t, std::pair<int, int>> map_shapes;  // element count -> side, channels
int tensor_invoke(TfLiteContext* c, TfLiteNode* node) {
  const auto* s = static_cast<CustomState*>(node->user_data);
  const int in = node->inputs->data[0];
  const auto [side, channels] = map_shapes.at(tensor_floats_size(c, in));
  attention::transform_tensor(tensor_floats(c, in), side, side, channels, tensor_floats(c, node->inputs->data[1]), s->height,
                              s->width, tensor_out(c, node->outputs->data[0]));
  return 0;
}
int landmarks_invoke(TfLiteContext* c, TfLiteNode* node) {
  const int in = node->inputs->data[0];
  attention::transform_landmarks(tensor_floats(c, in), tensor_floats_size(c, in) / 2, 2,
                                 tensor_floats(c, node->inputs->data[1]), tensor_out(c, node->outputs->data[0]));
  return 0;
}

TfLiteRegistration custom_op(int (*invoke)(TfLiteContext*, TfLiteNode*)) {
  TfLiteRegistration r{};
  r.init = custom_init;
  r.free = custom_free;
  r.invoke = invoke;
  r.builtin_code = 32;  // custom
  r.version = 1;
  return r;
}

// One model on the reference runtime, with its XNNPACK delegate.
class ReferenceNet {
 public:
  ReferenceNet(const std::string& file, int threads) {
    Api& a = api();
    const TfliteModel parsed = read_model(default_model_dir(), file);
    for (const tflite::Operator& op : parsed.operators) {
      if (op.custom_code == "TransformTensorBilinear") {
        const std::vector<int>& s = parsed.tensors[op.inputs[0]].shape;
        map_shapes[element_count(s)] = {s[1], s[3]};
      }
    }
    model_ = a.model_create_from_file((default_model_dir() / file).c_str());
    options_ = a.options_create();
    a.options_set_num_threads(options_, threads);
    XnnpackOptions x{};
    x.num_threads = threads;
    delegate_ = a.xnnpack_create(&x);
    a.options_add_delegate(options_, delegate_);
    static const TfLiteRegistration matrix = custom_op(matrix_invoke), tensor = custom_op(tensor_invoke),
                                    landmarks = custom_op(landmarks_invoke);
    a.options_add_custom_op(options_, "Landmarks2TransformMatrix", &matrix, 1, 100);
    a.options_add_custom_op(options_, "TransformTensorBilinear", &tensor, 1, 100);
    a.options_add_custom_op(options_, "TransformLandmarks", &landmarks, 1, 100);
    interpreter_ = a.interpreter_create(model_, options_);
    if (!interpreter_ || a.allocate_tensors(interpreter_) != 0) throw std::runtime_error("reference runtime refused " + file);
    // The size of a tensor record: the distance between the input and the
    // first output over the distance of their indices.
    const char* in = static_cast<const char*>(a.input_tensor(interpreter_, 0));
    const char* out = static_cast<const char*>(a.output_tensor(interpreter_, 0));
    tensor_record_size = static_cast<size_t>(out - in) / static_cast<size_t>(parsed.outputs[0] - parsed.inputs[0]);
    input_ = static_cast<float*>(a.tensor_data(a.input_tensor(interpreter_, 0)));
    input_size_ = a.tensor_byte_size(a.input_tensor(interpreter_, 0)) / sizeof(float);
  }
  ~ReferenceNet() {
    Api& a = api();
    a.interpreter_delete(interpreter_);
    a.options_delete(options_);
    a.xnnpack_delete(delegate_);
    a.model_delete(model_);
  }
  ReferenceNet(const ReferenceNet&) = delete;
  ReferenceNet& operator=(const ReferenceNet&) = delete;

  void fill(const cv::Mat& input) {
    std::copy(input.ptr<float>(), input.ptr<float>() + std::min(input_size_, input.total() * input.channels()), input_);
  }
  void invoke() {
    if (api().invoke(interpreter_) != 0) throw std::runtime_error("reference runtime failed");
  }

 private:
  void* model_ = nullptr;
  void* options_ = nullptr;
  void* delegate_ = nullptr;
  void* interpreter_ = nullptr;
  float* input_ = nullptr;
  size_t input_size_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether a thread of this process other than the caller is running or
// waiting to run: its state in /proc/self/task/<tid>/stat is "R".
bool another_thread_runs() {
  const std::string self = std::to_string(gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // the thread has just ended
    // The state follows the command name, which is in parentheses and may hold spaces.
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') return true;
  }
  return false;
}

// Waits (at most 2 s) until no other thread of the process runs: seen
// sleeping twice, 1 ms apart. The reference runtime's helpers spin for many
// milliseconds after an inference; timed right after it, our side shares its
// cores with them, and our helpers must not be awake while the reference is
// timed. The process's CPU clock cannot tell: a thread that spins on another
// core has its time added only at that core's next scheduler tick, so a 1 ms
// window often shows none of it, and the spinners went on through our
// timings (a 4-thread side then ran slower than one thread).
void settle() {
  const auto start = std::chrono::steady_clock::now();
  int quiet = 0;
  while (quiet < 2 && seconds_since(start) < 2.0) {
    quiet = another_thread_runs() ? 0 : quiet + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

void report(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& ref) {
  const double o = median(ours) * 1e3, r = median(ref) * 1e3;
  state.counters["ours_ms"] = o;
  state.counters["ref_ms"] = r;
  state.counters["ratio"] = r > 0 ? o / r : 0;
}

cv::Mat random_input(int h, int w, int c) {
  cv::Mat m(h, w, CV_32FC(c));
  cv::randu(m, 0.f, 1.f);
  return m;
}

void BM_SideBySide(benchmark::State& state, const std::string& model, const std::vector<std::string>& outputs) {
  const int threads = static_cast<int>(state.range(0));
  TfliteNet ours = load_model(default_model_dir(), model + ".tflite", outputs);
  prepare(ours, solution_pool(threads));
  state.counters["ours_threads"] = ours.threads();
  ReferenceNet ref(model + ".tflite", threads);
  const cv::Mat input = random_input(ours.input_height(), ours.input_width(), ours.input_channels());
  input.copyTo(ours.input());
  ref.fill(input);
  ours.forward();
  ref.invoke();
  std::vector<double> a, b;
  for (auto _ : state) {
    settle();
    auto t = std::chrono::steady_clock::now();
    ours.forward();
    a.push_back(seconds_since(t));
    settle();
    t = std::chrono::steady_clock::now();
    ref.invoke();
    b.push_back(seconds_since(t));
  }
  report(state, a, b);
}

void BM_SideBySideTrackingFrame(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  bench::TrackingSolutions ours(threads);
  ReferenceNet ref_face("face_landmark_with_attention.tflite", threads), ref_hand("hand_landmark_full.tflite", threads),
      ref_pose("pose_landmark_full.tflite", threads);
  ref_face.fill(random_input(192, 192, 3));
  ref_hand.fill(random_input(224, 224, 3));
  ref_pose.fill(random_input(256, 256, 3));
  std::vector<double> a, b, face, hands, pose;
  // Times one solution's part of the frame; false when it lost its target.
  auto part = [](std::vector<double>& times, auto&& found) {
    const auto t = std::chrono::steady_clock::now();
    const bool ok = found();
    times.push_back(seconds_since(t));
    return ok;
  };
  for (auto _ : state) {
    settle();
    auto t = std::chrono::steady_clock::now();
    bool ok = part(face, [&] { return ours.face_found(); });
    ok = part(hands, [&] { return ours.hands_found(); }) && ok;
    ok = part(pose, [&] { return ours.body_found(); }) && ok;
    if (!ok) state.SkipWithError("tracking lost");
    a.push_back(seconds_since(t));
    settle();
    t = std::chrono::steady_clock::now();
    ref_face.invoke();
    ref_hand.invoke();
    ref_hand.invoke();
    ref_pose.invoke();
    b.push_back(seconds_since(t));
  }
  report(state, a, b);
  state.counters["ours_face_ms"] = median(face) * 1e3;
  state.counters["ours_hands_ms"] = median(hands) * 1e3;
  state.counters["ours_pose_ms"] = median(pose) * 1e3;
}

// The networks of the comparison, with the outputs our solutions read.
const std::vector<std::pair<std::string, std::vector<std::string>>> NETWORKS = {
    {"face_detection_short_range", {}},
    {"face_landmark_with_attention", {}},
    {"palm_detection_full", {}},
    {"hand_landmark_full", {}},
    {"pose_detection", {}},
    {"pose_landmark_full", {"Identity", "Identity_1", "Identity_4"}},
};

const bool registered = [] {
  std::string why;
  if (!api().load(why)) {
    std::cerr << "side-by-side benchmarks left out: " << why << "\n";
    return false;
  }
  for (const auto& [model, outputs] : NETWORKS) {
    benchmark::RegisterBenchmark(("BM_SideBySide/" + model).c_str(),
                                 [model = model, outputs = outputs](benchmark::State& s) { BM_SideBySide(s, model, outputs); })
        ->Arg(1)
        ->Arg(4)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_SideBySideTrackingFrame", BM_SideBySideTrackingFrame)
      ->Arg(1)
      ->Arg(4)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

}  // namespace
}  // namespace corvane::vision
