/*
 * Turns pen and touch records in the Windows pointer format into samples and frames for virtual
 * input devices. A create or initialise call has to come first, since it makes the device that the
 * matching inject call looks up. The mutex covers only the making and looking up of the two
 * devices; each inject call copies the shared pointer under it and sends after letting go.
 * Exceptions from the devices end here as error codes.
 */
#include "lib/platform/pointer_uinput.h"

#include <algorithm>
#include <cmath>

#include "lib/common/errors.h"

namespace corvane::platform {

// The desktop size is cut to whole pixels, so a width of 1919.6 becomes 1919. No device is made
// yet.
UinputPointerInjection::UinputPointerInjection(std::shared_ptr<DeviceMaker> devices, ScreenFrame desktop)
    : devices_(std::move(devices)),
      width_(static_cast<int>(std::trunc(desktop.width))),
      height_(static_cast<int>(std::trunc(desktop.height))) {}

HSYNTHETICPOINTERDEVICE UinputPointerInjection::create_synthetic_pointer_device(std::uint32_t pointer_type,
                                                                                 std::uint32_t max_count,
                                                                                 std::uint32_t) {
  if (pointer_type != PT_PEN || max_count != 1) return fail(ERROR_NOT_SUPPORTED);
  std::lock_guard lock(mu_);
  // A repeated call keeps the existing pen and returns the same handle. When the constructor
  // throws, pen_ stays empty, so a later call tries again.
  if (!pen_) {
    try {
      pen_ = std::make_shared<VirtualPen>(*devices_, width_, height_);
    } catch (const std::exception&) {
      return fail(ERROR_GEN_FAILURE);
    }
  }
  return PEN_DEVICE;
}

std::int32_t UinputPointerInjection::inject_synthetic_pointer_input(HSYNTHETICPOINTERDEVICE device,
                                                                    const POINTER_TYPE_INFO* info,
                                                                    std::uint32_t count) {
  std::shared_ptr<VirtualPen> pen;
  {
    std::lock_guard lock(mu_);
    pen = pen_;
  }
  // The handle is a fixed constant, so its value alone does not prove that a pen was created;
  // hence the second test.
  if (device != PEN_DEVICE || !pen) return fail(ERROR_INVALID_HANDLE);
  if (count == 0) return fail(ERROR_INVALID_PARAMETER);
  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      // Records are sent one at a time: a wrong type at index 2 fails the call after records 0 and
      // 1 have gone out.
      if (info[i].type != PT_PEN) return fail(ERROR_INVALID_PARAMETER);
      const POINTER_PEN_INFO& rec = info[i].DUMMYUNIONNAME.penInfo;
      const std::int32_t flags = rec.pointerInfo.pointerFlags;
      PenSample sample;
      sample.x = rec.pointerInfo.ptPixelLocation.x;
      sample.y = rec.pointerInfo.ptPixelLocation.y;
      sample.eraser = (rec.penFlags & PEN_FLAG_ERASER) != 0;
      sample.barrel = (rec.penFlags & PEN_FLAG_BARREL) != 0;
      // UP is tested first, so it wins over a contact or range flag set in the same record.
      if (flags & POINTER_FLAG_UP) {
        sample.phase = PenPhase::Lift;
      } else if (flags & POINTER_FLAG_INCONTACT) {
        sample.phase = PenPhase::Touch;
        sample.pressure = pen_pressure(rec.pressure);
      } else if (flags & POINTER_FLAG_INRANGE) {
        sample.phase = PenPhase::Hover;
      } else {
        sample.phase = PenPhase::Lift;
      }
      pen->send(sample);
    }
  } catch (const std::exception&) {
    return fail(ERROR_GEN_FAILURE);
  }
  return 1;
}

int UinputPointerInjection::pen_pressure(std::uint32_t record) {
  // The field holds a signed depth: read it back from its two's complement.
  const long long depth = static_cast<std::int32_t>(record);
  // Negating in 64 bits keeps even the lowest 32-bit depth from overflowing.
  const long long nearness = std::clamp(-depth, 0LL, static_cast<long long>(PEN_FULL_PRESSURE_DEPTH));
  const long long span = PEN_PRESSURE_MAX - PEN_TOUCH_PRESSURE;
  // Half the divisor is added to round to nearest. Record 4294966971 reads as depth -325, nearness
  // 325, which gives PEN_TOUCH_PRESSURE plus half the span.
  return static_cast<int>(PEN_TOUCH_PRESSURE + (span * nearness + PEN_FULL_PRESSURE_DEPTH / 2) / PEN_FULL_PRESSURE_DEPTH);
}

std::int32_t UinputPointerInjection::initialize_touch_injection(std::uint32_t max_count, DWORD) {
  if (max_count == 0 || max_count > 256) return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mu_);
  try {
    // Each successful call replaces the screen; an injection already under way keeps the old one
    // alive through its own copy.
    touch_ = std::make_shared<VirtualTouchScreen>(*devices_, width_, height_, static_cast<int>(max_count));
  } catch (const std::exception&) {
    return fail(ERROR_GEN_FAILURE);
  }
  return 1;
}

std::int32_t UinputPointerInjection::inject_touch_input(std::uint32_t count, const POINTER_TOUCH_INFO* contacts) {
  std::shared_ptr<VirtualTouchScreen> touch;
  {
    std::lock_guard lock(mu_);
    touch = touch_;
  }
  if (!touch || count == 0) return fail(ERROR_INVALID_PARAMETER);
  // The whole frame is checked before anything is sent, so one bad record drops all its contacts.
  std::vector<TouchContact> frame;
  for (std::uint32_t i = 0; i < count; ++i) {
    const POINTER_INFO& p = contacts[i].pointerInfo;
    if (p.pointerType != PT_TOUCH || p.pointerId > 255) return fail(ERROR_INVALID_PARAMETER);
    ContactPhase phase;
    if (p.pointerFlags & POINTER_FLAG_UP) {
      phase = ContactPhase::Up;
    } else if (p.pointerFlags & POINTER_FLAG_DOWN) {
      phase = ContactPhase::Down;
    } else if (p.pointerFlags & POINTER_FLAG_UPDATE) {
      phase = ContactPhase::Move;
    } else {
      return fail(ERROR_INVALID_PARAMETER);
    }
    frame.push_back(TouchContact{static_cast<int>(p.pointerId), p.ptPixelLocation.x, p.ptPixelLocation.y, phase});
  }
  try {
    touch->send(frame);
  } catch (const ValueError&) {
    return fail(ERROR_INVALID_PARAMETER);  // a contact beyond the device's slots
  } catch (const std::exception&) {
    return fail(ERROR_GEN_FAILURE);
  }
  return 1;
}

}  // namespace corvane::platform
