/*
 * Loads labelled sample poses from CSV files and finds which of them lie nearest to a live pose.
 * Samples and live poses pass through the same embedder, which is what makes their distances
 * comparable. Loading happens once, in the constructor, and a bad row ends it with an exception;
 * classification afterwards only reads the samples. The vote counts then go to the smoother, which
 * keeps a window between calls, so its scores depend on the order in which frames are fed to it.
 */
#include "data/gestures/plugins/walking/classifier.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/modules/body/body_module.h"

namespace corvane::plugins::walking {

namespace fs = std::filesystem;

namespace {

// A name, then three coordinates per point: 1 + 3 * 33 = 100.
constexpr int FIELDS = 1 + 3 * BODY_POINTS;

// The detector index of a body point name.
int row_of(const char* name) { return label_index(BODY_LABEL_MAP, name); }

struct Rows {
  int left_shoulder = row_of("left_shoulder"), right_shoulder = row_of("right_shoulder");
  int left_elbow = row_of("left_elbow"), right_elbow = row_of("right_elbow");
  int left_hip = row_of("left_hip"), right_hip = row_of("right_hip");
  int left_knee = row_of("left_knee"), right_knee = row_of("right_knee");
  int left_ankle = row_of("left_ankle"), right_ankle = row_of("right_ankle");
};
// Built on the first call and then reused, so the name lookups run once and not for each pose.
const Rows& rows() {
  static const Rows r;
  return r;
}

// Depth is left out here, so points that differ only in z lie at the same place for the size
// measurement.
double xy_length(const cv::Point3d& p) { return std::hypot(p.x, p.y); }

// One record of a CSV text and the line it starts on.
struct CsvRecord {
  int line;
  std::vector<std::string> fields;
};

// Comma-separated records with double-quoted fields (a doubled quote inside
// stands for one; a quoted field may hold commas and line breaks). Lines end
// in LF or CR LF. An empty line is a record without fields.
std::vector<CsvRecord> parse_csv(const std::string& text, const std::string& file) {
  std::vector<CsvRecord> records;
  size_t i = 0;
  int line = 1;
  while (i < text.size()) {
    CsvRecord record{line, {}};
    std::string field;
    bool any = false;  // the record has a field (an empty line has none)
    // was_quoted outlives the closing quote: it lets "" count as a field although its text is
    // empty, and makes a later quote in the same field plain text.
    bool quoted = false, was_quoted = false;
    for (;;) {
      // A last record without a line break is still completed here.
      if (i >= text.size()) {
        if (quoted) throw ValueError("'" + file + "' line " + std::to_string(record.line) + ": a quoted field never ends");
        if (any || !field.empty() || was_quoted) record.fields.push_back(field);
        break;
      }
      const char c = text[i];
      if (quoted) {
        if (c == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            i += 2;
          } else {
            quoted = false;
            ++i;
          }
        } else {
          // Breaks inside a quoted field are counted too, so that the records after it report
          // their true line.
          if (c == '\n') ++line;
          field += c;
          ++i;
        }
        continue;
      }
      // A quote opens a quoted field only as its first character; in ab"c it is kept as text.
      if (c == '"' && field.empty() && !was_quoted) {
        quoted = was_quoted = true;
        ++i;
      } else if (c == ',') {
        record.fields.push_back(field);
        field.clear();
        // After a comma one more field is due even if nothing follows, so the line "a," gives two
        // fields, the second empty.
        any = true;
        was_quoted = false;
        // A CR without an LF after it ends no line and is added to the field below.
        ++i;
      } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
        if (any || !field.empty() || was_quoted) record.fields.push_back(field);
        i += c == '\r' ? 2 : 1;
        ++line;
        break;
      } else {
        field += c;
        ++i;
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

// A finite decimal number, surrounding blanks allowed; none otherwise.
std::optional<float> parse_coordinate(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::nullopt;
  const size_t last = text.find_last_not_of(" \t");
  const char* begin = text.data() + first;
  const char* end = text.data() + last + 1;
  if (*begin == '+') ++begin;  // from_chars takes no plus sign
  double value = 0;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // The number must reach to the end, which refuses "1.5x". from_chars also accepts "inf" and
  // "nan", so those are turned away by the finite test.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  const float single = static_cast<float>(value);
  // A value such as 1e300 is finite as a double but beyond the range of a float, hence a second
  // test after the narrowing.
  if (!std::isfinite(single)) return std::nullopt;
  return single;
}

// Turns a read failure into the ValueError that the loader promises its callers.
std::string read_text(const fs::path& path) {
  try {
    return read_file_text(path);
  } catch (const OSError& e) {
    throw ValueError("The walking sample file '" + path.string() + "' cannot be read: " + e.what());
  }
}

}  // namespace

// ------------------------------------------------------------------ embedding

std::optional<Embedding> FullBodyPoseEmbedder::operator()(const BodyArray& landmarks) const {
  const Rows& r = rows();
  BodyArray p = landmarks;
  // Centred on the hips.
  const cv::Point3d centre = (p[r.left_hip] + p[r.right_hip]) * 0.5;
  for (cv::Point3d& q : p) q -= centre;
  // The pose's size, in the picture's plane: the torso scaled up, or the
  // farthest point from the hips when that is farther.
  const cv::Point3d shoulders = (p[r.left_shoulder] + p[r.right_shoulder]) * 0.5;
  const cv::Point3d hips = (p[r.left_hip] + p[r.right_hip]) * 0.5;
  double max_distance = 0;
  for (const cv::Point3d& q : p) max_distance = std::max(max_distance, xy_length(q - hips));
  // With a torso of 0.2 and the farthest point at 0.6, the scaled torso gives 0.5 and the size is
  // 0.6. With the limbs drawn in to 0.4 the size stays at 0.5, so a compact pose is not blown up
  // to full scale.
  const double size = std::max(xy_length(shoulders - hips) * torso_size_factor, max_distance);
  // Written as "not greater than zero" so that a NaN size is refused as well.
  if (!(size > 0) || !std::isfinite(size)) return std::nullopt;
  // Depth is divided by the same size, which keeps the body's proportions. No point then lies
  // farther than about 100 from the hips in the picture's plane.
  for (cv::Point3d& q : p) q = q / size * 100.0;

  auto avg = [&](int a, int b) { return (p[a] + p[b]) * 0.5; };
  auto diff = [&](int from, int to) { return p[to] - p[from]; };
  // Row i is compared with row i of a sample, so the order matters only in being the same for
  // both. The number of rows must match EMBEDDING_ROWS: with one too few, the array would be
  // filled up with a zero vector and still compile.
  return Embedding{
      avg(r.left_shoulder, r.right_shoulder) - avg(r.left_hip, r.right_hip),
      diff(r.left_hip, r.left_knee),
      diff(r.right_hip, r.right_knee),
      diff(r.left_knee, r.left_ankle),
      diff(r.right_knee, r.right_ankle),
      diff(r.left_shoulder, r.left_knee),
      diff(r.right_shoulder, r.right_knee),
      diff(r.left_ankle, r.right_ankle),
      diff(r.left_shoulder, r.left_elbow),
      diff(r.right_shoulder, r.right_elbow),
      diff(r.left_elbow, r.left_knee),
      diff(r.right_elbow, r.right_knee),
      diff(r.left_hip, r.left_ankle),
      diff(r.right_hip, r.right_ankle),
      diff(r.left_shoulder, r.left_ankle),
      diff(r.right_shoulder, r.right_ankle),
      diff(r.left_shoulder, r.right_shoulder),
      diff(r.left_knee, r.right_knee),
      // The ankles' vector once more: the stance counts twice.
      diff(r.left_ankle, r.right_ankle),
  };
}

// ------------------------------------------------------------------ samples

std::string sample_class(std::string stem) {
  // Searches again after each cut, so a repeated marker goes too; 11 is the length of
  // "_calibrated".
  for (size_t at; (at = stem.find("_calibrated")) != std::string::npos;) stem.erase(at, 11);
  return stem;
}

fs::path default_body_models() { return fs::current_path() / "data" / "ml_models" / "body"; }

// The loader uses pose_embedder_ while the members are still being built. That works because the
// class declares the embedder before the samples; the two must keep that order.
PoseClassification::PoseClassification(const fs::path& body_models,
                                       const std::optional<std::set<std::string>>& used_exercises)
    : no_equipment_pose_samples_(load_samples(body_models / "no_equipment", pose_embedder_, used_exercises)) {}

std::vector<PoseSample> PoseClassification::load_samples(const fs::path& folder,
                                                         const FullBodyPoseEmbedder& pose_embedder,
                                                         const std::optional<std::set<std::string>>& used_exercises) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw ValueError("The walking sample folder '" + folder.string() + "' is missing");
  }
  std::vector<std::string> names;
  // Listing errors arrive in ec instead of as exceptions: the loop stops at the first one and the
  // check after it reports it.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) throw ValueError("The walking sample folder '" + folder.string() + "' cannot be listed: " + ec.message());
  std::sort(names.begin(), names.end());

