/*
 * Passes the width and height metrics of the given input backend, or of the process's own when the
 * pointer is null, to the base display.
 */
#include "lib/drivers/windows/display.h"

namespace corvane {

namespace {
platform::InputBackend& backend_or_default(const std::shared_ptr<platform::InputBackend>& input) {
  return input ? *input : *platform::input_backend();
}
}  // namespace

WindowsDisplay::WindowsDisplay(std::shared_ptr<platform::InputBackend> input)
    : Display(backend_or_default(input).system_metric(platform::SM_CXSCREEN),
              backend_or_default(input).system_metric(platform::SM_CYSCREEN)) {}

}  // namespace corvane
