#pragma once
// Real virtual devices through the kernel's uinput module, made with libevdev.
// The kernel shows each one to every program like a plugged-in device; it goes
// away when its sink is destroyed, or when the process ends however it ends
// (the kernel then also lets go of every key the device held).
//
// uinput_devices() opens /dev/uinput once per process. Where it cannot be
// opened for writing (no module, no permission) it throws UnavailableError
// whose text says so plainly and how to allow it; the engine then runs without
// the virtual controllers, touch screen and pen.

#include <opencv2/core/types.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib/platform/evdev_device.h"
#include "lib/platform/input.h"

namespace corvane::platform {

inline constexpr const char* UINPUT_PATH = "/dev/uinput";

class UinputDevices : public DeviceMaker {
 public:
  // Checks that `path` opens for reading and writing, as device creation
  // needs; UnavailableError (uinput_off_message) when it does not.
  explicit UinputDevices(std::string path = UINPUT_PATH);
  std::unique_ptr<EventSink> create(const DeviceDescription& description) override;

 private:
  std::string path_;
};

// "/dev/uinput is not writable: virtual controllers, touch and pen are off"
// and, by `error` (an errno value of opening it), how to allow it.
std::string uinput_off_message(int error);

// The process's uinput devices (see above); the outcome of the first call
// stands for the whole run.
std::shared_ptr<DeviceMaker> uinput_devices();
// Tests: `maker` for every later call; a null maker with a message makes
// every later call fail with that message; both empty choose again.
void install_uinput_devices(std::shared_ptr<DeviceMaker> maker, std::string why_off = {});

// The size of the whole desktop in pixels, which absolute devices span: the
// root window of the X display where one opens (also under XWayland), else
// the bounding box of the window layer's screens. UnavailableError when
// neither can tell.
ScreenFrame desktop_size();
// The size of the box around `screens`; 0 x 0 for none.
ScreenFrame bounding_size(const std::vector<cv::Rect>& screens);

}  // namespace corvane::platform
