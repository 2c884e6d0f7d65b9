// Trains the facial-gesture classifier from labelled facial metrics.
//
//   corvane_train_facial_gesture_classifier SAMPLES.csv MODEL.yml
//
// SAMPLES.csv has the header "label,m1,...,m8" and one row per sample: the
// class name (resting, open_mouth, raise_eyebrows, smiling, fish_face) and
// the eight facial metrics in the engine's order. The metrics are
// standardised, an RBF support-vector classifier is fitted with its C and
// gamma chosen by 5-fold cross-validation (fixed seed, so the same samples
// give the same model), and the model is written in the engine's format.

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/modules/head/facial_gesture_classifier.h"

using namespace corvane;

namespace {

// Parallel lists: rows[j] and labels[j] describe the same sample, so both must grow together. A
// label is an index into GESTURE_CLASSES and is the number the classifier learns and answers.
struct Samples {
  std::vector<FacialMetrics> rows;
  std::vector<int> labels;
};

// Stops with an exception at the first unknown class, missing metric or non-numeric field, so a
// returned set holds no half-read row.
Samples read_csv(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  Samples s;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before anything is skipped, so the number in an error message is the real line of
    // the file, header and blank lines included.
    ++number;
    if (number == 1 && line.rfind("label,", 0) == 0) continue;
    if (line.empty()) continue;
    std::stringstream fields(line);
    std::string label;
    std::getline(fields, label, ',');
    int cls = -1;
    for (int k = 0; k < GESTURE_CLASS_COUNT; ++k)
      if (label == GESTURE_CLASSES[k]) cls = k;
    if (cls < 0) throw std::runtime_error(path + ":" + std::to_string(number) + ": unknown class \"" + label + "\"");
    FacialMetrics m{};
    for (int i = 0; i < FACIAL_METRIC_COUNT; ++i) {
      std::string field;
      if (!std::getline(fields, field, ',')) {
        throw std::runtime_error(path + ":" + std::to_string(number) + ": expected 8 metrics");
      }
      m[i] = std::stod(field);
    }
    // std::stod accepts "nan" and "inf", so such values get this far. One of them would spread
    // through the mean and scale into every standardised row.
    bool finite = true;
    for (double v : m) finite = finite && std::isfinite(v);
    if (!finite) continue;  // a degenerate face teaches nothing
    s.rows.push_back(m);
    s.labels.push_back(cls);
  }
  return s;
}

// The fewest samples of each class that the 5-fold cross-validation can use.
constexpr int MIN_SAMPLES_PER_CLASS = 5;

const char* const USAGE = "usage: corvane_train_facial_gesture_classifier SAMPLES.csv MODEL.yml\n";

void print_help() {
  std::cout << USAGE
            << "\nTrains the facial-gesture classifier that the engine loads from\n"
               "data/ml_models/head/facial-gesture-classifier.yml.\n"
               "\n"
               "  SAMPLES.csv  rows \"label,m1,...,m8\" as corvane_make_facial_gesture_samples writes them,\n"
               "               at least "
            << MIN_SAMPLES_PER_CLASS << " of each class: ";
  for (int k = 0; k < GESTURE_CLASS_COUNT; ++k) std::cout << (k ? ", " : "") << GESTURE_CLASSES[k];
  std::cout << "\n"
               "  MODEL.yml    the model to write\n"
               "\nIt prints the accuracy on the samples and which expressions it confuses.\n";
}

// Rows: the true class; columns: the class the model answered, headed by name.
void print_confusion(std::ostream& out, const std::vector<std::vector<int>>& confusion) {
  // Width of the row-name column: a longest name of 14 characters, such as raise_eyebrows, pads
  // the other names to 14.
  size_t first = 0;
  for (const char* name : GESTURE_CLASSES) first = std::max(first, std::strlen(name));
  out << "rows: true class, columns: answered class\n  " << std::setw(static_cast<int>(first)) << "";
  for (const char* name : GESTURE_CLASSES) out << "  " << name;
  out << '\n';
  for (int k = 0; k < GESTURE_CLASS_COUNT; ++k) {
    // std::left stays in force until changed, unlike setw, so std::right is restored for the
    // counts. Each count is then as wide as its column's heading and ends under its last letter.
    out << "  " << std::left << std::setw(static_cast<int>(first)) << GESTURE_CLASSES[k] << std::right;
    for (int c = 0; c < GESTURE_CLASS_COUNT; ++c) {
      out << "  " << std::setw(static_cast<int>(std::strlen(GESTURE_CLASSES[c]))) << confusion[k][c];
    }
    out << '\n';
  }
}

}  // namespace

