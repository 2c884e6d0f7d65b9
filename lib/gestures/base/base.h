#pragma once
// The pose kinds: Pose, RecordedPose, RecordedGesture, SpeechCommand, HandPose
// and PoseEmptyError (lib/common/errors.h).

#include "lib/common/errors.h"
#include "lib/gestures/base/hand_pose.h"
#include "lib/gestures/base/pose.h"
#include "lib/gestures/base/recorded_gesture.h"
#include "lib/gestures/base/recorded_pose.h"
#include "lib/gestures/base/speech_command.h"
