#include "lib/vision/tflite_net.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "lib/common/errors.h"
#include "lib/vision/attention_ops.h"
#include "lib/vision/solutions.h"
#include "support/npy.h"
#include "support/proc_threads.h"

namespace corvane::vision {
namespace {

const std::string FIXTURES = std::string(CORVANE_TEST_DATA) + "/landmark-models/";

std::filesystem::path model_path(const std::string& name) {
  std::filesystem::path p = default_model_dir() / (name + ".tflite");
  if (!std::filesystem::exists(p)) {
    ADD_FAILURE() << "model file " << p << " is missing; run: bash scripts/setup.sh";
  }
  return p;
}

cv::Mat input_of(const std::string& name) {
  testing::NpyArray a = testing::read_npy(FIXTURES + "inputs/" + name + ".npy");
  EXPECT_EQ(a.shape.size(), 4u);
  return cv::Mat(a.shape[1], a.shape[2], CV_32FC(a.shape[3]), a.data.data()).clone();
}

struct Case {
  std::string model;
  std::string input;
  double tolerance;  // on max |difference| / max |reference|, per output
  std::vector<std::pair<std::string, double>> looser;  // outputs with their own tolerance
};

// XNNPACK sums in another order (and with fused multiply-adds) than the
// reference runtime, so deep outputs differ in their last bits: segmentation
// logits reach the hundreds and the thousands, world landmarks are small metre
// values, and the heavy model is three times as deep: its depth values (z of
// points far outside the crop, about -280 model pixels) differ by 0.003, which
// its depthwise kernels' order of summing makes 1.015e-5 of the largest.
const std::vector<std::pair<std::string, double>> POSE_LOOSER = {{"Identity_2", 4e-4}, {"Identity_4", 3e-5}};
const std::vector<std::pair<std::string, double>> HEAVY_LOOSER = {
    {"Identity", 1.5e-5}, {"Identity_2", 4e-4}, {"Identity_3", 2e-5}, {"Identity_4", 3e-5}};

class ReferenceOutputs : public ::testing::TestWithParam<Case> {};

// The network must agree with an independent runtime on every output.
TEST_P(ReferenceOutputs, MatchIndependentRuntime) {
  const Case& c = GetParam();
  TfliteNet net = TfliteNet::load(model_path(c.model));
  std::vector<std::vector<float>> out = net.forward(input_of(c.input));
  int compared = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const std::string file = FIXTURES + "outputs/" + c.model + "__" + net.output_names()[i] + ".npy";
    if (!std::filesystem::exists(file)) continue;
    testing::NpyArray ref = testing::read_npy(file);
    ASSERT_EQ(ref.data.size(), out[i].size()) << net.output_names()[i];
    double max_ref = 0, max_diff = 0;
    for (size_t k = 0; k < ref.data.size(); ++k) {
      max_ref = std::max(max_ref, std::abs(double(ref.data[k])));
      max_diff = std::max(max_diff, std::abs(double(ref.data[k]) - out[i][k]));
    }
    double tol = c.tolerance;
    for (auto& [name, t] : c.looser) {
      if (name == net.output_names()[i]) tol = t;
    }
    EXPECT_LE(max_diff / std::max(max_ref, 1e-6), tol)
        << c.model << " output " << net.output_names()[i] << ": max diff " << max_diff << " of " << max_ref;
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ReferenceOutputs,
    ::testing::Values(Case{"face_detection_short_range", "face_det_128", 1e-5, {}},
                      Case{"face_landmark", "face_lmk_192", 1e-5, {}},
                      Case{"palm_detection_lite", "palm_192", 1e-5, {}},
                      Case{"palm_detection_full", "palm_192", 1e-5, {}},
                      Case{"hand_landmark_lite", "hand_224", 1e-5, {}},
                      Case{"hand_landmark_full", "hand_224", 1e-5, {}},
                      Case{"pose_detection", "pose_det_224", 1e-5, {}},
                      Case{"pose_landmark_lite", "pose_lmk_256", 1e-5, POSE_LOOSER},
                      Case{"pose_landmark_full", "pose_lmk_256", 1e-5, POSE_LOOSER},
                      Case{"pose_landmark_heavy", "pose_lmk_256", 1e-5, HEAVY_LOOSER}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.model; });

double max_relative_difference(const std::vector<float>& a, const std::vector<float>& b) {
  double max_ref = 0, max_diff = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    max_ref = std::max(max_ref, std::abs(double(a[k])));
    max_diff = std::max(max_diff, std::abs(double(a[k]) - b[k]));
  }
  return max_diff / std::max(max_ref, 1e-6);
}

// The attention model runs in four stages: the mesh, our crops of a feature
// map around lips and eyes, the refinement networks on those crops, and the
// refined points mapped back. Wired wrongly, the refined points land far
// from the mesh points they refine, or keep an earlier input's values.
TEST(AttentionModel, RefinedPointsAgreeWithTheMeshAndFollowEachInput) {
  const TfliteModel model = read_tflite(model_path("face_landmark_with_attention"));
  TfliteNet net(model);
  std::map<int, std::vector<int>> subsets;  // by left rotation point: lips 61, eyes 33 and 362
  for (const tflite::Operator& op : model.operators) {
    if (op.custom_code != "Landmarks2TransformMatrix") continue;
    const attention::CropOptions crop = attention::read_crop_options(op.custom_options);
    subsets[crop.left_rotation] = crop.subset;
  }
  const cv::Mat face = input_of("face_lmk_192");
  const std::vector<std::vector<float>> first = net.forward(face);
  const std::vector<float>& mesh = first[net.output_index("output_mesh_identity")];
  for (auto [output, left] : {std::pair{"output_lips", 61}, {"output_left_eye", 33}, {"output_right_eye", 362}}) {
    const std::vector<float>& refined = first[net.output_index(output)];
    const std::vector<int>& subset = subsets.at(left);
    ASSERT_EQ(refined.size(), subset.size() * 2) << output;
    double sum = 0;
    for (size_t i = 0; i < subset.size(); ++i) {
      sum += std::hypot(refined[2 * i] - mesh[3 * subset[i]], refined[2 * i + 1] - mesh[3 * subset[i] + 1]);
    }
    EXPECT_LT(sum / subset.size(), 4.0) << output << " (model pixels of 192)";
  }
  // Each iris centre lies among its own eye's refined points.
  for (auto [iris, eye] : {std::pair{"output_left_iris", "output_left_eye"}, {"output_right_iris", "output_right_eye"}}) {
    const std::vector<float>& e = first[net.output_index(eye)];
    std::vector<cv::Point2f> points;
    for (size_t i = 0; i + 1 < e.size(); i += 2) points.emplace_back(e[i], e[i + 1]);
    const cv::Point2f centre(first[net.output_index(iris)][0], first[net.output_index(iris)][1]);
    EXPECT_TRUE(cv::boundingRect(points).contains(centre)) << iris;
  }
  // A blank input changes the refined points; the face again gives them back exactly.
  const std::vector<std::vector<float>> blank = net.forward(cv::Mat(face.size(), face.type(), cv::Scalar::all(0)));
  EXPECT_GT(max_relative_difference(first[net.output_index("output_lips")], blank[net.output_index("output_lips")]), 0.01);
  const std::vector<std::vector<float>>& again = net.forward(face);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], again[i]) << net.output_names()[i];
}

