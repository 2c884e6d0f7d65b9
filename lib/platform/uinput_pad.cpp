/*
 * Turns controller reports into evdev frames and writes them to one virtual device per target. A
 * report enters through update(); send() finds the pad under the lock and checks its type,
 * PadEvents::frame() works out the events, the sink writes them, and commit() records them as the
 * new last values. Commit must come after the write: when the write throws, the recorded values
 * stay behind, so the next report produces the same changes again. The button tables feed both the
 * device description and the frames, so a key sent in a frame is one the device declared.
 */
#include "lib/platform/uinput_pad.h"

#include <linux/input.h>

#include <algorithm>

#include "lib/common/errors.h"

namespace corvane::platform {

namespace {

// `bit` is a mask within the report's button word and `code` the evdev key it drives.
struct ButtonBit {
  std::uint16_t bit;
  std::uint16_t code;
};

// The four d-pad bits are left out because frame() sends them as hat axes, not keys.
constexpr ButtonBit X360_BUTTONS[] = {
    {XUSB_GAMEPAD_A, BTN_A},
    {XUSB_GAMEPAD_B, BTN_B},
    {XUSB_GAMEPAD_X, BTN_X},
    {XUSB_GAMEPAD_Y, BTN_Y},
    {XUSB_GAMEPAD_LEFT_SHOULDER, BTN_TL},
    {XUSB_GAMEPAD_RIGHT_SHOULDER, BTN_TR},
    {XUSB_GAMEPAD_BACK, BTN_SELECT},
    {XUSB_GAMEPAD_START, BTN_START},
    {XUSB_GAMEPAD_GUIDE, BTN_MODE},
    {XUSB_GAMEPAD_LEFT_THUMB, BTN_THUMBL},
    {XUSB_GAMEPAD_RIGHT_THUMB, BTN_THUMBR},
};

// The masks start at bit 4; the low four bits of wButtons hold the hat direction as a number and
// must not be tested as buttons.
constexpr ButtonBit DS4_BUTTONS[] = {
    {DS4_BUTTON_CROSS, BTN_SOUTH},
    {DS4_BUTTON_CIRCLE, BTN_EAST},
    {DS4_BUTTON_TRIANGLE, BTN_NORTH},
    {DS4_BUTTON_SQUARE, BTN_WEST},
    {DS4_BUTTON_SHOULDER_LEFT, BTN_TL},
    {DS4_BUTTON_SHOULDER_RIGHT, BTN_TR},
    {DS4_BUTTON_TRIGGER_LEFT, BTN_TL2},
    {DS4_BUTTON_TRIGGER_RIGHT, BTN_TR2},
    {DS4_BUTTON_SHARE, BTN_SELECT},
    {DS4_BUTTON_OPTIONS, BTN_START},
    {DS4_BUTTON_THUMB_LEFT, BTN_THUMBL},
    {DS4_BUTTON_THUMB_RIGHT, BTN_THUMBR},
};

// These masks apply to bSpecial, so they need a table of their own: in wButtons the same bits 1
// and 2 are part of the hat number.
constexpr ButtonBit DS4_SPECIALS[] = {
    {DS4_SPECIAL_BUTTON_PS, BTN_MODE},
    {DS4_SPECIAL_BUTTON_TOUCHPAD, BTN_TRIGGER_HAPPY1},
};

// The hat of each DualShock 4 direction, north first, clockwise; neutral
// (and any value past north-west) is (0, 0).
constexpr int DS4_HAT_X[8] = {0, 1, 1, 1, 0, -1, -1, -1};
// Read with the x table by the same index: 1 (north-east) gives (1, -1), 5 (south-west) gives (-1,
// 1). Negative y is up.
constexpr int DS4_HAT_Y[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// The Xbox 360 report's y points up, evdev's down; -32768 has no positive
// counterpart and becomes the largest value.
std::int32_t downward(std::int16_t y) { return std::min(32767, -static_cast<std::int32_t>(y)); }

}  // namespace

// Used twice for each pad, to create the device and to start its PadEvents, so both begin from the
// same keys, axes and values.
DeviceDescription pad_description(PadType type) {
  DeviceDescription d;
  d.bus = BUS_USB;
  auto hat = [&] {
    d.absolute.push_back(AbsAxis{ABS_HAT0X, -1, 1});
    d.absolute.push_back(AbsAxis{ABS_HAT0Y, -1, 1});
  };
  if (type == PadType::X360) {
    d.name = "Corvane virtual Xbox 360 controller";
    d.vendor = 0x045E;
    d.product = 0x028E;
    d.version = 0x0114;
    for (const ButtonBit& b : X360_BUTTONS) d.keys.push_back(b.code);
    for (std::uint16_t axis : {ABS_X, ABS_Y, ABS_RX, ABS_RY})
      d.absolute.push_back(AbsAxis{axis, -32768, 32767, 16, 128, 0, 0});
    for (std::uint16_t axis : {ABS_Z, ABS_RZ}) d.absolute.push_back(AbsAxis{axis, 0, 255});
  } else {
    d.name = "Corvane virtual DualShock 4 controller";
    d.vendor = 0x054C;
    d.product = 0x09CC;
    d.version = 0x8111;
    for (const ButtonBit& b : DS4_BUTTONS) d.keys.push_back(b.code);
    for (const ButtonBit& b : DS4_SPECIALS) d.keys.push_back(b.code);
    // The closing 128 matches the resting stick bytes of a default Ds4Report; the Xbox 360 sticks
    // above rest at 0 instead.
    for (std::uint16_t axis : {ABS_X, ABS_Y, ABS_RX, ABS_RY})
      d.absolute.push_back(AbsAxis{axis, 0, 255, 0, 0, 0, 128});
    for (std::uint16_t axis : {ABS_Z, ABS_RZ}) d.absolute.push_back(AbsAxis{axis, 0, 255});
  }
  hat();
  return d;
}

// --- PadEvents -------------------------------------------------------------

PadEvents::PadEvents(PadType type) : values_(pad_description(type)) {}

// Compares against a copy of values_, which is how the method stays const and can be repeated
// after a failed write. With nothing changed the frame is a lone SYN_REPORT.
std::vector<EvdevEvent> PadEvents::frame(const XusbReport& r) const {
  ReportedValues v = values_;
  std::vector<EvdevEvent> out;
  for (const ButtonBit& b : X360_BUTTONS) v.change(out, EV_KEY, b.code, (r.wButtons & b.bit) != 0);
  v.change(out, EV_ABS, ABS_X, r.sThumbLX);
  v.change(out, EV_ABS, ABS_Y, downward(r.sThumbLY));
  v.change(out, EV_ABS, ABS_RX, r.sThumbRX);
  v.change(out, EV_ABS, ABS_RY, downward(r.sThumbRY));
  v.change(out, EV_ABS, ABS_Z, r.bLeftTrigger);
  v.change(out, EV_ABS, ABS_RZ, r.bRightTrigger);
  auto pressed = [&](std::uint16_t bit) { return (r.wButtons & bit) != 0 ? 1 : 0; };
  // Right minus left: right alone gives 1, left alone -1, and both together cancel to 0. The
  // vertical hat does the same with down minus up.
  v.change(out, EV_ABS, ABS_HAT0X, pressed(XUSB_GAMEPAD_DPAD_RIGHT) - pressed(XUSB_GAMEPAD_DPAD_LEFT));
  v.change(out, EV_ABS, ABS_HAT0Y, pressed(XUSB_GAMEPAD_DPAD_DOWN) - pressed(XUSB_GAMEPAD_DPAD_UP));
  out.push_back(SYN_FRAME_END);
  return out;
}

std::vector<EvdevEvent> PadEvents::frame(const Ds4Report& r) const {
  ReportedValues v = values_;
  std::vector<EvdevEvent> out;
  for (const ButtonBit& b : DS4_BUTTONS) v.change(out, EV_KEY, b.code, (r.wButtons & b.bit) != 0);
  for (const ButtonBit& b : DS4_SPECIALS) v.change(out, EV_KEY, b.code, (r.bSpecial & b.bit) != 0);
  v.change(out, EV_ABS, ABS_X, r.bThumbLX);
  v.change(out, EV_ABS, ABS_Y, r.bThumbLY);
  v.change(out, EV_ABS, ABS_RX, r.bThumbRX);
  v.change(out, EV_ABS, ABS_RY, r.bThumbRY);
  v.change(out, EV_ABS, ABS_Z, r.bTriggerL);
  v.change(out, EV_ABS, ABS_RZ, r.bTriggerR);
  // Can be 0 to 15, so the checks against 8 also keep the table lookups in bounds. For example,
  // wButtons 0x22 is Cross plus direction 2, hat (1, 0); 0x28 is Cross with a neutral hat (0, 0).
  unsigned direction = r.wButtons & 0xF;
  v.change(out, EV_ABS, ABS_HAT0X, direction < 8 ? DS4_HAT_X[direction] : 0);
  v.change(out, EV_ABS, ABS_HAT0Y, direction < 8 ? DS4_HAT_Y[direction] : 0);
  out.push_back(SYN_FRAME_END);
  return out;
}

// Runs the written events through change() again, this time on values_ itself, and drops the
// output. The closing SYN event carries no value to remember.
void PadEvents::commit(const std::vector<EvdevEvent>& frame) {
  std::vector<EvdevEvent> ignored;
  for (const EvdevEvent& e : frame)
    if (e.type != EV_SYN) values_.change(ignored, e.type, e.code, e.value);
}

// --- UinputPadBus ------------------------------------------------------------

UinputPadBus::UinputPadBus(std::shared_ptr<DeviceMaker> devices) : devices_(std::move(devices)) {}

// The device is made before the lock is taken, so reports to other pads need not wait for it. If
// creation throws, no id is used up and the map is unchanged.
PadTargetId UinputPadBus::add_target(PadType type) {
  std::unique_ptr<EventSink> sink = devices_->create(pad_description(type));
  std::lock_guard lock(mu_);
  PadTargetId id = next_id_++;
  pads_.emplace(id, Pad{type, std::move(sink), PadEvents(type)});
  return id;
}

bool UinputPadBus::is_attached(PadTargetId target) {
  std::lock_guard lock(mu_);
  return pads_.count(target) != 0;
}

// The lock is held across the write, so remove_target() cannot take the sink away in the middle of
// a frame. An unknown id and a report of the other controller's layout are turned down by result
// code before anything is written.
template <class Report>
PadBusResult UinputPadBus::send(PadTargetId target, PadType type, const Report& report) {
  std::lock_guard lock(mu_);
  auto it = pads_.find(target);
  if (it == pads_.end()) return PadBusResult::TargetUninitialized;
  Pad& pad = it->second;
  if (pad.type != type) return PadBusResult::InvalidTarget;
  std::vector<EvdevEvent> frame = pad.events.frame(report);
  pad.sink->write(frame);
  pad.events.commit(frame);
  return PadBusResult::None;
}

PadBusResult UinputPadBus::update(PadTargetId target, const XusbReport& report) {
  return send(target, PadType::X360, report);
}

PadBusResult UinputPadBus::update(PadTargetId target, const Ds4Report& report) {
  return send(target, PadType::DS4, report);
}

// An unknown or already removed id is ignored.
void UinputPadBus::remove_target(PadTargetId target) {
  // Declared outside the inner block so that it outlives the lock guard.
  std::unique_ptr<EventSink> sink;
  {
    std::lock_guard lock(mu_);
    auto it = pads_.find(target);
    if (it == pads_.end()) return;
    sink = std::move(it->second.sink);
    pads_.erase(it);
  }
  // The device goes away outside the lock; the kernel lets go of its buttons.
}

}  // namespace corvane::platform
