#pragma once
// The two detectors the processor runs: GestureDetector and PoseDetector.

#include "lib/gestures/detectors/gesture_detector.h"
#include "lib/gestures/detectors/pose_detector.h"