  std::vector<PoseSample> samples;
  for (const std::string& name : names) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".csv") != 0) continue;
    const std::string stem = name.substr(0, name.size() - 4);
    // The filter sees the whole stem, not the class: with only "walking" in the set,
    // walking_calibrated.csv is skipped although it holds the same class.
    if (used_exercises && !used_exercises->contains(stem)) continue;
    const std::string class_name = sample_class(stem);

    const fs::path path = folder / name;
    for (const CsvRecord& record : parse_csv(read_text(path), path.string())) {
      const std::string where = "The walking sample file '" + path.string() + "' line " + std::to_string(record.line);
      // An empty line has no fields and is refused here like any short row. The line break that
      // ends the last row starts no further record.
      if (record.fields.size() != FIELDS) {
        throw ValueError(where + ": a row must have " + std::to_string(FIELDS) +
                         " fields (a name, then x, y and z of the 33 body points), not " +
                         std::to_string(record.fields.size()));
      }
      PoseSample sample;
      sample.name = record.fields[0];
      sample.class_name = class_name;
      BodyArray body;
      for (int i = 0; i < BODY_POINTS; ++i) {
        float xyz[3];
        for (int c = 0; c < 3; ++c) {
          // Field 0 is the name, so y of point 2 is at 1 + 3 * 2 + 1 = 8. The message calls it
          // field 9, as it counts from 1.
          const std::string& text = record.fields[1 + 3 * i + c];
          const std::optional<float> value = parse_coordinate(text);
          if (!value) {
            throw ValueError(where + ", field " + std::to_string(2 + 3 * i + c) + ": '" + text +
                             "' is no finite number");
          }
          xyz[c] = *value;
        }
        sample.landmarks[i] = cv::Point3f(xyz[0], xyz[1], xyz[2]);
        body[i] = cv::Point3d(xyz[0], xyz[1], xyz[2]);
      }
      const std::optional<Embedding> embedding = pose_embedder(body);
      if (!embedding) throw ValueError(where + ": the sample's points all lie at one place");
      sample.embedding = *embedding;
      samples.push_back(std::move(sample));
    }
  }
  return samples;
}

