// Missing, corrupt, truncated and unsupported models give clear errors that
// name the file or the operator, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "lib/common/errors.h"
#include "lib/vision/model_files.h"
#include "lib/vision/solutions.h"
#include "lib/vision/tflite_net.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "support/tflite_builder.h"

namespace corvane::vision {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_bytes(const fs::path& p) {
  const std::string bytes = testing::read_file(p);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class TempModelDir : public ::testing::Test {
 protected:
  void copy(const std::string& name) { fs::copy_file(default_model_dir() / name, dir_ / name); }
  testing::TempDir tmp_;
  const fs::path dir_ = tmp_.path();
};

using testing::error_of;

// The "too large" refusal of the first constant of `model` that gets one.
std::string too_large_refusal(const TfliteModel& model) {
  std::string refused;
  for (size_t i = 0; i < model.tensors.size(); ++i) {
    try {
      (void)model.constant(static_cast<int>(i));
    } catch (const ValueError& e) {
      if (std::string(e.what()).find("too large") != std::string::npos) refused = e.what();
    }
  }
  return refused;
}

TEST_F(TempModelDir, MissingFileNamesItAndTheSetupCommand) {
  std::string message = error_of<FileNotFoundError>([&] {
    HandsOptions options;
    options.model_dir = dir_;
    make_hands(options);
  });
  EXPECT_NE(message.find("palm_detection_full.tflite"), std::string::npos) << message;
  EXPECT_NE(message.find("bash scripts/setup.sh"), std::string::npos) << message;
  message = error_of<FileNotFoundError>([&] { check_model_files(dir_); });
  EXPECT_NE(message.find(".tflite"), std::string::npos) << message;
}

TEST_F(TempModelDir, CorruptFileIsRefusedByItsChecksum) {
  copy("palm_detection_full.tflite");
  copy("handedness.txt");
  std::string bytes = testing::read_file(default_model_dir() / "hand_landmark_full.tflite");
  bytes[bytes.size() / 2] ^= 1;
  testing::write_file(dir_ / "hand_landmark_full.tflite", bytes);
  const std::string message = error_of<ValueError>([&] {
    HandsOptions options;
    options.model_dir = dir_;
    make_hands(options);
  });
  EXPECT_NE(message.find("hand_landmark_full.tflite"), std::string::npos) << message;
  EXPECT_NE(message.find("corrupt"), std::string::npos) << message;
  EXPECT_NE(message.find("bash scripts/setup.sh"), std::string::npos) << message;
}

TEST(ModelFiles, InstalledFilesPassTheStartCheck) { EXPECT_NO_THROW(check_model_files(default_model_dir())); }

TEST(ModelReader, TruncatedOrDamagedModelsGiveErrorsNotCrashes) {
  const std::vector<uint8_t> good = read_bytes(default_model_dir() / "face_detection_short_range.tflite");
  ASSERT_FALSE(good.empty()) << "run: bash scripts/setup.sh";
  for (size_t keep : {size_t{0}, size_t{7}, size_t{64}, good.size() / 3, good.size() - 100}) {
    const std::string message = error_of<ValueError>(
        [&] { parse_tflite(std::vector<uint8_t>(good.begin(), good.begin() + keep), "cut.tflite"); });
    EXPECT_NE(message.find("cut.tflite"), std::string::npos) << keep << ": " << message;
  }
  // Damaged bytes anywhere: the reader and builder either cope or throw one
  // of the engine's errors.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<uint8_t> bytes = good;
    for (int k = 0; k < 8; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    try {
      TfliteNet net(parse_tflite(std::move(bytes), "damaged.tflite"));
    } catch (const Error&) {
    }
  }
}

TEST(ModelReader, ShapesAndIndicesTheFuzzerFoundAreRefusedNotUsed) {
  // 721 bytes the fuzzer found: a sparse tensor whose shape holds six billion
  // elements made the reader fill 24 GB.
  const std::vector<uint8_t> bytes =
      read_bytes(std::filesystem::path(CORVANE_SOURCE_DIR) / "fuzz/corpus/tflite/huge_sparse.tflite");
  ASSERT_FALSE(bytes.empty());
  const std::string refused = too_large_refusal(parse_tflite(bytes, "huge.tflite"));
  EXPECT_NE(refused.find("huge.tflite"), std::string::npos) << refused;

  // Another: a subgraph whose list of inputs or outputs names tensor -1 (the
  // mark of a left-out optional operator input) was indexed with it.
  const std::string message = error_of<ValueError>([] {
    parse_tflite(read_bytes(std::filesystem::path(CORVANE_SOURCE_DIR) / "fuzz/corpus/tflite/negative_output.tflite"),
                 "negative.tflite");
  });
  EXPECT_NE(message.find("list names tensor -1"), std::string::npos) << message;

  // And a sparse constant whose dimensions walk millions of positions per
  // element of a small shape (one read took 50 s).
  const TfliteModel slow = parse_tflite(
      read_bytes(std::filesystem::path(CORVANE_SOURCE_DIR) / "fuzz/corpus/tflite/long_walk.tflite"), "walk.tflite");
  const std::string walk = too_large_refusal(slow);
  EXPECT_NE(walk.find("walk.tflite"), std::string::npos) << walk;
}

// A one-operator model: input 1x4x4x3 -> operator -> output.
std::vector<uint8_t> tiny_model(int builtin, const std::string& custom) {
  return testing::tflite::model({{"input", {1, 4, 4, 3}}, {"output", {1, 4, 4, 3}}}, {},
                                {{builtin, {0}, {1}, nullptr, custom}}, {0}, {1});
}

TEST(ModelReader, UnsupportedOperatorsAreNamed) {
  struct Case {
    int builtin;
    std::string custom;
    std::string expected;
  };
  for (const Case& c : {Case{28, "", "TANH"}, Case{32, "MysteryOp", "MysteryOp"}, Case{150, "", "builtin operator 150"}}) {
    const std::string message =
        error_of<ValueError>([&] { TfliteNet net(parse_tflite(tiny_model(c.builtin, c.custom), "tiny.tflite")); });
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_NE(message.find("tiny.tflite"), std::string::npos) << message;
    EXPECT_NE(message.find("unsupported"), std::string::npos) << message;
  }
  // The same model with a supported operator builds and runs.
  TfliteNet relu(parse_tflite(tiny_model(19, ""), "relu.tflite"));
  cv::Mat input(4, 4, CV_32FC3, cv::Scalar(-1, 2, -3));
  std::vector<std::vector<float>> out = relu.forward(input);
  ASSERT_EQ(out.at(0).size(), 48u);
  EXPECT_EQ(out[0][0], 0.f);
  EXPECT_EQ(out[0][1], 2.f);
}

}  // namespace
}  // namespace corvane::vision
