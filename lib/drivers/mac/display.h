#pragma once
// The macOS display driver: the desktop display driver unchanged (the main
// screen's frame size, each side truncated to whole pixels, read once when
// the driver is made).

#include "lib/drivers/windows/display.h"

namespace corvane {

class MacDisplay : public WindowsDisplay {
 public:
  using WindowsDisplay::WindowsDisplay;
  std::string class_name() const override { return "MacDisplay"; }
};

}  // namespace corvane
