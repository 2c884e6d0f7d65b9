/*
 * Sizes the display from the given input backend, or the platform's current one when null, cutting
 * fractions: 1512.5 becomes 1512.
 */
#include "lib/drivers/mac/display.h"

#include <cmath>

namespace corvane {

namespace {
platform::ScreenFrame main_screen(const std::shared_ptr<platform::InputBackend>& input) {
  return (input ? *input : *platform::input_backend()).screen_frame();
}
}  // namespace

MacDisplay::MacDisplay(std::shared_ptr<platform::InputBackend> input)
    : Display(static_cast<int>(std::trunc(main_screen(input).width)),
              static_cast<int>(std::trunc(main_screen(input).height))) {}

}  // namespace corvane
