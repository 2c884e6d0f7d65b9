// Speed of the landmark layer: one inference per model, a tracking frame and a
// detection frame per solution, and face + two hands + pose tracking, the
// solutions one after the other and each on its own thread (also from rest,
// paced as the engine runs them). The argument is the thread count of each
// network.
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "lib/vision/model_files.h"
#include "lib/vision/solution_support.h"
#include "lib/vision/solutions.h"
#include "bench/landmark_frames.h"

namespace corvane::vision {
namespace {

using bench::body_frame;
using bench::face_frame;
using bench::hands_frame;

void BM_Model(benchmark::State& state, const std::string& name) {
  TfliteNet net = load_model(default_model_dir(), name);
  net.set_threads(static_cast<int>(state.range(0)));
  cv::Mat input(net.input_height(), net.input_width(), CV_32FC3);
  cv::randu(input, 0.f, 1.f);
  net.forward(input);
  for (auto _ : state) benchmark::DoNotOptimize(net.forward(input));
}

#define MODEL_BENCH(model)                                                          \
  BENCHMARK_CAPTURE(BM_Model, model, std::string(#model) + ".tflite")              \
      ->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()
MODEL_BENCH(face_detection_short_range);
MODEL_BENCH(face_landmark);
MODEL_BENCH(face_landmark_with_attention);
MODEL_BENCH(palm_detection_lite);
MODEL_BENCH(palm_detection_full);
MODEL_BENCH(hand_landmark_lite);
MODEL_BENCH(hand_landmark_full);
MODEL_BENCH(pose_detection);
MODEL_BENCH(pose_landmark_lite);
MODEL_BENCH(pose_landmark_full);
MODEL_BENCH(pose_landmark_heavy);

// A landmark crop into a network's input, as the solutions make one per
// tracked part (face 192, hand 224, pose 256 pixels), on the solutions'
// threads (second argument); and a detector's letterboxed input (face 128,
// palm 192, pose 224), made when a solution searches the whole frame.
void BM_CropInput(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const std::shared_ptr<ComputePool> pool = solution_pool(static_cast<int>(state.range(1)));
  cv::Mat input(size, size, CV_32FC3);
  const Roi roi{{320.f, 240.f}, 1.2f * size, 0.3f};
  for (auto _ : state) crop_input(pool.get(), body_frame(), roi, 0.f, 1.f, input);
}
BENCHMARK(BM_CropInput)->ArgsProduct({{192, 224, 256}, {1, 4}})->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LetterboxInput(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  cv::Mat input(size, size, CV_32FC3);
  for (auto _ : state) letterbox_input(body_frame(), -1.f, 1.f, input);
}
BENCHMARK(BM_LetterboxInput)->Arg(128)->Arg(192)->Arg(224)->Unit(benchmark::kMicrosecond)->UseRealTime();

template <class Options>
Options options_for(benchmark::State& state, bool tracking) {
  Options o;
  o.num_threads = static_cast<int>(state.range(0));
  o.static_image_mode = !tracking;
  return o;
}

void BM_FaceMesh(benchmark::State& state, bool tracking) {
  auto o = options_for<FaceMeshOptions>(state, tracking);
  o.refine_landmarks = true;
  auto face = make_face_mesh(o);
  face->process(face_frame());
  for (auto _ : state) {
    if (face->process(face_frame()).multi_face_landmarks.empty()) state.SkipWithError("face lost");
  }
}
void BM_Hands(benchmark::State& state, bool tracking) {
  auto o = options_for<HandsOptions>(state, tracking);
  auto hands = make_hands(o);
  hands->process(hands_frame());
  for (auto _ : state) {
    if (hands->process(hands_frame()).multi_hand_landmarks.size() != 2) state.SkipWithError("hands lost");
  }
}
void BM_Pose(benchmark::State& state, bool tracking) {
  auto o = options_for<PoseOptions>(state, tracking);
  auto pose = make_pose(o);
  pose->process(body_frame());
  for (auto _ : state) {
    if (!pose->process(body_frame()).pose_landmarks) state.SkipWithError("body lost");
  }
}
#define SOLUTION_BENCH(fn)                                                                                 \
  BENCHMARK_CAPTURE(fn, tracking, true)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK_CAPTURE(fn, detection, false)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()
SOLUTION_BENCH(BM_FaceMesh);
SOLUTION_BENCH(BM_Hands);
SOLUTION_BENCH(BM_Pose);

// Face mesh (refined), two hands and pose (full) tracking one after the other
// on the calling thread and the solutions' helpers; one iteration is one frame.
// p90_ms and p99_ms: the slow frames a user feels as a hitch of the pointer.
void BM_TrackingFrame(benchmark::State& state) {
  bench::TrackingSolutions s(static_cast<int>(state.range(0)));
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!s.face_found() || !s.hands_found() || !s.body_found()) state.SkipWithError("tracking lost");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}
BENCHMARK(BM_TrackingFrame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same solutions, each on a thread of its own; one iteration is one frame
// for all three.
bool all_tracking(bench::TrackingSolutions& s) {
  auto f = std::async(std::launch::async, [&] { return s.face_found(); });
  auto h = std::async(std::launch::async, [&] { return s.hands_found(); });
  const bool body = s.body_found();
  return f.get() && h.get() && body;
}
void BM_AllTracking(benchmark::State& state) {
  bench::TrackingSolutions s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!all_tracking(s)) state.SkipWithError("tracking lost");
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AllTracking)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// As the engine paces them, a frame every 33 ms: the helpers have gone to
// sleep since the last frame, so each frame starts them from rest.
void BM_AllTrackingFromRest(benchmark::State& state) {
  bench::TrackingSolutions s(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    state.ResumeTiming();
    if (!all_tracking(s)) state.SkipWithError("tracking lost");
  }
}
BENCHMARK(BM_AllTrackingFromRest)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvane::vision
