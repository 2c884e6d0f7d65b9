#include "data/poses/plugins/plugins.h"

namespace corvane {

const EventUnitTable& pose_plugin_units() {
  static const EventUnitTable table("data.poses.plugins", {});
  return table;
}

}  // namespace corvane
