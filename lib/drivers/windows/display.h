#pragma once
// The desktop display driver: the primary screen's size in pixels, read once
// from the input-injection layer's screen metrics when the driver is made.

#include <memory>

#include "lib/drivers/base/display.h"
#include "lib/platform/input.h"

namespace corvane {

class WindowsDisplay : public Display {
 public:
  // `input` defaults to the process's backend.
  explicit WindowsDisplay(std::shared_ptr<platform::InputBackend> input = nullptr);
  std::string class_name() const override { return "WindowsDisplay"; }
};

}  // namespace corvane
