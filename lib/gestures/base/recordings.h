#pragma once
// Loading the recorded poses and gestures that a mode lists: the entries of
// its "poses" (or "gestures") list whose "file" ends in ".json", read from
// <data>/poses/json/ (or <data>/gestures/json/).
//
// A recording file that is missing, unreadable, not JSON, outside its folder
// or not in the recording format refuses that entry alone: the message names
// the file and goes to `report`, and the other entries load. Errors of the
// entry itself (no "file", a bad action or element, its own "name" or
// "ratios") end the load, as every other mode-entry error does.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/common/json.h"
#include "lib/gestures/base/recorded_gesture.h"
#include "lib/gestures/base/recorded_pose.h"

namespace corvane {

// Where the messages about refused recordings go. The default prints them.
using RecordingReport = std::function<void(const std::string& message)>;
void print_recording_problem(const std::string& message);

// `mode_data` is the mode file's object; each entry that reaches the building
// step gets "hand" written into it (its own value, else `mode_hand`).
std::vector<RecordedPosePtr> load_recorded_poses(Json& mode_data, const Json& mode_hand,
                                                 const std::filesystem::path& data_dir,
                                                 const RecordingReport& report = print_recording_problem);

std::vector<RecordedGesturePtr> load_recorded_gestures(Json& mode_data, const Json& mode_hand,
                                                       const std::filesystem::path& data_dir,
                                                       const RecordingReport& report = print_recording_problem);

}  // namespace corvane
