#pragma once
// The pose plug-ins: the units of data.poses.plugins, each named by the stem
// of a mode entry's "file" ("nose_tracking.py" names "nose_tracking").
//
// Adding a plug-in: write its unit here in data/poses/plugins/, then add one
// line to the table in plugins.cpp listing the unit's classes in the order
// the unit binds them (a base it takes over from the pose framework first).
// The mode loader builds the first concrete class that derives from Pose.

#include "lib/drivers/mode_controller.h"

namespace corvane {

const EventUnitTable& pose_plugin_units();

}  // namespace corvane
