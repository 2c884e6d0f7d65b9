/*
 * Checks how the classifier and the settings behind hands and heads are loaded, and how bad input
 * stops them. The fixture writes settings to a temporary folder and loads them into a Config, and
 * a small trained classifier is saved beside them. prepare_person_model() turns both into
 * thresholds and a classifier held by the Hand and Head classes, so they outlast a test. TearDown
 * resets them, and the last test relies on that when it expects nothing to be installed.
 */
#include "lib/modules/modules.h"

#include <gtest/gtest.h>

#include "lib/common/errors.h"
#include "support/faces.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A small classifier whose class k answers samples around (k, k, ..., k).
std::shared_ptr<SvmFacialGestureClassifier> toy_classifier() {
  // OpenCV's SVM wants 32-bit float samples, here one per row, and integer labels for
  // classification. The noise stays within 0.2 of k while neighbouring classes lie 1 apart, so the
  // clusters do not overlap, and the fixed seed repeats the same samples in each run.
  cv::Mat samples(50, FACIAL_METRIC_COUNT, CV_32F), labels(50, 1, CV_32S);
  cv::RNG rng(7);
  for (int i = 0; i < 50; ++i) {
    int k = i % GESTURE_CLASS_COUNT;
    labels.at<int>(i) = k;
    for (int j = 0; j < FACIAL_METRIC_COUNT; ++j) samples.at<float>(i, j) = float(k + rng.uniform(-0.2, 0.2));
  }
  auto svm = cv::ml::SVM::create();
  svm->setType(cv::ml::SVM::C_SVC);
  svm->setKernel(cv::ml::SVM::RBF);
  svm->train(samples, cv::ml::ROW_SAMPLE, labels);
  FacialMetrics mean{}, scale{};
  // A mean of 0 and a scale of 1 leave the metrics as they are, so predictions see values like
  // those used in training.
  scale.fill(1.0);
  return std::make_shared<SvmFacialGestureClassifier>(svm, mean, scale);
}

FacialMetrics filled(double v) {
  FacialMetrics m;
  m.fill(v);
  return m;
}

// The complete settings, from which tests remove or spoil one value. Left and right differ in
// sign, so a swap would show.
Json settings_json() {
  return parse_json(R"({"hands": {"pinch_sensitivity": 0.1, "scissor_sensitivity": 0.2, "threshold_distance": 0.05},
    "head": {"calibration_metrics": {"turn_left": {"range_val": -0.003}, "turn_right": {"range_val": 0.003},
             "tilt_left": {"range_val": -0.25}, "tilt_right": {"range_val": 0.25}}}})");
}

class PersonModelTest : public ::testing::Test {
 protected:
  // A configuration store loaded from `data` written to a file.
  std::unique_ptr<Config> store(const Json& data) {
    // Each call writes the same main file anew, and the local file is given as a path without
    // being created here.
    write_file(dir_ / "config.json", data.dump());
    auto c = std::make_unique<Config>((dir_ / "config.json").string(), (dir_ / "config.local.json").string());
    c->load();
    return c;
  }
  // Googletest runs this even after a failed ASSERT, so a failing test cannot hand its classifier
  // on to the next one.
  void TearDown() override {
    Hand::set_thresholds({});
    Head::set_thresholds({});
    Head::set_classifier(nullptr);
  }
  TempDir dir_;
};

TEST_F(PersonModelTest, ClassifierRoundTripAndNonFiniteMetrics) {
  auto model = toy_classifier();
  auto path = dir_ / "facial-gesture-classifier.yml";
  model->save(path);
  auto loaded = SvmFacialGestureClassifier::load(path);
  // A wrong answer from both points to the training; one from the loaded model alone points to
  // saving or loading.
  for (int k = 0; k < GESTURE_CLASS_COUNT; ++k) {
    EXPECT_EQ(model->predict(filled(k)), k);
    EXPECT_EQ(loaded->predict(filled(k)), k);
  }
  FacialMetrics broken = filled(3);
  // The other values would give class 3, so a 0 shows that a single infinite or NaN metric decides
  // the answer.
  broken[2] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(loaded->predict(broken), 0);
  broken[2] = std::nan("");
  EXPECT_EQ(loaded->predict(broken), 0);
}