// Exits with 0 on success or help, 2 on a wrong argument count and 1 on a failure. The model is
// saved only after training and scoring, so earlier errors leave MODEL.yml untouched.
int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    print_help();
    return 0;
  }
  if (argc != 3) {
    std::cerr << USAGE;
    return 2;
  }
  try {
    Samples s = read_csv(argv[1]);
    const int n = static_cast<int>(s.rows.size());
    // Counts only the rows read_csv kept. The check below also ensures that n is not zero before
    // the divisions by n.
    std::vector<int> counts(GESTURE_CLASS_COUNT, 0);
    for (int l : s.labels) ++counts[l];
    for (int k = 0; k < GESTURE_CLASS_COUNT; ++k) {
      if (counts[k] < MIN_SAMPLES_PER_CLASS) {
        throw std::runtime_error(std::string("too few samples of ") + GESTURE_CLASSES[k] + " in " + argv[1] + ": " +
                                 std::to_string(counts[k]) + " found, at least " +
                                 std::to_string(MIN_SAMPLES_PER_CLASS) + " needed");
      }
    }

    // Two passes, as the variance needs the finished mean. Values 2 and 6 give mean 4, variance 4
    // and scale 2, and so become -1 and 1.
    FacialMetrics mean{}, scale{};
    for (const auto& r : s.rows)
      for (int i = 0; i < FACIAL_METRIC_COUNT; ++i) mean[i] += r[i] / n;
    for (const auto& r : s.rows)
      for (int i = 0; i < FACIAL_METRIC_COUNT; ++i) scale[i] += (r[i] - mean[i]) * (r[i] - mean[i]) / n;
    // A metric that is the same in all samples has variance 0; dividing by 1 instead turns it into
    // 0 everywhere rather than NaN.
    for (double& v : scale) v = v > 0 ? std::sqrt(v) : 1.0;

    // OpenCV's SVM takes float samples; integer labels make the task a classification rather than
    // a regression.
    cv::Mat data(n, FACIAL_METRIC_COUNT, CV_32F), labels(n, 1, CV_32S);
    for (int j = 0; j < n; ++j) {
      labels.at<int>(j) = s.labels[j];
      for (int i = 0; i < FACIAL_METRIC_COUNT; ++i)
        data.at<float>(j, i) = static_cast<float>((s.rows[j][i] - mean[i]) / scale[i]);
    }

    // Must come before trainAuto, so that its draws from OpenCV's generator start from the same
    // state on every run.
    cv::theRNG().state = 0x5eed;
    auto svm = cv::ml::SVM::create();
    svm->setType(cv::ml::SVM::C_SVC);
    svm->setKernel(cv::ml::SVM::RBF);
    auto train = cv::ml::TrainData::create(data, cv::ml::ROW_SAMPLE, labels);
    // Tries a grid of C and gamma values, scores each pair over 5 folds, then fits the best pair
    // on all samples.
    svm->trainAuto(train, 5);

    // Scored on the very samples used for training, so this shows how well the model fits them,
    // not how it does on new faces.
    int right = 0;
    std::vector<std::vector<int>> confusion(GESTURE_CLASS_COUNT, std::vector<int>(GESTURE_CLASS_COUNT, 0));
    for (int j = 0; j < n; ++j) {
      // predict answers the class index as a float; it is rounded back to an integer to serve as
      // the column.
      int got = static_cast<int>(std::lround(svm->predict(data.row(j))));
      ++confusion[s.labels[j]][got];
      right += got == s.labels[j];
    }
    // The SVM has seen only standardised values, so the mean and scale go with it: raw metrics
    // need the same shift and division before a prediction.
    SvmFacialGestureClassifier(svm, mean, scale).save(argv[2]);
    // 100.0 comes first to keep the division in floating point: 45 right of 48 gives 93.75, where
    // 45 / 48 in integers would give 0.
    std::cerr << n << " samples; C " << svm->getC() << ", gamma " << svm->getGamma() << "; "
              << svm->getSupportVectors().rows << " support vectors; training accuracy "
              << 100.0 * right / n << " %\n";
    print_confusion(std::cerr, confusion);
    std::cerr << "written to " << argv[2] << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
