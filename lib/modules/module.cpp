/*
 * Scales points in place, so a second call multiplies x and y again.
 */
#include "lib/modules/module.h"

namespace corvane {

void Module::scale_to_view(PointMap& landmarks, int height, int width) {
  for (auto& entry : landmarks) {
    entry.second[0] *= width;
    entry.second[1] *= height;
  }
}

}  // namespace corvane
