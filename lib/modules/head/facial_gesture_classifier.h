#pragma once
// The shipped facial-gesture classifier: a support-vector classifier (OpenCV
// ml, RBF kernel) over the eight facial metrics, standardised by a mean and a
// scale stored with it. One YAML file holds everything:
//
//   format: "corvane facial-gesture classifier 1"
//   classes: [resting, open_mouth, raise_eyebrows, smiling, fish_face]
//   metrics_mean: [8 numbers]
//   metrics_scale: [8 numbers]
//   svm: { the OpenCV SVM }
//
// tools/train_facial_gesture_classifier writes it from labelled metrics.

#include <opencv2/ml.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "lib/modules/head/head.h"

namespace corvane {

// Base name and extension of the model file, relative to the engine's folder.
inline constexpr const char* FACIAL_GESTURE_MODEL_PATH = "data/ml_models/head/facial-gesture-classifier.yml";
inline constexpr const char* FACIAL_GESTURE_MODEL_FORMAT = "corvane facial-gesture classifier 1";

class SvmFacialGestureClassifier : public FacialGestureClassifier {
 public:
  // Reads a model file. FileNotFoundError when it is missing; ValueError
  // naming the file and what is wrong when it cannot be read or is not a
  // trained eight-metric, five-class model.
  static std::shared_ptr<SvmFacialGestureClassifier> load(const std::filesystem::path& path);

  SvmFacialGestureClassifier(cv::Ptr<cv::ml::SVM> svm, const FacialMetrics& mean, const FacialMetrics& scale);

  // Writes the model in the format above (OSError when the file cannot be written).
  void save(const std::filesystem::path& path) const;

  // A sample with a non-finite metric (two coinciding points) is "resting":
  // a degenerate face fires no expression.
  int predict(const FacialMetrics& metrics) const override;

  const cv::Ptr<cv::ml::SVM>& svm() const { return svm_; }

 private:
  cv::Ptr<cv::ml::SVM> svm_;
  FacialMetrics mean_;
  FacialMetrics scale_;
};

}  // namespace corvane
