#include "data/gestures/plugins/plugins.h"

namespace corvane {

const EventUnitTable& gesture_plugin_units() {
  static const EventUnitTable table("data.gestures.plugins", {});
  return table;
}

}  // namespace corvane
