/*
 * Builds, on the first call, the table that ties the unit "walking" to the factory of its gesture
 * class.
 */
#include "data/gestures/plugins/plugins.h"

#include "data/gestures/plugins/walking.h"

namespace corvane {

const EventUnitTable& gesture_plugin_units() {
  static const EventUnitTable table(
      "data.gestures.plugins",
      {
          {"walking", {{"Walking", {"Walking", "Pose"}, make_pose_factory<plugins::walking::Walking>()}}},
      });
  return table;
}

}  // namespace corvane
