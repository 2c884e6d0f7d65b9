#pragma once
// Input drivers that send nothing and never wait, for benchmarks that
// measure the work before the input layer.
#include "lib/drivers/base/keyboard.h"
#include "lib/drivers/base/mouse.h"

namespace corvane::bench {

class NoKeys : public Keyboard {
 public:
  void key_down(const Key&) override {}
  void key_up(const Key&) override {}
  void pause(double) override {}
};

class NoMouse : public Mouse {
 public:
  void move(double, double) override {}
  void move_to(double, double) override {}
  void scroll(double, double) override {}
  void mouse_down(const MouseButton&) override {}
  void mouse_up(const MouseButton&) override {}
  void pause(double) override {}
};

}  // namespace corvane::bench
