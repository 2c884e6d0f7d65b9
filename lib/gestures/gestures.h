#pragma once
// The bases that pose plug-ins derive from.

#include "lib/gestures/base/hand_pose.h"
#include "lib/gestures/base/head_pose.h"
#include "lib/gestures/base/pose.h"
#include "lib/gestures/base/repeated_pose.h"
