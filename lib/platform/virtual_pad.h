#pragma once
// Virtual game controllers: the client of a controller bus that plugs in
// virtual Xbox 360 and DualShock 4 pads and takes their input reports.
//
// The reports and button values are the ones the pad drivers are written
// against. Two buses take them: UinputPadBus (uinput_pad.h) makes each target
// a virtual game controller of the kernel, and PadRecorder keeps every target
// and every report sent. connect_pad_bus() connects once per process:
//   - CORVANE_PAD_BUS=recorder: the recorder;
//   - CORVANE_PAD_BUS=uinput: the uinput bus;
//   - CORVANE_PAD_BUS=none: no bus (the connection fails as with no bus driver);
//   - unset: the recorder when input goes to the input recorder (no display,
//     tests), else the uinput bus.
// Without a bus the connection fails with UnavailableError: its text is
// "VIGEM_ERROR_BUS_NOT_FOUND" for "none", and says why /dev/uinput cannot be
// used (and how to allow it) for the uinput bus. The engine then runs without
// pads.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane::platform {

// --- Xbox 360 report buttons (bits of the button word) ----------------------
inline constexpr std::uint16_t XUSB_GAMEPAD_DPAD_UP = 0x0001;
inline constexpr std::uint16_t XUSB_GAMEPAD_DPAD_DOWN = 0x0002;
inline constexpr std::uint16_t XUSB_GAMEPAD_DPAD_LEFT = 0x0004;
inline constexpr std::uint16_t XUSB_GAMEPAD_DPAD_RIGHT = 0x0008;
inline constexpr std::uint16_t XUSB_GAMEPAD_START = 0x0010;
inline constexpr std::uint16_t XUSB_GAMEPAD_BACK = 0x0020;
inline constexpr std::uint16_t XUSB_GAMEPAD_LEFT_THUMB = 0x0040;
inline constexpr std::uint16_t XUSB_GAMEPAD_RIGHT_THUMB = 0x0080;
inline constexpr std::uint16_t XUSB_GAMEPAD_LEFT_SHOULDER = 0x0100;
inline constexpr std::uint16_t XUSB_GAMEPAD_RIGHT_SHOULDER = 0x0200;
inline constexpr std::uint16_t XUSB_GAMEPAD_GUIDE = 0x0400;
inline constexpr std::uint16_t XUSB_GAMEPAD_A = 0x1000;
inline constexpr std::uint16_t XUSB_GAMEPAD_B = 0x2000;
inline constexpr std::uint16_t XUSB_GAMEPAD_X = 0x4000;
inline constexpr std::uint16_t XUSB_GAMEPAD_Y = 0x8000;

// --- DualShock 4 plain buttons (bits of wButtons above the hat) -------------
inline constexpr std::uint16_t DS4_BUTTON_SQUARE = 1 << 4;
inline constexpr std::uint16_t DS4_BUTTON_CROSS = 1 << 5;
inline constexpr std::uint16_t DS4_BUTTON_CIRCLE = 1 << 6;
inline constexpr std::uint16_t DS4_BUTTON_TRIANGLE = 1 << 7;
inline constexpr std::uint16_t DS4_BUTTON_SHOULDER_LEFT = 1 << 8;
inline constexpr std::uint16_t DS4_BUTTON_SHOULDER_RIGHT = 1 << 9;
inline constexpr std::uint16_t DS4_BUTTON_TRIGGER_LEFT = 1 << 10;
inline constexpr std::uint16_t DS4_BUTTON_TRIGGER_RIGHT = 1 << 11;
inline constexpr std::uint16_t DS4_BUTTON_SHARE = 1 << 12;
inline constexpr std::uint16_t DS4_BUTTON_OPTIONS = 1 << 13;
inline constexpr std::uint16_t DS4_BUTTON_THUMB_LEFT = 1 << 14;
inline constexpr std::uint16_t DS4_BUTTON_THUMB_RIGHT = 1 << 15;

// --- DualShock 4 special buttons (bits of bSpecial) ------------------------
inline constexpr std::uint8_t DS4_SPECIAL_BUTTON_PS = 1;
inline constexpr std::uint8_t DS4_SPECIAL_BUTTON_TOUCHPAD = 2;

// --- DualShock 4 hat values (low four bits of wButtons) --------------------
inline constexpr std::uint8_t DS4_BUTTON_DPAD_NORTH = 0;
inline constexpr std::uint8_t DS4_BUTTON_DPAD_NORTHEAST = 1;
inline constexpr std::uint8_t DS4_BUTTON_DPAD_EAST = 2;
inline constexpr std::uint8_t DS4_BUTTON_DPAD_SOUTHEAST = 3;
inline constexpr std::uint8_t DS4_BUTTON_DPAD_SOUTH = 4;
inline constexpr std::uint8_t DS4_BUTTON_DPAD_SOUTHWEST = 5;
inline constexpr std::uint8_t DS4_BUTTON_DPAD_WEST = 6;
inline constexpr std::uint8_t DS4_BUTTON_DPAD_NORTHWEST = 7;
inline constexpr std::uint8_t DS4_BUTTON_DPAD_NONE = 8;