// The quoting matches what parse_csv undoes: the name a"b is written as "a""b" and reads back
// unchanged.
std::string sample_row(const std::string& name, const BodyArray& landmarks) {
  std::string row;
  if (name.find_first_of(",\"\r\n") != std::string::npos) {
    row = "\"";
    for (char c : name) row += c == '"' ? std::string("\"\"") : std::string(1, c);
    row += "\"";
  } else {
    row = name;
  }
  for (const cv::Point3d& p : landmarks) {
    for (double v : {p.x, p.y, p.z}) {
      char buffer[32];
      // Narrowed first, so that to_chars looks for the shortest text of the float: 0.1 is written
      // as 0.1, not as 0.10000000149011612. The buffer is longer than any such text.
      const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v));
      row += ',';
      row.append(buffer, end);
    }
  }
  return row;
}

// ------------------------------------------------------------------ classification

std::optional<ClassCounts> PoseClassification::operator()(const BodyArray& pose_landmarks,
                                                          std::set<std::string>* used_primitives) const {
  const std::optional<Embedding> pose = pose_embedder_(pose_landmarks);
  if (!pose) return std::nullopt;
  // Done only after the embedding succeeded, so a pose of size zero leaves the caller's set as it
  // was.
  if (used_primitives) used_primitives->insert("idle");

  // The pointers refer into the sample vector, which this const call does not change, so no sample
  // is copied.
  std::vector<std::pair<double, const PoseSample*>> distances;
  distances.reserve(no_equipment_pose_samples_.size());
  for (const PoseSample& sample : no_equipment_pose_samples_) {
    if (used_primitives && !used_primitives->contains(sample.class_name)) continue;
    double sum = 0;
    for (int i = 0; i < EMBEDDING_ROWS; ++i) {
      const cv::Point3d d = sample.embedding[i] - (*pose)[i];
      // The weight applies before squaring: a difference of 10 in depth adds (10 * 0.2)^2 = 4 to
      // the sum, while the same difference in x adds 100.
      const double x = d.x * AXIS_WEIGHTS.x, y = d.y * AXIS_WEIGHTS.y, z = d.z * AXIS_WEIGHTS.z;
      sum += x * x + y * y + z * z;
    }
    distances.emplace_back(std::sqrt(sum), &sample);
  }
  // Stable: of equally near samples the one loaded first votes.
  const size_t keep = std::min<size_t>(TOP_N, distances.size());
  std::stable_sort(distances.begin(), distances.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The counts add up to keep, for example 7 "walking" and 3 "idle". If no sample was eligible the
  // map is empty, which is still a result and not the "none" of an unusable pose.
  ClassCounts counts;
  for (size_t i = 0; i < keep; ++i) ++counts[distances[i].second->class_name];
  return counts;
}

// ------------------------------------------------------------------ smoothing

ClassScores EMASmoothing::operator()(const ClassCounts& data) {
  // The newest entry must be at the front, because the weights below start at 1 there and shrink
  // towards the back.
  window_data_.push_front(data);
  while (window_data_.size() > window_size) window_data_.pop_back();

  // Gathers the classes of the whole window, so one without a vote in the newest frame fades out
  // instead of vanishing at once.
  std::set<std::string> keys;
  for (const ClassCounts& entry : window_data_)
    for (const auto& [name, count] : entry) keys.insert(name);

  ClassScores scores;
  for (const std::string& key : keys) {
    double factor = 1.0, top = 0.0, bottom = 0.0;
    for (const ClassCounts& entry : window_data_) {
      auto it = entry.find(key);
      // A class missing from an entry counts as 0 there, but the entry's weight still goes into
      // bottom and pulls the score down.
      top += factor * (it == entry.end() ? 0.0 : it->second);
      bottom += factor;
      factor *= 1.0 - alpha;
    }
    // With 10 votes in the newest entry and none in the one before, this gives 10 / (1 + 0.7),
    // about 5.9. Dividing by the weights actually used keeps the scale at 0 to 10 while the window
    // is still filling.
    scores[key] = top / bottom;
  }
  return scores;
}

}  // namespace corvane::plugins::walking
