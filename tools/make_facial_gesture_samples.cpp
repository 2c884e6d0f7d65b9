// Makes labelled facial-metric samples for the facial-gesture classifier, as
// CSV rows "label,m1,...,m8" (the eight metrics in the engine's order).
//
//   corvane_make_facial_gesture_samples --synthetic OUT.csv PHOTO...
//       The shipped set: the real face mesh finds the face in each photograph
//       of a person at rest (and in mirrored and slightly rotated copies);
//       each of those faces is varied at random in its proportions (to stand
//       for other people) and then deformed per class in the face's own frame:
//       the jaw dropped (open_mouth), the brows lifted (raise_eyebrows), the
//       mouth corners drawn out and up (smiling), the corners drawn in with
//       the cheeks sucked in and the lips pushed forward (fish_face), or only
//       the small variation (resting). A fixed seed makes the set reproducible.
//
//   corvane_make_facial_gesture_samples --from-photos OUT.csv FOLDER
//       Your own set: FOLDER holds one sub-folder per class (resting,
//       open_mouth, raise_eyebrows, smiling, fish_face) with pictures (frames
//       of your recordings); every picture in which a face is found gives one row.

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "lib/modules/head/head.h"
#include "lib/modules/head/head_module.h"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

constexpr int SAMPLES_PER_CLASS_AND_FACE = 12;
constexpr unsigned SEED = 20240611;

std::optional<Head> find_face(const cv::Mat& rgb) {
  HeadModule module;  // a new module per picture: every picture is detected afresh
  auto people = module.process(rgb);
  module.close();
  if (people.empty()) return std::nullopt;
  return *people.front()->head();
}

cv::Mat read_rgb(const fs::path& path) {
  cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR);
  if (bgr.empty()) throw std::runtime_error("cannot read the picture " + path.string());
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

