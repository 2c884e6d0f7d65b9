// What object tracking adds to every 640 x 480 frame: the tracker's own work
// (two CamShift steps, the network input, parsing, suppression and drawing)
// around a detector that hands out outputs of YOLOv4-tiny's shapes, and the
// forward pass of the generated test network (and of the real network when
// its files lie in data/yolo).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "lib/object_tracking/object_tracking.h"
#include "lib/platform/fake_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tracking_scene.h"

namespace {

using namespace corvane;
using namespace corvane::testing;

// YOLOv4-tiny's two outputs for 80 classes (13 x 13 and 26 x 26 cells, three
// anchors each), mostly low scores, with a person and a few other objects.
struct YoloShapedNetwork : DetectionNetwork {
  YoloShapedNetwork() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> low(0.0f, 0.3f);
    for (int cells : {13, 26}) {
      cv::Mat out(cells * cells * 3, 85, CV_32F);
      for (int r = 0; r < out.rows; ++r) {
        float* row = out.ptr<float>(r);
        int cell = r / 3;
        row[0] = (cell % cells + 0.5f) / cells;
        row[1] = (cell / cells + 0.5f) / cells;
        row[2] = row[3] = 2.0f / cells;
        for (int c = 4; c < 85; ++c) row[c] = low(rng);
      }
      outputs.push_back(out);
    }
    // The person (three overlapping candidates) and three objects.
    auto object = [&](int r, float x, float y, float w, float h, int cls, float score) {
      float* row = outputs[1].ptr<float>(r);
      row[0] = x, row[1] = y, row[2] = w, row[3] = h, row[5 + cls] = score;
    };
    object(100, 0.25f, 0.5f, 0.2f, 0.45f, 0, 0.93f);
    object(101, 0.26f, 0.5f, 0.2f, 0.46f, 0, 0.88f);
    object(102, 0.24f, 0.51f, 0.21f, 0.45f, 0, 0.71f);
    object(900, 0.65f, 0.47f, 0.13f, 0.17f, 32, 0.81f);
    object(1500, 0.8f, 0.2f, 0.1f, 0.3f, 0, 0.66f);
    object(1800, 0.9f, 0.8f, 0.15f, 0.1f, 41, 0.59f);
  }
  std::vector<cv::Mat> forward(const cv::Mat&) override { return outputs; }
  int class_count() const override { return 80; }
  std::vector<cv::Mat> outputs;
};

std::vector<std::string> class_names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("class" + std::to_string(i));
  return names;
}

std::unique_ptr<ObjectTracking> tracker_on_the_person(std::unique_ptr<DetectionNetwork> net) {
  auto tracker = std::make_unique<ObjectTracking>(std::move(net), class_names(80),
                                                  std::make_shared<TrackingSceneSource>(),
                                                  std::make_shared<platform::FakeWindowBackend>(), 1);
  const cv::Rect person = TrackingScene::PERSON;
  tracker->set_target(hue_model(TrackingScene::frame(0)(person)), person);
  return tracker;
}

void BM_TrackerOwnWorkPerFrame(benchmark::State& state) {
  auto tracker = tracker_on_the_person(std::make_unique<YoloShapedNetwork>());
  const cv::Mat scene = TrackingScene::frame(10);
  cv::Mat frame;
  for (auto _ : state) {
    scene.copyTo(frame);  // the tracker draws in place
    tracker->cam_shift_tracking(frame);
    benchmark::DoNotOptimize(tracker->processObjectTracking(frame).data);
  }
}
BENCHMARK(BM_TrackerOwnWorkPerFrame)->Unit(benchmark::kMillisecond);

// The same without the network input (blob), as the tracker's own work is counted.
void BM_TrackerOwnWorkWithoutBlob(benchmark::State& state) {
  auto tracker = tracker_on_the_person(std::make_unique<YoloShapedNetwork>());
  YoloShapedNetwork outputs;
  const cv::Mat scene = TrackingScene::frame(10);
  cv::Mat frame;
  for (auto _ : state) {
    scene.copyTo(frame);
    tracker->cam_shift_tracking(frame);
    tracker->cam_shift_tracking(frame);
    tracker->draw_detections(frame, outputs.outputs);
    benchmark::DoNotOptimize(frame.data);
  }
}
BENCHMARK(BM_TrackerOwnWorkWithoutBlob)->Unit(benchmark::kMillisecond);

void forward(benchmark::State& state, const std::filesystem::path& folder) {
  DarknetNetwork net(folder / ObjectTracking::WEIGHTS_FILE, folder / ObjectTracking::CFG_FILE);
  const cv::Mat blob = cv::dnn::blobFromImage(TrackingScene::frame(10), ObjectTracking::BLOB_SCALE,
                                              cv::Size(ObjectTracking::BLOB_SIZE, ObjectTracking::BLOB_SIZE),
                                              cv::Scalar(), true, false);
  for (auto _ : state) benchmark::DoNotOptimize(net.forward(blob).front().data);
}

void BM_GeneratedNetworkForward(benchmark::State& state) {
  TempDir dir;
  write_tiny_darknet(dir.path());
  forward(state, dir.path());
}
BENCHMARK(BM_GeneratedNetworkForward)->Unit(benchmark::kMillisecond);

void BM_RealNetworkForward(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::path(CORVANE_SOURCE_DIR) / ObjectTracking::FOLDER;
  if (!std::filesystem::exists(folder / ObjectTracking::WEIGHTS_FILE) ||
      !std::filesystem::exists(folder / ObjectTracking::CFG_FILE)) {
    state.SkipWithError("no detector files in data/yolo");
    return;
  }
  forward(state, folder);
}
BENCHMARK(BM_RealNetworkForward)->Unit(benchmark::kMillisecond);

}  // namespace
