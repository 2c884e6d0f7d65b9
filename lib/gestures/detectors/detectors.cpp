/*
 * Fills each detector's list at construction with what the mode controller loads for gestures and
 * poses.
 */
#include "lib/drivers/hub.h"
#include "lib/gestures/detectors/gesture_detector.h"
#include "lib/gestures/detectors/pose_detector.h"

namespace corvane {

GestureDetector::GestureDetector() : gestures(mode_controller().load_json_gestures()) {}

PoseDetector::PoseDetector() : poses(mode_controller().load_json_poses()) {}

}  // namespace corvane
