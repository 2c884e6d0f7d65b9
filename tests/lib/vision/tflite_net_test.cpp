#include "lib/vision/tflite_net.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "lib/common/errors.h"
#include "lib/vision/solutions.h"
#include "support/npy.h"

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

// Our kernels sum in another order (and with fused multiply-adds) than the
// reference runtime, so deep outputs differ in their last bits: segmentation
// logits reach the hundreds and the thousands, world landmarks are small metre
// values, and the heavy model is three times as deep.
const std::vector<std::pair<std::string, double>> POSE_LOOSER = {{"Identity_2", 4e-4}, {"Identity_4", 3e-5}};
const std::vector<std::pair<std::string, double>> HEAVY_LOOSER = {
    {"Identity_2", 4e-4}, {"Identity_3", 2e-5}, {"Identity_4", 3e-5}};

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

}  // namespace
}  // namespace corvane::vision