// The Xbox 360 input report. All zero is the initial report (sticks centred).
struct XusbReport {
  std::uint16_t wButtons = 0;
  std::uint8_t bLeftTrigger = 0;
  std::uint8_t bRightTrigger = 0;
  std::int16_t sThumbLX = 0;
  std::int16_t sThumbLY = 0;
  std::int16_t sThumbRX = 0;
  std::int16_t sThumbRY = 0;
  bool operator==(const XusbReport&) const = default;
};

// The DualShock 4 input report; the defaults are its initial report: sticks
// at 128 (centre), hat neutral, no button, triggers 0.
struct Ds4Report {
  std::uint8_t bThumbLX = 128;
  std::uint8_t bThumbLY = 128;
  std::uint8_t bThumbRX = 128;
  std::uint8_t bThumbRY = 128;
  std::uint16_t wButtons = DS4_BUTTON_DPAD_NONE;
  std::uint8_t bSpecial = 0;
  std::uint8_t bTriggerL = 0;
  std::uint8_t bTriggerR = 0;
  bool operator==(const Ds4Report&) const = default;
};

enum class PadType { X360, DS4 };

using PadTargetId = int;

// Result codes of the bus. Their names are the texts of the errors they cause.
enum class PadBusResult : std::uint32_t {
  None = 0x20000000,
  BusNotFound = 0xE0000001,
  InvalidTarget = 0xE0000003,
  TargetUninitialized = 0xE0000006,
  TargetNotPluggedIn = 0xE0000007,
};
// "VIGEM_ERROR_NONE", "VIGEM_ERROR_BUS_NOT_FOUND", ...
std::string pad_bus_result_name(PadBusResult result);

class PadBus {
 public:
  virtual ~PadBus() = default;

  // Allocates a target of `type` and adds it to the bus.
  virtual PadTargetId add_target(PadType type) = 0;
  virtual bool is_attached(PadTargetId target) = 0;
  virtual PadBusResult update(PadTargetId target, const XusbReport& report) = 0;
  virtual PadBusResult update(PadTargetId target, const Ds4Report& report) = 0;
  // Takes the target off the bus and frees it.
  virtual void remove_target(PadTargetId target) = 0;
};

// The recording bus. Tests can make it refuse attachments or sends.
class PadRecorder : public PadBus {
 public:
  struct Sent {
    PadTargetId target = 0;
    std::variant<XusbReport, Ds4Report> report;
  };

  PadTargetId add_target(PadType type) override;
  bool is_attached(PadTargetId target) override;
  PadBusResult update(PadTargetId target, const XusbReport& report) override;
  PadBusResult update(PadTargetId target, const Ds4Report& report) override;
  void remove_target(PadTargetId target) override;

  // Targets plugged in now, with their types.
  std::map<PadTargetId, PadType> targets() const;
  // Targets ever added.
  int targets_added() const;
  std::vector<Sent> sent() const;
  // The reports sent to `target`, in order.
  std::vector<XusbReport> x360_reports(PadTargetId target) const;
  std::vector<Ds4Report> ds4_reports(PadTargetId target) const;
  void clear_sent();

  // Set-up for tests: later targets are not attached after being added;
  // later sends fail with `result` (None: succeed again).
  void refuse_attach(bool refuse);
  void fail_updates(PadBusResult result);

 private:
  PadBusResult check(PadTargetId target, PadType type) const;
  // Keeps `report` when check() lets it through.
  PadBusResult record(PadTargetId target, PadType type, std::variant<XusbReport, Ds4Report> report);
  template <class Report>
  std::vector<Report> reports(PadTargetId target) const;

  mutable std::mutex mu_;
  std::map<PadTargetId, PadType> targets_;
  std::map<PadTargetId, bool> attached_;
  PadTargetId next_id_ = 1;
  int added_ = 0;
  std::vector<Sent> sent_;
  bool refuse_attach_ = false;
  PadBusResult fail_with_ = PadBusResult::None;
};

// The process's bus connection (see above). Throws UnavailableError when
// there is no bus.
std::shared_ptr<PadBus> connect_pad_bus();
// Puts `bus` in place for every later connect_pad_bus(); null makes the next
// call choose again.
void install_pad_bus(std::shared_ptr<PadBus> bus);

}  // namespace corvane::platform