cv::Mat rotated(const cv::Mat& img, double degrees) {
  cv::Mat out;
  cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(img.cols / 2.f, img.rows / 2.f), degrees, 1.0);
  cv::warpAffine(img, out, m, img.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

void write_row(std::ostream& out, const std::string& label, const FacialMetrics& m) {
  out << label;
  for (double v : m) out << ',' << std::setprecision(17) << v;
  out << '\n';
}

cv::Vec3d unit(const cv::Vec3d& v) { return v / std::sqrt(v.dot(v)); }

// Deforms one face. Displacements are in the face's own frame: `down` from
// the temple centre to the chin, `forward` out of the face towards the camera,
// lengths in face heights `h` and mouth widths `w`.
class Deformer {
 public:
  Deformer(const Head& face, std::mt19937& rng) : face_(face), rng_(rng) {
    Point temple = face["temple-centre"], chin = face["chin-centre"];
    h_ = std::sqrt((chin - temple).dot(chin - temple));
    down_ = unit(chin - temple);
    cv::Vec3d across = face["right-cheek"] - face["left-cheek"];
    across = unit(across - across.dot(down_) * down_);
    forward_ = unit(across.cross(down_));
    if (forward_[2] > 0) forward_ = -forward_;  // depth decreases towards the camera
    mouth_centre_ = (face["lip-left"] + face["lip-right"]) / 2.0;
    w_ = std::sqrt((face["lip-left"] - face["lip-right"]).dot(face["lip-left"] - face["lip-right"]));
  }

  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }

  // A face of slightly different proportions, expression unchanged.
  Head varied() {
    Head out = face_;
    double mouth = uniform(-0.06, 0.06), brow = uniform(-0.02, 0.02) * h_, lips = uniform(0, 0.004) * h_;
    for (const char* side : {"left", "right"}) {
      std::string s = side;
      move(out, "lip-" + s, outward(out, "lip-" + s) * (mouth * w_ / 2));
      for (const char* p : {"-eyebrow-lower", "-eyebrow-top-left", "-eyebrow-top-right"}) move(out, s + p, -brow * down_);
    }
    move(out, "lip-bottom", lips * down_);
    for (const auto& [name, p] : face_) move(out, name, cv::Vec3d(noise(), noise(), noise()) * h_);
    return out;
  }

  Head open_mouth(Head out) {
    double drop = uniform(0.07, 0.18) * h_;
    for (const char* p : {"lip-bottom", "lip-bottom-left", "lip-bottom-right"}) move(out, p, drop * down_);
    move(out, "chin-centre", 0.8 * drop * down_);
    move(out, "lip-top", -0.1 * drop * down_);
    for (const char* p : {"lip-left", "lip-right"}) {
      move(out, p, 0.45 * drop * down_ - outward(out, p) * uniform(0.0, 0.12) * w_);
    }
    return out;
  }

  Head raise_eyebrows(Head out) {
    double lift = uniform(0.03, 0.07) * h_;
    for (const char* side : {"left", "right"}) {
      std::string s = side;
      double own = lift * uniform(0.85, 1.15);
      for (const char* p : {"-eyebrow-lower", "-eyebrow-top-left", "-eyebrow-top-right"}) move(out, s + p, -own * down_);
      for (const char* p : {"-eye-top-left", "-eye-top-right"}) move(out, s + p, -0.15 * own * down_);
    }
    return out;
  }

  Head smiling(Head out) {
    double widen = uniform(0.08, 0.22) * w_, lift = uniform(0.015, 0.05) * h_, part = uniform(0.0, 0.06) * h_;
    for (const char* side : {"left", "right"}) {
      std::string s = side;
      cv::Vec3d outw = outward(out, "lip-" + s);
      move(out, "lip-" + s, outw * widen - lift * down_);
      move(out, "lip-top-" + s, outw * widen * 0.5 - 0.5 * lift * down_);
      move(out, "lip-bottom-" + s, outw * widen * 0.5 - 0.3 * lift * down_ + part * down_);
      move(out, s + "-cheek-inner", -0.4 * lift * down_ + outw * 0.03 * w_);
      move(out, s + "-undereye", -0.1 * lift * down_);
    }
    move(out, "lip-bottom", part * down_);
    return out;
  }

  Head fish_face(Head out) {
    double narrow = uniform(0.15, 0.32) * w_, suck = uniform(0.02, 0.05) * h_, pout = uniform(0.02, 0.05) * h_;
    for (const char* side : {"left", "right"}) {
      std::string s = side;
      cv::Vec3d outw = outward(out, "lip-" + s);
      move(out, "lip-" + s, -outw * narrow + pout * forward_);
      move(out, "lip-top-" + s, -outw * narrow * 0.5 + pout * forward_);
      move(out, "lip-bottom-" + s, -outw * narrow * 0.5 + pout * forward_);
      move(out, s + "-cheek-inner", -outward(out, s + "-cheek-inner") * suck - 0.5 * suck * forward_);
    }
    for (const char* p : {"lip-top", "lip-bottom"}) move(out, p, pout * forward_);
    move(out, "lip-bottom", uniform(0.0, 0.008) * h_ * down_);
    return out;
  }

 private:
  double noise() { return std::normal_distribution<double>(0.0, 0.002)(rng_); }
  // Unit direction from the mouth centre to a point, across the face.
  cv::Vec3d outward(const Head& head, const std::string& name) {
    cv::Vec3d v = head[name] - mouth_centre_;
    v -= v.dot(down_) * down_;
    v -= v.dot(forward_) * forward_;
    return unit(v);
  }
  static void move(Head& head, const std::string& name, const cv::Vec3d& by) { head.set(name, head[name] + by); }

  const Head& face_;
  std::mt19937& rng_;
  double h_, w_;
  cv::Vec3d down_, forward_;
  Point mouth_centre_;
};

