#pragma once
// Pointer injection to virtual devices of the kernel: the touch frames go to
// a virtual touch screen and the pen frames to a virtual pen (uinput_touch.h),
// both spanning the desktop in pixels.
//
// A touch record's pointer id is its slot; DOWN flags put the contact down
// (again, when it already is), UPDATE flags move it, UP lifts it. A pen
// record's flags give the pen's phase: UP lifts it out of range, in contact
// it touches, in range alone it hovers, no flags leave it out of range; the
// eraser flag picks the eraser end and the barrel flag the side button.
// The pen's pressure comes from the hand's depth: the pen mouse writes 6500
// times the hand's mean depth into the record (a negative value as its
// two's complement; more negative is nearer the camera). pen_pressure maps
// that signed value, monotonely, onto the whole range of a touching pen:
// PEN_TOUCH_PRESSURE (desktops count a tip as down only above a few percent
// of the range) at depth 0 or beyond, PEN_PRESSURE_MAX at
// -PEN_FULL_PRESSURE_DEPTH or nearer, linear between. A hand nearer the
// camera presses harder.
// The touch screen is made when touch injection is initialised, the pen when
// its synthetic device is created; a device that refuses a frame leaves the
// call failed with the last error set. Safe from any thread.

#include <memory>
#include <mutex>

#include "lib/platform/input.h"
#include "lib/platform/pointer_input.h"
#include "lib/platform/uinput_touch.h"

namespace corvane::platform {

class UinputPointerInjection : public PointerInjection {
 public:
  UinputPointerInjection(std::shared_ptr<DeviceMaker> devices, ScreenFrame desktop);

  std::string name() const override { return "uinput"; }
  HSYNTHETICPOINTERDEVICE create_synthetic_pointer_device(std::uint32_t pointer_type, std::uint32_t max_count,
                                                           std::uint32_t mode) override;
  std::int32_t inject_synthetic_pointer_input(HSYNTHETICPOINTERDEVICE device, const POINTER_TYPE_INFO* info,
                                              std::uint32_t count) override;
  std::int32_t initialize_touch_injection(std::uint32_t max_count, DWORD mode) override;
  std::int32_t inject_touch_input(std::uint32_t count, const POINTER_TOUCH_INFO* contacts) override;

  // The least pressure of a pen in contact (about 3 % of the range).
  static constexpr int PEN_TOUCH_PRESSURE = 32;
  // The record value (6500 x a mean hand depth of -0.1) from which on the pen presses fully.
  static constexpr int PEN_FULL_PRESSURE_DEPTH = 650;
  // The device pressure of a touching pen for the record's pressure field.
  static int pen_pressure(std::uint32_t record);
  // The device handle of the pen.
  static constexpr HSYNTHETICPOINTERDEVICE PEN_DEVICE = 1;

 private:
  std::shared_ptr<DeviceMaker> devices_;
  const int width_;
  const int height_;
  std::mutex mu_;  // the two devices are made once
  std::shared_ptr<VirtualTouchScreen> touch_;
  std::shared_ptr<VirtualPen> pen_;
};

}  // namespace corvane::platform
