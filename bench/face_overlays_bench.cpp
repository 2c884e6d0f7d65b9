// What the face overlays add to every drawn frame: the cartoon face, and the
// face-mesh outline on a head that carries the oval, lip and nose points too.
#include <benchmark/benchmark.h>

#include <cmath>

#include "lib/modules/head/head.h"
#include "lib/view/elements/face_element.h"
#include "lib/view/elements/face_element_2.h"
#include "support/faces.h"

namespace {

using namespace corvane;

void BM_CartoonFace(benchmark::State& state) {
  FaceElement cartoon(cv::Scalar(0, 255, 0), 1);
  cartoon.update_face_elements(std::make_shared<Head>(testing::frontal_face_points()));
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
  for (auto _ : state) {
    cartoon.update(frame);
    benchmark::DoNotOptimize(frame.data);
  }
}
BENCHMARK(BM_CartoonFace)->Unit(benchmark::kMicrosecond);

void BM_FaceOutline(benchmark::State& state) {
  PointMap points = testing::frontal_face_points();
  // The mesh points by name, laid round an ellipse of the face's size.
  const auto names = create_facial_landmark_map();
  for (size_t i = 0; i < names.size(); ++i) {
    const double a = 2 * M_PI * i / names.size();
    points.emplace_back(names[i].first, Point(0.5 + 0.14 * std::cos(a), 0.47 + 0.25 * std::sin(a), 0));
  }
  FaceElement2 outline(cv::Scalar(181, 203, 187), cv::Scalar(181, 203, 187), 1);
  outline.update_face_elements(std::make_shared<Head>(points));
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(90, 120, 150));
  for (auto _ : state) {
    outline.update(frame);
    benchmark::DoNotOptimize(frame.data);
  }
}
BENCHMARK(BM_FaceOutline)->Unit(benchmark::kMicrosecond);

}  // namespace
