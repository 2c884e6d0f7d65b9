#pragma once
// Matcher of the mode's recorded poses. For now it holds what the mode
// controller loads and matches nothing; the recorded-pose matcher fills
// process() in.

#include <vector>

#include "lib/gestures/base/event.h"

namespace corvane {

class PoseDetector {
 public:
  // Loads the mode's recorded poses through the mode controller.
  PoseDetector();
  virtual ~PoseDetector() = default;
  virtual void process(const PersonPtr& person) {}

  std::vector<EventPtr> poses;
};

}  // namespace corvane