// The bilinear crop of a feature map is the weighted sum of its four
// neighbours, channel by channel in the order top left, top right, bottom
// left, bottom right, with zeros outside the map. The crop works on several
// channels at once: each channel, the last ones of a count that is no multiple
// of four included, must keep its own value.
TEST(AttentionCrop, EachChannelIsTheWeightedSumOfItsFourNeighbours) {
  const int h = 9, w = 7;
  // Turned a little, scaled, and reaching past the map's left and top edges.
  const float m[16] = {0.55f, -0.2f, 0, -1.5f, 0.2f, 0.55f, 0, -0.8f, 0, 0, 1, 0, 0, 0, 0, 1};
  const int out_h = 12, out_w = 11;
  for (const int channels : {1, 5, 32}) {
    cv::Mat map(h * w, channels, CV_32F);
    cv::randu(map, -3.f, 3.f);
    const float* p = map.ptr<float>();
    std::vector<float> out(static_cast<size_t>(out_h) * out_w * channels, 42.f);
    attention::transform_tensor(p, h, w, channels, m, out_h, out_w, out.data());
    int outside = 0;
    for (int v = 0; v < out_h; ++v) {
      for (int u = 0; u < out_w; ++u) {
        const float x = m[0] * (u + 0.5f) + m[1] * (v + 0.5f) + m[3] - 0.5f;
        const float y = m[4] * (u + 0.5f) + m[5] * (v + 0.5f) + m[7] - 0.5f;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float ax = x - x0, ay = y - y0;
        auto at = [&](int xi, int yi, int ch) {
          return xi < 0 || yi < 0 || xi >= w || yi >= h ? 0.f : p[(yi * w + xi) * channels + ch];
        };
        outside += x0 < 0 || y0 < 0;
        for (int ch = 0; ch < channels; ++ch) {
          float want = 0.f;
          want += (1 - ax) * (1 - ay) * at(x0, y0, ch);
          want += ax * (1 - ay) * at(x0 + 1, y0, ch);
          want += (1 - ax) * ay * at(x0, y0 + 1, ch);
          want += ax * ay * at(x0 + 1, y0 + 1, ch);
          ASSERT_EQ(out[(static_cast<size_t>(v) * out_w + u) * channels + ch], want)
              << channels << " channels, pixel " << u << "," << v << ", channel " << ch;
        }
      }
    }
    EXPECT_GT(outside, 0) << "the crop reaches past the map";
  }
}

