#pragma once
// The macOS mouse driver: the desktop mouse driver unchanged, game-path moves
// included.

#include "lib/drivers/windows/mouse.h"

namespace corvane {

class MacMouse : public WindowsMouse {
 public:
  using WindowsMouse::WindowsMouse;
  std::string class_name() const override { return "MacMouse"; }
};

}  // namespace corvane