TEST_F(PersonModelTest, MissingOrCorruptClassifierIsRefusedClearly) {
  auto good = dir_ / "good.yml";
  toy_classifier()->save(good);
  std::string text = read_file(good);

  struct Case {
    const char* what;
    std::string content;  // empty: no file at all
    const char* message_part;
  };
  std::string other_format = text;
  // If the format text were absent, find() would give npos and replace() would throw, so the row
  // cannot run on an unchanged file.
  other_format.replace(other_format.find("corvane facial-gesture classifier 1"), 35, "something else entirely here  ");
  std::string short_mean = text;
  // The new key has the same length and the YAML stays well formed, so what fails is the lookup of
  // the mean.
  short_mean.replace(short_mean.find("metrics_mean"), 12, "metrics_nean");
  const Case cases[] = {
      {"missing", "", "is missing"},
      {"truncated", text.substr(0, text.size() / 2), "cannot be read"},
      {"garbage", "\x01\x02 not yaml: [", "cannot be read"},
      {"empty mapping", "%YAML:1.0\n---\na: 1\n", "is not a facial-gesture classifier"},
      {"other format", other_format, "is not a facial-gesture classifier"},
      {"no mean", short_mean, "metrics_mean"},
  };
  for (const auto& c : cases) {
    auto path = dir_ / (std::string(c.what) + ".yml");
    if (!c.content.empty()) write_file(path, c.content);
    try {
      SvmFacialGestureClassifier::load(path);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const Error& e) {
      std::string message = e.what();
      EXPECT_NE(message.find("facial-gesture classifier \"" + path.string() + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.message_part), std::string::npos) << c.what << ": " << message;
    }
  }
  EXPECT_THROW(SvmFacialGestureClassifier::load(dir_ / "none.yml"), FileNotFoundError);
}

TEST_F(PersonModelTest, ReadyReadsSettingsOnceAndInstallsTheClassifier) {
  auto path = dir_ / "model.yml";
  toy_classifier()->save(path);
  auto config = store(settings_json());
  prepare_person_model(*config, path);
  EXPECT_EQ(Hand::thresholds().pinch_sensitivity, 0.1);
  EXPECT_EQ(Hand::thresholds().threshold_distance, 0.05);
  EXPECT_EQ(Head::thresholds().turn_right_ratio, 0.003);
  EXPECT_EQ(Head::thresholds().tilt_left_angle, -0.25);
  ASSERT_NE(Head::classifier(), nullptr);
  // Later changes of the settings do not reach the thresholds.
  config->set("hands/pinch_sensitivity", 0.9);
  EXPECT_EQ(Hand::thresholds().pinch_sensitivity, 0.1);
}

TEST_F(PersonModelTest, MissingSettingOrModelStopsStartUpAndInstallsNothing) {
  auto path = dir_ / "model.yml";
  toy_classifier()->save(path);
  for (const char* key : PERSON_MODEL_SETTINGS) {
    Json data = settings_json();
    std::string k = key;
    Json* node = &data;
    size_t slash;
    // Walks to the object that holds the last part of the key. For "hands/pinch_sensitivity" it
    // steps into "hands" and leaves k as "pinch_sensitivity", which is then erased there.
    while ((slash = k.find('/')) != std::string::npos) {
      node = &(*node)[k.substr(0, slash)];
      k = k.substr(slash + 1);
    }
    node->erase(k);
    try {
      // The temporary store lives until the end of the full expression, so the reference stays
      // valid during the call.
      prepare_person_model(*store(data), path);
      ADD_FAILURE() << key;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "The setting \"" + std::string(key) +
                                           "\" is missing in the configuration file '" +
                                           (dir_ / "config.json").string() + "'");
    }
  }
  Json text_value = settings_json();
  // A number written as text is refused, not converted.
  text_value["hands"]["scissor_sensitivity"] = "0.2";
  EXPECT_THROW(prepare_person_model(*store(text_value), path), ValueError);

  // The settings are complete here, so the model file is what fails. The checks after it show that
  // thresholds are not installed ahead of a failing model.
  EXPECT_THROW(prepare_person_model(*store(settings_json()), dir_ / "absent.yml"), FileNotFoundError);
  EXPECT_FALSE(Hand::thresholds().pinch_sensitivity.has_value());
  EXPECT_EQ(Head::classifier(), nullptr);
}

}  // namespace
}  // namespace corvane