// The thread count shares out the same sums: one thread and four give the
// same outputs, whatever stage the work is in.
TEST(Threads, OneAndFourThreadsGiveTheSameOutputs) {
  for (auto [name, input] : {std::pair{"face_landmark_with_attention", "face_lmk_192"}, {"palm_detection_full", "palm_192"},
                            {"hand_landmark_full", "hand_224"}, {"pose_landmark_full", "pose_lmk_256"}}) {
    TfliteNet net = TfliteNet::load(model_path(name));
    const std::vector<std::vector<float>> one = net.forward(input_of(input));
    net.set_threads(4);  // the first inference on a new pool runs on it
    const std::vector<std::vector<float>>& four = net.forward(input_of(input));
    for (size_t i = 0; i < one.size(); ++i) {
      EXPECT_LE(max_relative_difference(one[i], four[i]), 1e-6) << name << " output " << net.output_names()[i];
    }
  }
}

// Networks on one pool, run side by side from two threads (solutions of the
// same thread count share their pool), each get their own outputs: a loop that
// finds the helpers busy runs on its caller, never on the other's job.
TEST(Threads, NetworksSharingAPoolSideBySideGiveTheirOwnOutputs) {
  const std::shared_ptr<ComputePool> pool = make_compute_pool(4);
  struct Side {
    TfliteNet net;
    cv::Mat input;
    std::vector<std::vector<float>> alone;
    double worst = 0;
  };
  std::vector<Side> sides;
  for (auto [name, input] : {std::pair{"hand_landmark_full", "hand_224"}, {"pose_landmark_full", "pose_lmk_256"}}) {
    Side s{TfliteNet::load(model_path(name)), input_of(input), {}, 0};
    s.alone = s.net.forward(s.input);
    s.net.set_pool(pool);
    sides.push_back(std::move(s));
  }
  auto run = [](Side& s) {
    for (int i = 0; i < 12; ++i) {
      const std::vector<std::vector<float>>& out = s.net.forward(s.input);
      for (size_t o = 0; o < out.size(); ++o) s.worst = std::max(s.worst, max_relative_difference(s.alone[o], out[o]));
    }
  };
  std::thread other(run, std::ref(sides[1]));
  run(sides[0]);
  other.join();
  for (const Side& s : sides) EXPECT_LE(s.worst, 1e-6) << s.net.output_names()[0];
}

// Between inferences the pool's helpers wait without waking (see
// sleep_without_waking): they spin only while a network is being computed.
TEST(Threads, PoolHelpersSleepBetweenInferencesAndCarryNames) {
  std::set<pid_t> before;
  for (const testing::ThreadStat& t : testing::process_threads()) before.insert(t.tid);
  const std::shared_ptr<ComputePool> pool = make_compute_pool(4);
  TfliteNet net = TfliteNet::load(model_path("hand_landmark_full"));
  net.set_pool(pool);
  const cv::Mat input = input_of("hand_224");
  for (int i = 0; i < 3; ++i) net.forward(input);  // the first on the pool, the others as chosen
  // A helper names itself as it starts, which may come after its first loop.
  const std::multiset<std::string> expected{"compute 1", "compute 2", "compute 3"};
  std::vector<pid_t> helpers;
  std::multiset<std::string> names;
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       names != expected && std::chrono::steady_clock::now() < give_up;
       std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    helpers.clear();
    names.clear();
    for (const testing::ThreadStat& t : testing::process_threads()) {
      if (before.count(t.tid)) continue;
      helpers.push_back(t.tid);
      names.insert(t.name);
    }
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(testing::sleep_without_waking(helpers), "");
}

}  // namespace
}  // namespace corvane::vision
