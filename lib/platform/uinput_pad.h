#pragma once
// The controller bus over uinput: each pad target becomes one virtual game
// controller, and each report one frame of gamepad events.
//
// A target carries the identity of the controller its report layout comes
// from (bus, vendor and product ids), so that games and their controller
// databases map its buttons by that controller's layout; its event codes are
// the ones the kernel's own driver for that controller gives:
//   - Xbox 360: A, B, X, Y as BTN_A, BTN_B, BTN_X, BTN_Y; shoulders BTN_TL,
//     BTN_TR; Back BTN_SELECT, Start BTN_START, Guide BTN_MODE; stick clicks
//     BTN_THUMBL, BTN_THUMBR; sticks ABS_X/ABS_Y and ABS_RX/ABS_RY
//     (-32768..32767, y pointing down as evdev wants, so the report's upward
//     y is negated), triggers ABS_Z/ABS_RZ (0..255), d-pad ABS_HAT0X/ABS_HAT0Y.
//   - DualShock 4: Cross, Circle, Triangle, Square as BTN_SOUTH, BTN_EAST,
//     BTN_NORTH, BTN_WEST; L1/R1 BTN_TL/BTN_TR, the digital L2/R2 BTN_TL2/
//     BTN_TR2, Share BTN_SELECT, Options BTN_START, PS BTN_MODE, stick clicks
//     BTN_THUMBL/BTN_THUMBR, the touchpad click BTN_TRIGGER_HAPPY1 (after
//     every other button, so it shifts no button's index); sticks 0..255 with
//     128 at rest (the report's y already points down), triggers ABS_Z/ABS_RZ,
//     the hat as ABS_HAT0X/ABS_HAT0Y.
// A frame carries what changed since the last report and ends with one
// SYN_REPORT.

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/platform/evdev_device.h"
#include "lib/platform/virtual_pad.h"

namespace corvane::platform {

DeviceDescription pad_description(PadType type);

// Reports to frames, for one controller.
class PadEvents {
 public:
  explicit PadEvents(PadType type);
  // The frame for `report` against the values reported last. Nothing changes
  // until commit(): a frame the device refused is made again next time.
  std::vector<EvdevEvent> frame(const XusbReport& report) const;
  std::vector<EvdevEvent> frame(const Ds4Report& report) const;
  void commit(const std::vector<EvdevEvent>& frame);

 private:
  ReportedValues values_;
};

class UinputPadBus : public PadBus {
 public:
  explicit UinputPadBus(std::shared_ptr<DeviceMaker> devices);

  // Creates the controller's device; RuntimeError (naming it and the reason)
  // when the system refuses it.
  PadTargetId add_target(PadType type) override;
  bool is_attached(PadTargetId target) override;
  // A device that refuses the frame throws RuntimeError.
  PadBusResult update(PadTargetId target, const XusbReport& report) override;
  PadBusResult update(PadTargetId target, const Ds4Report& report) override;
  // Destroys the controller's device.
  void remove_target(PadTargetId target) override;

 private:
  struct Pad {
    PadType type;
    std::unique_ptr<EventSink> sink;
    PadEvents events;
  };
  template <class Report>
  PadBusResult send(PadTargetId target, PadType type, const Report& report);

  std::shared_ptr<DeviceMaker> devices_;
  std::mutex mu_;
  std::map<PadTargetId, Pad> pads_;
  PadTargetId next_id_ = 1;
};

}  // namespace corvane::platform
