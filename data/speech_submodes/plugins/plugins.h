#pragma once
// The speech sub-mode plug-ins: the units of data.speech_submodes.plugins, in
// the order the package lists them. Every class of a unit that derives from
// PluginSubmode becomes the sub-mode named after the unit ("digits").

#include "lib/drivers/mode_controller.h"

namespace corvane {

const SubmodeUnitTable& speech_submode_plugin_units();

}  // namespace corvane
