/*
 * Loads, saves and runs a support-vector classifier over standardised facial metrics. load checks
 * the file step by step and builds an object only when all checks pass, and save writes the same
 * keys that load reads. predict applies the stored mean and scale before asking the SVM, so these
 * three belong together and must be replaced together.
 */
#include "lib/modules/head/facial_gesture_classifier.h"

#include <cmath>
#include <vector>

#include "lib/common/errors.h"

namespace corvane {

namespace {

// A missing key or a value that is not a list leaves the vector empty, so it fails the same size
// check as a list of the wrong length. load relies on that exact size when it copies the rows into
// fixed arrays.
std::vector<double> read_row(const cv::FileNode& node, const char* key, const std::string& where) {
  cv::FileNode n = node[key];
  std::vector<double> out;
  if (n.isSeq()) n >> out;
  if (out.size() != FACIAL_METRIC_COUNT) {
    throw ValueError(where + ": \"" + key + "\" must be a list of " + std::to_string(FACIAL_METRIC_COUNT) + " numbers");
  }
  return out;
}

}  // namespace

SvmFacialGestureClassifier::SvmFacialGestureClassifier(cv::Ptr<cv::ml::SVM> svm, const FacialMetrics& mean,
                                                       const FacialMetrics& scale)
    : svm_(std::move(svm)), mean_(mean), scale_(scale) {}

std::shared_ptr<SvmFacialGestureClassifier> SvmFacialGestureClassifier::load(const std::filesystem::path& path) {
  std::string where = "The facial-gesture classifier \"" + path.string() + "\"";
  std::error_code ec;
  // With the error_code overload a failing file query does not throw; it counts as a missing file,
  // as does a directory.
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw FileNotFoundError(where + " is missing. It ships with Corvane; restore it from the repository, or train "
                                    "one with tools/train_facial_gesture_classifier (see README).");
  }
  // OpenCV reports malformed YAML with cv::Exception, which the handler below turns into a
  // ValueError that names the file.
  try {
    cv::FileStorage fs(path.string(), cv::FileStorage::READ | cv::FileStorage::FORMAT_YAML);
    if (!fs.isOpened()) throw ValueError(where + " cannot be read");
    cv::FileNode root = fs.root();
    if (root["format"].empty() || static_cast<std::string>(root["format"]) != FACIAL_GESTURE_MODEL_FORMAT) {
      throw ValueError(where + " is not a facial-gesture classifier (its \"format\" is not \"" +
                       std::string(FACIAL_GESTURE_MODEL_FORMAT) + "\")");
    }
    std::vector<std::string> classes;
    if (root["classes"].isSeq()) root["classes"] >> classes;
    std::vector<std::string> expected(GESTURE_CLASSES.begin(), GESTURE_CLASSES.end());
    // The order counts as well as the names, because a predicted number is used as an index into
    // GESTURE_CLASSES. The same five names in another order are refused.
    if (classes != expected) {
      throw ValueError(where + " must list the classes resting, open_mouth, raise_eyebrows, smiling, fish_face");
    }
    std::vector<double> mean = read_row(root, "metrics_mean", where);
    std::vector<double> scale = read_row(root, "metrics_scale", where);
    for (double s : scale) {
      // The negated form also refuses NaN. predict divides by these values.
      if (!(std::isfinite(s) && s > 0)) throw ValueError(where + ": every \"metrics_scale\" value must be above 0");
    }
    cv::FileNode svm_node = root["svm"];
    if (svm_node.empty()) throw ValueError(where + " holds no \"svm\"");
    cv::Ptr<cv::ml::SVM> svm = cv::ml::SVM::create();
    svm->read(svm_node);
    if (!svm->isTrained() || svm->getVarCount() != FACIAL_METRIC_COUNT || !svm->isClassifier()) {
      throw ValueError(where + " holds no trained classifier of the eight facial metrics");
    }
    FacialMetrics m{}, s{};
    std::copy(mean.begin(), mean.end(), m.begin());
    std::copy(scale.begin(), scale.end(), s.begin());
    return std::make_shared<SvmFacialGestureClassifier>(svm, m, s);
  } catch (const cv::Exception& e) {
    throw ValueError(where + " cannot be read: " + e.msg);
  }
}

void SvmFacialGestureClassifier::save(const std::filesystem::path& path) const {
  try {
    cv::FileStorage fs(path.string(), cv::FileStorage::WRITE | cv::FileStorage::FORMAT_YAML);
    if (!fs.isOpened()) throw OSError("cannot write the facial-gesture classifier \"" + path.string() + "\"");
    fs << "format" << FACIAL_GESTURE_MODEL_FORMAT;
    fs << "classes" << "[";
    for (const char* c : GESTURE_CLASSES) fs << c;
    fs << "]";
    fs << "metrics_mean" << std::vector<double>(mean_.begin(), mean_.end());
    fs << "metrics_scale" << std::vector<double>(scale_.begin(), scale_.end());
    // The braces open a map, so the SVM's own keys land under "svm", the node that load hands back
    // to read.
    fs << "svm" << "{";
    svm_->write(fs);
    fs << "}";
  } catch (const cv::Exception& e) {
    throw OSError("cannot write the facial-gesture classifier \"" + path.string() + "\": " + e.msg);
  }
}

int SvmFacialGestureClassifier::predict(const FacialMetrics& metrics) const {
  cv::Mat sample(1, FACIAL_METRIC_COUNT, CV_32F);
  for (int i = 0; i < FACIAL_METRIC_COUNT; ++i) {
    // 0 is the index of "resting". Returning here keeps infinities and NaN, such as those from a
    // zero denominator in get_metrics, away from the SVM.
    if (!std::isfinite(metrics[i])) return 0;
    // With metric 0.5, mean 0.3 and scale 0.1 the SVM sees 2.0. The sample is CV_32F because
    // OpenCV's SVM predicts on single-precision input.
    sample.at<float>(0, i) = static_cast<float>((metrics[i] - mean_[i]) / scale_[i]);
  }
  // The SVM returns its class label as a float, so it is rounded to an integer. The range is
  // checked by the caller, Head::evaluate.
  return static_cast<int>(std::lround(svm_->predict(sample)));
}

}  // namespace corvane