int synthetic(const fs::path& out_path, const std::vector<fs::path>& photos) {
  std::mt19937 rng(SEED);
  std::ofstream out(out_path);
  out << "label,m1,m2,m3,m4,m5,m6,m7,m8\n";
  int faces = 0;
  for (const fs::path& photo : photos) {
    cv::Mat rgb = read_rgb(photo);
    for (bool mirror : {false, true}) {
      for (double degrees : {-8.0, 0.0, 8.0}) {
        cv::Mat frame = rotated(rgb, degrees);
        if (mirror) cv::flip(frame, frame, 1);
        auto face = find_face(frame);
        if (!face) {
          std::cerr << "no face in " << photo << (mirror ? " (mirrored)" : "") << " at " << degrees << " degrees\n";
          continue;
        }
        ++faces;
        Deformer d(*face, rng);
        for (int i = 0; i < SAMPLES_PER_CLASS_AND_FACE; ++i) {
          write_row(out, "resting", get_metrics(project_landmarks(d.varied())));
          write_row(out, "open_mouth", get_metrics(project_landmarks(d.open_mouth(d.varied()))));
          write_row(out, "raise_eyebrows", get_metrics(project_landmarks(d.raise_eyebrows(d.varied()))));
          write_row(out, "smiling", get_metrics(project_landmarks(d.smiling(d.varied()))));
          write_row(out, "fish_face", get_metrics(project_landmarks(d.fish_face(d.varied()))));
        }
      }
    }
  }
  std::cerr << faces << " faces, " << faces * SAMPLES_PER_CLASS_AND_FACE * GESTURE_CLASS_COUNT << " samples written to "
            << out_path << "\n";
  return faces > 0 ? 0 : 1;
}

int from_photos(const fs::path& out_path, const fs::path& folder) {
  std::ofstream out(out_path);
  out << "label,m1,m2,m3,m4,m5,m6,m7,m8\n";
  int rows = 0;
  for (const char* label : GESTURE_CLASSES) {
    fs::path dir = folder / label;
    if (!fs::is_directory(dir)) {
      std::cerr << "no folder " << dir << ": no samples of " << label << "\n";
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      cv::Mat bgr = cv::imread(file.string(), cv::IMREAD_COLOR);
      if (bgr.empty()) continue;
      cv::Mat rgb;
      cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
      auto face = find_face(rgb);
      if (!face) {
        std::cerr << "no face in " << file << "\n";
        continue;
      }
      write_row(out, label, get_metrics(project_landmarks(*face)));
      ++rows;
    }
  }
  std::cerr << rows << " samples written to " << out_path << "\n";
  return rows > 0 ? 0 : 1;
}

const char* const USAGE =
    "usage: corvane_make_facial_gesture_samples --synthetic OUT.csv PHOTO...\n"
    "       corvane_make_facial_gesture_samples --from-photos OUT.csv FOLDER\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << USAGE
              << "\nMakes samples for corvane_train_facial_gesture_classifier: one row \"label,m1,...,m8\" per face.\n"
                 "\n"
                 "  --from-photos OUT.csv FOLDER\n"
                 "      your own set: FOLDER holds one folder per expression with pictures of your face,\n"
                 "      named ";
    for (int k = 0; k < GESTURE_CLASS_COUNT; ++k) std::cout << (k ? ", " : "") << GESTURE_CLASSES[k];
    std::cout << ";\n"
                 "      every picture in which a face is found gives a row\n"
                 "  --synthetic OUT.csv PHOTO...\n"
                 "      the shipped set: faces at rest in PHOTO..., varied and deformed per expression\n";
    return 0;
  }
  try {
    if (args.size() >= 3 && args[0] == "--synthetic") {
      return synthetic(args[1], std::vector<fs::path>(args.begin() + 2, args.end()));
    }
    if (args.size() == 3 && args[0] == "--from-photos") return from_photos(args[1], args[2]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::cerr << USAGE;
  return 2;
}
