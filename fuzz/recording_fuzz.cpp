// Recording files: whatever a recorded pose or gesture file holds, it is either
// refused with ValueError (the loader then leaves the entry out with a message)
// or built into a pose or gesture that can be matched against live data.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/common/errors.h"
#include "lib/gestures/base/recorded_gesture.h"
#include "lib/gestures/base/recorded_pose.h"
#include "lib/gestures/detectors/fastdtw.h"
#include "lib/gestures/detectors/utils.h"

using namespace corvane;

namespace {

void as_pose(const Json& recording) {
  std::vector<double> ratios;
  try {
    ratios = RecordedPose::ratios_from_json(recording);
  } catch (const ValueError&) {
    return;
  }
  auto pose = RecordedPose::from_kwargs(Json{{"name", "fuzz"}, {"ratios", recording}, {"lenience", 0.3}});
  std::vector<double> live(RecordedPose::RATIO_COUNT);
  for (size_t i = 0; i < live.size(); ++i) live[i] = static_cast<double>(i) / 20.0;
  pose->check(live);
  pose->check(ratios);
}

void as_gesture(const Json& recording) {
  GestureRecording tracks;
  try {
    tracks = RecordedGesture::recording_from_json(recording);
  } catch (const ValueError&) {
    return;
  }
  auto gesture = RecordedGesture::from_kwargs(Json{{"name", "fuzz"}, {"ratios", recording}});
  // The detector measures each recorded track against the live one with FastDTW.
  const Trajectory live = {{0, 0}, {0.2, 0.1}, {0.5, 0.4}, {0.9, 0.8}, {1, 1}};
  LandmarkHistory history;
  for (const auto& [id, track] : gesture->ratios()) {
    (void)fastdtw(live, track, 1);
    history[id] = track;
  }
  // A recording is also what a live history may look like.
  try {
    (void)process_landmarks(history);
  } catch (const Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json recording;
  try {
    recording = parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const JsonParseError&) {
    return 0;
  }
  as_pose(recording);
  as_gesture(recording);
  return 0;
}
