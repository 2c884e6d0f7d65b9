#pragma once
// The gesture plug-ins: the units of data.gestures.plugins, found like the
// pose plug-ins (see data/poses/plugins/plugins.h) and listed in plugins.cpp.

#include "lib/drivers/mode_controller.h"

namespace corvane {

const EventUnitTable& gesture_plugin_units();

}  // namespace corvane
