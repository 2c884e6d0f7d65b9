// Cost of the person-model measures per frame: the facial expression of one
// head (projection, metrics and the shipped classifier), the hand predicates,
// and the face module's conversion of one mesh.
#include <benchmark/benchmark.h>

#include "lib/modules/modules.h"
#include "tests/support/faces.h"

namespace corvane {
namespace {

// The static's initialiser runs on the first call only, so every benchmark that needs the
// classifier or thresholds can call this itself and still work when a filter runs it alone. If
// loading throws, the static stays uninitialised and the next call tries again.
void load_model() {
  static bool loaded = [] {
    Head::set_classifier(SvmFacialGestureClassifier::load(std::string(CORVANE_SOURCE_DIR) + "/" +
                                                          FACIAL_GESTURE_MODEL_PATH));
    Hand::set_thresholds({0.1, 0.1, 0.05});
    return true;
  }();
  (void)loaded;
}

void BM_HeadExpression(benchmark::State& state) {
  load_model();
  PointMap points = testing::frontal_face_points();
  for (auto _ : state) {
    // Built inside the loop, so each iteration also pays for construction and no result held in
    // one Head can serve the next.
    Head head(points);
    benchmark::DoNotOptimize(head.smiling());
  }
}
BENCHMARK(BM_HeadExpression);

void BM_HeadProjectionAndMetrics(benchmark::State& state) {
  // Built once before the loop, which keeps construction out of the time, unlike in
  // BM_HeadExpression.
  Head head = testing::frontal_face();
  for (auto _ : state) benchmark::DoNotOptimize(get_metrics(project_landmarks(head)));
}
BENCHMARK(BM_HeadProjectionAndMetrics);

void BM_HandAllPredicates(benchmark::State& state) {
  load_model();
  PointMap points;
  // Spreads the points along a diagonal so that no two coincide: index 0 lies at (0.3, 0.5), index
  // 8 at (0.38, 0.42).
  for (const auto& [index, name] : HAND_LABEL_MAP) points.emplace_back(name, Point(0.3 + index * 0.01, 0.5 - index * 0.01, 0));
  for (auto _ : state) {
    Hand hand(Side::RIGHT, points);
    // The bitwise | evaluates all 25 predicates; || would stop at the first true one and time
    // fewer.
    bool any = hand.index_pinched() | hand.middle_pinched() | hand.ring_pinched() | hand.pinky_pinched() |
               hand.thumb_pinched() | hand.index_folded() | hand.middle_folded() | hand.ring_folded() |
               hand.pinky_folded() | hand.thumb_folded() | hand.index_stretched() | hand.middle_stretched() |
               hand.ring_stretched() | hand.pinky_stretched() | hand.thumb_stretched() | hand.index_extended() |
               hand.middle_extended() | hand.ring_extended() | hand.pinky_extended() | hand.thumb_extended() |
               hand.index_pulldown() | hand.middle_pulldown() | hand.ring_pulldown() | hand.index_scissor() |
               hand.thumb_scissor();
    benchmark::DoNotOptimize(any);
  }
}
BENCHMARK(BM_HandAllPredicates);

void BM_FaceMeshConversion(benchmark::State& state) {
  vision::NormalizedLandmarkList mesh(vision::FACE_REFINED_LANDMARK_COUNT);
  // Only x varies, by 0.001 a landmark: landmark 100 has x = 0.4.
  for (size_t i = 0; i < mesh.size(); ++i) mesh[i] = {0.3f + i * 1e-3f, 0.4f, 0.0f, 0.f, 0.f};
  for (auto _ : state) benchmark::DoNotOptimize(HeadModule::convert({mesh}));
}
BENCHMARK(BM_FaceMeshConversion);

}  // namespace
}  // namespace corvane
