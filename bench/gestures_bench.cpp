// The per-frame costs of the pose and gesture framework: a detection pass of
// the gesture detector (trajectory processing of 12 x 25 samples plus FastDTW
// per recorded landmark) and a run of the pose detector over one hand.

#include <benchmark/benchmark.h>

#include <cmath>

#include "lib/gestures/detectors/fastdtw.h"
#include "lib/gestures/detectors/gesture_detector.h"
#include "lib/gestures/detectors/pose_detector.h"
#include "lib/gestures/detectors/utils.h"
#include "lib/modules/hands/hands_module.h"
#include "lib/modules/person.h"

namespace corvane {
namespace {

// Builds the synthetic input that both the trajectory benchmark and the detector benchmark use: 25
// samples for each focus point, x swinging 40 around 300 + 3 * id and y staying within 170 to 230.
// The id enters the phase and the frequency, so landmarks trace different curves, while repeated
// runs get identical data.
LandmarkHistory moving_history() {
  LandmarkHistory h;
  for (const auto& p : FOCUS_POINTS) {
    Trajectory t;
    for (int i = 0; i < 25; ++i)
      t.emplace_back(300 + p.id * 3 + 40 * std::sin(0.3 * i + p.id), 200 + 30 * std::cos(0.2 * i * p.id));
    h[p.id] = t;
  }
  return h;
}

void BM_ProcessLandmarks(benchmark::State& state) {
  const LandmarkHistory h = moving_history();
  std::set<int> focus;
  for (const auto& p : FOCUS_POINTS) focus.insert(p.id);
  // The history and the id set are built before the loop, so only the processing is timed.
  for (auto _ : state) benchmark::DoNotOptimize(process_landmarks(h, focus));
}
BENCHMARK(BM_ProcessLandmarks);

// Two similar curves of n points.
std::pair<Trajectory, Trajectory> curves(size_t n) {
  Trajectory x, y;
  for (size_t i = 0; i < n; ++i) {
    x.emplace_back(std::sin(0.1 * i), std::cos(0.13 * i));
    // The 0.4 phase puts y's first coordinate four samples ahead of x's (0.1 * i + 0.4 = 0.1 * (i
    // + 4)), and the second drifts apart slowly, so the best alignment is not simply the diagonal.
    y.emplace_back(std::sin(0.1 * i + 0.4), std::cos(0.11 * i));
  }
  return {x, y};
}

void BM_FastDtw(benchmark::State& state) {
  const auto [x, y] = curves(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fastdtw(x, y, 1).distance);
}
BENCHMARK(BM_FastDtw)->Arg(25)->Arg(100)->Arg(400);

void BM_FullDtw(benchmark::State& state) {
  // Same curves and sizes as BM_FastDtw, so results for equal n compare directly.
  const auto [x, y] = curves(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(dtw(x, y).distance);
}
BENCHMARK(BM_FullDtw)->Arg(25)->Arg(100)->Arg(400);

// A detection pass with four recorded gestures of two landmarks each; none fires.
void BM_GestureDetectorPass(benchmark::State& state) {
  std::vector<RecordedGesturePtr> gestures;
  for (int g = 0; g < 4; ++g) {
    Json ratios = Json::object();
    for (int id : {15, 16}) {
      Json pts = Json::array();
      // The points depend on g but not on id, so both landmarks of a gesture share one curve; for
      // g = 0 the second coordinate is constantly 3.
      for (int i = 0; i < 12; ++i) pts.push_back({std::sin(i + g) * 3, std::cos(i * g) * 3});
      ratios[std::to_string(id)] = pts;
    }
    gestures.push_back(RecordedGesture::from_kwargs(Json{{"name", "g" + std::to_string(g)}, {"ratios", ratios}}));
  }
  GestureDetector detector(gestures);
  const LandmarkHistory h = moving_history();
  std::vector<PersonPtr> frames;
  for (int i = 0; i < 25; ++i) {
    PointMap points;
    // Frame i takes sample i of every landmark, so the frame count must not exceed the 25 samples
    // of moving_history.
    for (const auto& p : FOCUS_POINTS) points.emplace_back(p.name, Point(h.at(p.id)[static_cast<size_t>(i)].x, h.at(p.id)[static_cast<size_t>(i)].y, 0));
    auto person = std::make_shared<Person>();
    person->set_body(std::make_shared<Body>(points));
    frames.push_back(person);
  }
  for (const auto& f : frames) detector.process(f);  // fill the buffers
  size_t i = 0;
  // The index wraps after 25 frames, so the motion jumps from the last sample to the first once
  // per cycle.
  for (auto _ : state) detector.process(frames[i++ % frames.size()]);
}
BENCHMARK(BM_GestureDetectorPass);

// One hand against eight recordings.
void BM_PoseDetectorRun(benchmark::State& state) {
  PointMap hand;
  // Points lie on a spiral: index 0 at the centre (0.5, 0.5), index 10 at distance 0.1 from it.
  for (const auto& [index, name] : HAND_LABEL_MAP)
    hand.emplace_back(name, Point(0.5 + 0.01 * index * std::cos(index), 0.5 + 0.01 * index * std::sin(index), 0));
  auto person = std::make_shared<Person>();
  person->set_hands(std::make_shared<Hands>(Hands::from_points(hand, std::nullopt)));
  std::vector<RecordedPosePtr> poses;
  for (int r = 0; r < 8; ++r) {
    // Each recording holds 21 equal ratios, from 0 for r = 0 to 0.7 for r = 7.
    poses.push_back(RecordedPose::from_kwargs(
        Json{{"name", "p" + std::to_string(r)}, {"ratios", std::vector<double>(21, 0.1 * r)}, {"hand", nullptr}}));
  }
  PoseDetector detector(poses);
  // The same person is passed every time, so anything its hand keeps between calls is not computed
  // again.
  for (auto _ : state) detector.process(person);
}
BENCHMARK(BM_PoseDetectorRun);

}  // namespace
}  // namespace corvane
