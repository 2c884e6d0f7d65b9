#pragma once
// The display driver: the screen size in pixels, read once by the platform
// driver when it is created. Poses map normalised points onto it.

#include <string>
#include <utility>

#include "lib/drivers/base/driver.h"

namespace corvane {

class Display : public Driver {
 public:
  Display(int width, int height) : width_(width), height_(height) {}

  std::string class_name() const override { return "Display"; }

  std::pair<int, int> size() const { return {width_, height_}; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  const int width_;
  const int height_;
};

}  // namespace corvane
