/*
 * Loads the recorded poses and gestures that a mode lists and builds an object for each usable
 * entry. Both public loaders run the same walk, differing in list key, label, validator and
 * factory. A recording that cannot be read or validated goes to the report and is skipped, while a
 * wrongly formed entry raises an exception instead. The walk also writes to the caller's mode
 * data, filling in a missing "hand".
 */
#include "lib/gestures/base/recordings.h"

#include <iostream>

#include "lib/common/errors.h"
#include "lib/common/units.h"

namespace corvane {
namespace {

// The recording's path below `folder`; ValueError for a name that leaves it.
std::filesystem::path recording_path(const std::filesystem::path& folder, const std::string& file) {
  std::filesystem::path relative(file);
  // On POSIX a backslash is an ordinary name character, so the walk over the path's parts would
  // not split there and could miss a ".." next to one.
  if (file.empty() || relative.is_absolute() || file.find('\\') != std::string::npos)
    throw ValueError("its name must be a file below " + folder.generic_string());
  // Compares whole parts: "a..b.json" passes, while "a/../b.json" is refused even though it would
  // end up below the folder.
  for (const auto& part : relative)
    if (part == "..") throw ValueError("its name must be a file below " + folder.generic_string());
  return folder / relative;
}

// The shared walk over a mode's recorded entries. `build` makes the object
// from the entry (with "name" and "ratios" added); `validate` checks the
// parsed recording and throws ValueError describing what is wrong.
template <class T>
std::vector<std::shared_ptr<T>> load_recorded(Json& mode_data, const char* type, const char* kind,
                                              const Json& mode_hand, const std::filesystem::path& data_dir,
                                              const RecordingReport& report,
                                              const std::function<void(const Json&)>& validate,
                                              const std::function<std::shared_ptr<T>(const Json&)>& build) {
  std::vector<std::shared_ptr<T>> out;
  if (!mode_data.is_object()) return out;
  auto list = mode_data.find(type);
  if (list == mode_data.end() || !truthy(*list)) return out;
  if (!list->is_array()) throw TypeError(std::string("the mode's \"") + type + "\" must be a list");
  // The list key doubles as the folder name, so "poses" reads from poses/json below the data
  // directory.
  const std::filesystem::path folder = data_dir / type / "json";
  for (size_t i = 0; i < list->size(); ++i) {
    // A reference, because the default hand is stored back into the mode data.
    Json& entry = (*list)[i];
    with_context(entry_where(type, i, entry), [&] {
      const std::string file = entry_file(entry);
      // Inside the lambda, return skips this one entry and the loop goes on. Files of another kind
      // are passed over without a report.
      if (!file.ends_with(".json")) return;
      if (auto enabled = entry.find("enabled"); enabled != entry.end() && !truthy(*enabled)) return;

      // Built from the raw name, so the report can show it even when recording_path refuses it.
      const std::string shown = (folder / file).generic_string();
      Json recording;
      try {
        recording = read_json_file(recording_path(folder, file));
        // Validated inside the try so that a bad recording is reported with its path. The factory
        // parses the same value again outside it, where a failure would not reach the report.
        validate(recording);
      } catch (const Error& e) {
        report(std::string(kind) + " '" + shown + "' is not loaded: " + e.what());
        return;
      }
      if (!entry.contains("hand")) entry["hand"] = mode_hand;
      // The name comes from the file and the ratios from its contents, so an entry that brings its
      // own is an error rather than being overwritten.
      if (entry.contains("name")) throw TypeError(std::string(kind) + " entry got multiple values for 'name'");
      if (entry.contains("ratios")) throw TypeError(std::string(kind) + " entry got multiple values for 'ratios'");
      // The name and the ratios go into a copy, which keeps the recorded numbers out of the mode
      // data; the hand set above stays in both.
      Json kwargs = entry;
      // Drops the five characters of ".json": "wave.json" becomes "wave", and "sub/wave.json"
      // keeps its folder as "sub/wave".
      kwargs["name"] = file.substr(0, file.size() - 5);
      kwargs["ratios"] = std::move(recording);
      out.push_back(build(kwargs));
    });
  }
  return out;
}

}  // namespace

void print_recording_problem(const std::string& message) { std::cerr << message << std::endl; }

std::vector<RecordedPosePtr> load_recorded_poses(Json& mode_data, const Json& mode_hand,
                                                 const std::filesystem::path& data_dir,
                                                 const RecordingReport& report) {
  // The validator's result is discarded; what counts is whether it throws.
  return load_recorded<RecordedPose>(
      mode_data, "poses", "Recorded pose", mode_hand, data_dir, report,
      [](const Json& r) { RecordedPose::ratios_from_json(r); },
      [](const Json& kwargs) { return RecordedPose::from_kwargs(kwargs); });
}

std::vector<RecordedGesturePtr> load_recorded_gestures(Json& mode_data, const Json& mode_hand,
                                                       const std::filesystem::path& data_dir,
                                                       const RecordingReport& report) {
  // An empty JSON object passes this validator, so such a file yields a gesture without landmarks
  // rather than a report.
  return load_recorded<RecordedGesture>(
      mode_data, "gestures", "Recorded gesture", mode_hand, data_dir, report,
      [](const Json& r) { RecordedGesture::recording_from_json(r); },
      [](const Json& kwargs) { return RecordedGesture::from_kwargs(kwargs); });
}

}  // namespace corvane
