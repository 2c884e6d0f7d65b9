#pragma once
// The macOS display driver: the main screen's frame size, each side truncated
// to whole pixels, read once when the driver is made.

#include <memory>

#include "lib/drivers/base/display.h"
#include "lib/platform/input.h"

namespace corvane {

class MacDisplay : public Display {
 public:
  explicit MacDisplay(std::shared_ptr<platform::InputBackend> input = nullptr);
  std::string class_name() const override { return "MacDisplay"; }
};

}  // namespace corvane
