#pragma once
// Matcher of the mode's recorded gestures. For now it holds what the mode
// controller loads and matches nothing; the recorded-gesture matcher fills
// process() in.

#include <vector>

#include "lib/gestures/base/event.h"

namespace corvane {

class GestureDetector {
 public:
  // Loads the mode's recorded gestures through the mode controller.
  GestureDetector();
  virtual ~GestureDetector() = default;
  virtual void process(const PersonPtr& person) {}

  std::vector<EventPtr> gestures;
};

}  // namespace corvane
