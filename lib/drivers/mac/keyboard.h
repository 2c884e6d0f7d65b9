#pragma once
// The macOS keyboard driver: the desktop keyboard driver unchanged.

#include "lib/drivers/windows/keyboard.h"

namespace corvane {

class MacKeyboard : public WindowsKeyboard {
 public:
  using WindowsKeyboard::WindowsKeyboard;
  std::string class_name() const override { return "MacKeyboard"; }
};

}  // namespace corvane
