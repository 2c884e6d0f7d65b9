#pragma once
// The walking classifier: a body pose is turned into a position- and
// size-independent embedding, compared with labelled sample poses, and the
// votes of its 10 nearest samples are smoothed over the last 10 classified
// frames.
//
// Sample files: <body models>/<exercise mode>/*.csv (the walking gesture uses
// "no_equipment"), one sample per row: a name, then x, y and z of the 33 body
// points in detector order, 100 fields in all, as CSV (a field may be quoted,
// a doubled quote in it stands for one). The class is the file name without
// ".csv" (case-sensitive) and without any "_calibrated", so walking.csv and
// walking_calibrated.csv both hold "walking". Files are read in name order, so
// ties between equally near samples break the same way everywhere.

#include <array>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace corvane::plugins::walking {

inline constexpr int BODY_POINTS = 33;
// The classes whose samples the walking gesture compares.
inline constexpr const char* WALKING_CLASSES[] = {"idle", "walking"};
inline constexpr int EMBEDDING_ROWS = 19;

// 33 rows of (x, y, z), row i the body point of detector index i.
using BodyArray = std::array<cv::Point3d, BODY_POINTS>;
// 19 difference vectors between points of the normalised body.
using Embedding = std::array<cv::Point3d, EMBEDDING_ROWS>;

// Class name to the number of the 10 nearest samples of that class (classes
// without a vote have no entry).
using ClassCounts = std::map<std::string, int>;
// Class name to a score from 0 to 10.
using ClassScores = std::map<std::string, double>;

class FullBodyPoseEmbedder {
 public:
  // The embedding of `landmarks`; none for a pose of size zero (every point
  // at one place in x and y), which has no scale to normalise by.
  std::optional<Embedding> operator()(const BodyArray& landmarks) const;

  // How much larger than the torso the pose is taken to be, at least.
  const double torso_size_factor = 2.5;
};

struct PoseSample {
  std::string name;
  std::array<cv::Point3f, BODY_POINTS> landmarks;  // as read
  std::string class_name;
  Embedding embedding;
};

class PoseClassification {
 public:
  // Reads and embeds every sample file of <body_models>/no_equipment (or,
  // with `used_exercises`, only the files whose name without ".csv" is in
  // it). ValueError naming the folder, or the file and line, for a missing
  // folder, an unreadable file, a row of other than 100 fields, a field that
  // is no finite number, or a sample of size zero: no sample set is made.
  explicit PoseClassification(const std::filesystem::path& body_models,
                              const std::optional<std::set<std::string>>& used_exercises = std::nullopt);

  static std::vector<PoseSample> load_samples(const std::filesystem::path& folder,
                                              const FullBodyPoseEmbedder& pose_embedder,
                                              const std::optional<std::set<std::string>>& used_exercises);

  // The class counts of the 10 samples nearest `pose_landmarks` (all of them
  // when there are fewer). With `used_primitives` only samples of its classes
  // and of "idle" vote, and "idle" is added to the caller's set. None for a
  // pose of size zero.
  std::optional<ClassCounts> operator()(const BodyArray& pose_landmarks,
                                        std::set<std::string>* used_primitives = nullptr) const;

  const std::vector<PoseSample>& samples() const { return no_equipment_pose_samples_; }

  static constexpr int TOP_N = 10;
  // Depth counts less than the picture's axes.
  inline static const cv::Point3d AXIS_WEIGHTS{1.0, 1.0, 0.2};

 private:
  FullBodyPoseEmbedder pose_embedder_;
  std::vector<PoseSample> no_equipment_pose_samples_;
};

// Exponentially weighted mean of each class's counts over the last 10
// classifications, the newest weighing most.
class EMASmoothing {
 public:
  ClassScores operator()(const ClassCounts& data);

  const size_t window_size = 10;
  const double alpha = 0.3;
  const std::deque<ClassCounts>& window_data() const { return window_data_; }

 private:
  std::deque<ClassCounts> window_data_;  // newest first
};

// One sample row: `name` (quoted when it holds a comma, a quote or a line
// break), then x, y and z of each point as the shortest text that reads back
// as the same 32-bit float. No line end.
std::string sample_row(const std::string& name, const BodyArray& landmarks);

// The body models folder of the engine: data/ml_models/body under the folder
// the engine runs in (its own).
std::filesystem::path default_body_models();

// The class whose samples a file with the stem `stem` holds: the stem without
// any "_calibrated".
std::string sample_class(std::string stem);

}  // namespace corvane::plugins::walking
