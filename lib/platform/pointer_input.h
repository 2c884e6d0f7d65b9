#pragma once
// Pointer injection: the records and the four calls through which the pen and
// touch drivers hand synthetic pen and touch input to the system, over an
// exchangeable backend, and the message text of the backend's error codes.
//
// The records are declared once, in the 64-bit layout with natural alignment
// that the drivers are written against, with fixed-width fields; the
// static_asserts below hold every size and offset. The padding is written out
// as fields, so that a record's bytes are fully defined. A record is all zero
// when made; its creator sets only the fields it names. The five flag and mask
// fields are signed 32-bit; no value stored reaches bit 31.
//
// Backends:
//   - PointerRecorder: keeps a byte copy of every record handed to it, and
//     simulates the contacts and the pen that the accepted frames leave down;
//     tests can make it refuse calls or give no device.
//   - UinputPointerInjection (pointer_uinput.h): carries the frames to a
//     virtual touch screen and a virtual pen of the kernel.
// pointer_injection() chooses once per process:
//   - CORVANE_POINTER_INJECTION=recorder: the recorder;
//   - CORVANE_POINTER_INJECTION=uinput: the virtual devices;
//   - CORVANE_POINTER_INJECTION=none: none;
//   - unset: the recorder when input goes to the input recorder (no display,
//     tests), else the virtual devices.
// Without a backend it throws UnavailableError saying why, and the engine runs
// without its touch and pen drivers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace corvane::platform {

// --- Basic types -------------------------------------------------------------
struct POINT {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct RECT {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

using HANDLE = std::uint64_t;
using HWND = std::uint64_t;
using DWORD = std::uint32_t;
// A synthetic pointer device; 0 is none.
using HSYNTHETICPOINTERDEVICE = std::uint64_t;

// --- Records -----------------------------------------------------------------
struct POINTER_INFO {
  std::uint32_t pointerType = 0;
  std::uint32_t pointerId = 0;
  std::uint32_t frameId = 0;
  std::int32_t pointerFlags = 0;
  HANDLE sourceDevice = 0;
  HWND hwndTarget = 0;
  POINT ptPixelLocation;
  POINT ptHimetricLocation;
  POINT ptPixelLocationRaw;
  POINT ptHimetricLocationRaw;
  DWORD dwTime = 0;
  std::uint32_t historyCount = 0;
  std::int32_t inputData = 0;
  DWORD dwKeyStates = 0;
  std::uint64_t PerformanceCount = 0;
  std::int32_t ButtonChangeType = 0;
  std::uint32_t padding_ = 0;
};

struct POINTER_TOUCH_INFO {
  POINTER_INFO pointerInfo;
  std::int32_t touchFlags = 0;
  std::int32_t touchMask = 0;
  RECT rcContact;
  RECT rcContactRaw;
  std::uint32_t orientation = 0;
  std::uint32_t pressure = 0;
};

struct POINTER_PEN_INFO {
  POINTER_INFO pointerInfo;
  std::int32_t penFlags = 0;
  std::int32_t penMask = 0;
  std::uint32_t pressure = 0;
  std::uint32_t rotation = 0;
  std::int32_t tiltX = 0;
  std::int32_t tiltY = 0;
};

// The touch or the pen record at offset 0; a new union is all zero (144 bytes).
union PEN_TOUCH_UNION {
  POINTER_TOUCH_INFO touchInfo;
  POINTER_PEN_INFO penInfo;
  PEN_TOUCH_UNION() : touchInfo() {}
};

struct POINTER_TYPE_INFO {
  std::uint32_t type = 0;
  std::uint32_t padding_ = 0;
  PEN_TOUCH_UNION DUMMYUNIONNAME;
};

// The touch driver's names of the same records.
using PointerInfo = POINTER_INFO;
using PointerTouchInfo = POINTER_TOUCH_INFO;

static_assert(sizeof(POINT) == 8 && sizeof(RECT) == 16);
static_assert(sizeof(POINTER_INFO) == 96 && alignof(POINTER_INFO) == 8);
static_assert(offsetof(POINTER_INFO, pointerType) == 0 && offsetof(POINTER_INFO, pointerId) == 4 &&
              offsetof(POINTER_INFO, frameId) == 8 && offsetof(POINTER_INFO, pointerFlags) == 12 &&
              offsetof(POINTER_INFO, sourceDevice) == 16 && offsetof(POINTER_INFO, hwndTarget) == 24 &&
              offsetof(POINTER_INFO, ptPixelLocation) == 32 && offsetof(POINTER_INFO, ptHimetricLocation) == 40 &&
              offsetof(POINTER_INFO, ptPixelLocationRaw) == 48 &&
              offsetof(POINTER_INFO, ptHimetricLocationRaw) == 56 && offsetof(POINTER_INFO, dwTime) == 64 &&
              offsetof(POINTER_INFO, historyCount) == 68 && offsetof(POINTER_INFO, inputData) == 72 &&
              offsetof(POINTER_INFO, dwKeyStates) == 76 && offsetof(POINTER_INFO, PerformanceCount) == 80 &&
              offsetof(POINTER_INFO, ButtonChangeType) == 88);
static_assert(sizeof(POINTER_TOUCH_INFO) == 144 && alignof(POINTER_TOUCH_INFO) == 8);
static_assert(offsetof(POINTER_TOUCH_INFO, pointerInfo) == 0 && offsetof(POINTER_TOUCH_INFO, touchFlags) == 96 &&
              offsetof(POINTER_TOUCH_INFO, touchMask) == 100 && offsetof(POINTER_TOUCH_INFO, rcContact) == 104 &&
              offsetof(POINTER_TOUCH_INFO, rcContactRaw) == 120 &&
              offsetof(POINTER_TOUCH_INFO, orientation) == 136 && offsetof(POINTER_TOUCH_INFO, pressure) == 140);
static_assert(sizeof(POINTER_PEN_INFO) == 120 && alignof(POINTER_PEN_INFO) == 8);
static_assert(offsetof(POINTER_PEN_INFO, pointerInfo) == 0 && offsetof(POINTER_PEN_INFO, penFlags) == 96 &&
              offsetof(POINTER_PEN_INFO, penMask) == 100 && offsetof(POINTER_PEN_INFO, pressure) == 104 &&
              offsetof(POINTER_PEN_INFO, rotation) == 108 && offsetof(POINTER_PEN_INFO, tiltX) == 112 &&
              offsetof(POINTER_PEN_INFO, tiltY) == 116);
static_assert(sizeof(PEN_TOUCH_UNION) == 144 && alignof(PEN_TOUCH_UNION) == 8);
static_assert(offsetof(PEN_TOUCH_UNION, touchInfo) == 0 && offsetof(PEN_TOUCH_UNION, penInfo) == 0);
static_assert(sizeof(POINTER_TYPE_INFO) == 152 && alignof(POINTER_TYPE_INFO) == 8);
static_assert(offsetof(POINTER_TYPE_INFO, type) == 0 && offsetof(POINTER_TYPE_INFO, DUMMYUNIONNAME) == 8);

// --- Constants ---------------------------------------------------------------
// Pointer input types.
inline constexpr std::uint32_t PT_POINTER = 1;
inline constexpr std::uint32_t PT_TOUCH = 2;
inline constexpr std::uint32_t PT_PEN = 3;
inline constexpr std::uint32_t PT_MOUSE = 4;

// Pointer flags.
inline constexpr std::int32_t POINTER_FLAG_NONE = 0x0;
inline constexpr std::int32_t POINTER_FLAG_NEW = 0x1;
inline constexpr std::int32_t POINTER_FLAG_INRANGE = 0x2;
inline constexpr std::int32_t POINTER_FLAG_INCONTACT = 0x4;
inline constexpr std::int32_t POINTER_FLAG_FIRSTBUTTON = 0x10;
inline constexpr std::int32_t POINTER_FLAG_SECONDBUTTON = 0x20;
inline constexpr std::int32_t POINTER_FLAG_THIRDBUTTON = 0x40;
inline constexpr std::int32_t POINTER_FLAG_FOURTHBUTTON = 0x80;
inline constexpr std::int32_t POINTER_FLAG_FIFTHBUTTON = 0x100;
inline constexpr std::int32_t POINTER_FLAG_PRIMARY = 0x2000;
inline constexpr std::int32_t POINTER_FLAG_CONFIDENCE = 0x4000;
inline constexpr std::int32_t POINTER_FLAG_CANCELED = 0x8000;
inline constexpr std::int32_t POINTER_FLAG_DOWN = 0x10000;
inline constexpr std::int32_t POINTER_FLAG_UPDATE = 0x20000;
inline constexpr std::int32_t POINTER_FLAG_UP = 0x40000;
inline constexpr std::int32_t POINTER_FLAG_WHEEL = 0x80000;
inline constexpr std::int32_t POINTER_FLAG_HWHEEL = 0x100000;
inline constexpr std::int32_t POINTER_FLAG_CAPTURECHANGED = 0x200000;

// Touch flags and masks.
inline constexpr std::int32_t TOUCH_FLAG_NONE = 0x0;
inline constexpr std::int32_t TOUCH_MASK_NONE = 0x0;
inline constexpr std::int32_t TOUCH_MASK_CONTACTAREA = 0x1;
inline constexpr std::int32_t TOUCH_MASK_ORIENTATION = 0x2;
inline constexpr std::int32_t TOUCH_MASK_PRESSURE = 0x4;
inline constexpr std::int32_t TOUCH_MASK_ALL = 0x7;

// Feedback modes.
inline constexpr std::uint32_t POINTER_FEEDBACK_DEFAULT = 1;
inline constexpr std::uint32_t POINTER_FEEDBACK_INDIRECT = 2;
inline constexpr std::uint32_t POINTER_FEEDBACK_NONE = 3;

// Pen flags and masks.
inline constexpr std::int32_t PEN_FLAG_NONE = 0x0;
inline constexpr std::int32_t PEN_FLAG_BARREL = 0x1;
inline constexpr std::int32_t PEN_FLAG_INVERTED = 0x2;
inline constexpr std::int32_t PEN_FLAG_ERASER = 0x4;
inline constexpr std::int32_t PEN_MASK_NONE = 0x0;
inline constexpr std::int32_t PEN_MASK_PRESSURE = 0x1;
inline constexpr std::int32_t PEN_MASK_ROTATION = 0x2;
inline constexpr std::int32_t PEN_MASK_TILT_X = 0x4;
inline constexpr std::int32_t PEN_MASK_TILT_Y = 0x8;

// The touch driver's names of the values it uses.
struct PointerType {
  static constexpr std::uint32_t PT_POINTER = platform::PT_POINTER, PT_TOUCH = platform::PT_TOUCH,
                                 PT_PEN = platform::PT_PEN, PT_MOUSE = platform::PT_MOUSE;
};
struct PointerFlags {
  static constexpr std::int32_t NONE = POINTER_FLAG_NONE, NEW = POINTER_FLAG_NEW, INRANGE = POINTER_FLAG_INRANGE,
                                INCONTACT = POINTER_FLAG_INCONTACT, DOWN = POINTER_FLAG_DOWN,
                                UPDATE = POINTER_FLAG_UPDATE, UP = POINTER_FLAG_UP;
};
struct TouchFlag {
  static constexpr std::int32_t NONE = TOUCH_FLAG_NONE;
};
struct TouchMask {
  static constexpr std::int32_t NONE = TOUCH_MASK_NONE, CONTACTAREA = TOUCH_MASK_CONTACTAREA,
                                ORIENTATION = TOUCH_MASK_ORIENTATION, PRESSURE = TOUCH_MASK_PRESSURE,
                                ALL = TOUCH_MASK_ALL;
};

// Error codes a backend leaves as the calling thread's last error.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;

// The message text of an error code, as the pen's failure line shows it.
std::string error_message(std::uint32_t code);

// --- Backends ----------------------------------------------------------------
class PointerInjection {
 public:
  virtual ~PointerInjection() = default;

  // "recorder" or "uinput".
  virtual std::string name() const = 0;

  // A pen (or touch) device for at most `max_count` contacts; 0 on failure.
  virtual HSYNTHETICPOINTERDEVICE create_synthetic_pointer_device(std::uint32_t pointer_type,
                                                                   std::uint32_t max_count, std::uint32_t mode) = 0;
  // Injects `count` records of `device`, read only. Nonzero on success.
  virtual std::int32_t inject_synthetic_pointer_input(HSYNTHETICPOINTERDEVICE device, const POINTER_TYPE_INFO* info,
                                                      std::uint32_t count) = 0;
  // Prepares touch injection for `max_count` contacts. Nonzero on success.
  virtual std::int32_t initialize_touch_injection(std::uint32_t max_count, DWORD mode) = 0;
  // Injects one frame of `count` contact records. Nonzero on success.
  virtual std::int32_t inject_touch_input(std::uint32_t count, const POINTER_TOUCH_INFO* contacts) = 0;

  // The calling thread's error code of its last failed call.
  std::uint32_t last_error() const;

 protected:
  // Sets the calling thread's last error; returns 0, a failed call's result.
  static std::int32_t fail(std::uint32_t code);
};

// The recording backend.
class PointerRecorder : public PointerInjection {
 public:
  enum class Kind { CreateDevice, InjectPen, InitializeTouch, InjectTouch };
  struct Call {
    Kind kind = Kind::InjectTouch;
    std::vector<std::uint64_t> arguments;           // the integer arguments, in order (the device first)
    std::vector<std::vector<std::uint8_t>> records;  // byte copies of the records handed over
    bool accepted = false;
  };

  std::string name() const override { return "recorder"; }
  HSYNTHETICPOINTERDEVICE create_synthetic_pointer_device(std::uint32_t pointer_type, std::uint32_t max_count,
                                                           std::uint32_t mode) override;
  std::int32_t inject_synthetic_pointer_input(HSYNTHETICPOINTERDEVICE device, const POINTER_TYPE_INFO* info,
                                              std::uint32_t count) override;
  std::int32_t initialize_touch_injection(std::uint32_t max_count, DWORD mode) override;
  std::int32_t inject_touch_input(std::uint32_t count, const POINTER_TOUCH_INFO* contacts) override;

  // --- What was done ---
  std::vector<Call> calls() const;
  // The records of every touch (pen) injection, in order, read back from their
  // bytes; `accepted_only` leaves out the frames that were refused.
  std::vector<std::vector<POINTER_TOUCH_INFO>> touch_frames(bool accepted_only = false) const;
  std::vector<POINTER_TYPE_INFO> pen_frames(bool accepted_only = false) const;
  void clear();

  // --- The simulated system ---
  // The touch contacts that accepted frames left down, by pointer id.
  std::set<std::uint32_t> contacts_down() const;
  // Whether accepted pen frames left the pen in contact.
  bool pen_in_contact() const;

  // --- Set-up for tests ---
  // Later calls of `kind` fail with `error` (ERROR_SUCCESS: succeed again).
  // A refused call is still recorded.
  void refuse(Kind kind, std::uint32_t error = ERROR_GEN_FAILURE);
  // Later device creations give no device (0).
  void give_no_device(bool none);

 private:
  bool refused(Kind kind, std::uint32_t& error) const;

  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::set<std::uint32_t> contacts_down_;
  bool pen_in_contact_ = false;
  std::uint32_t refusals_[4] = {};
  bool no_device_ = false;
  std::set<HSYNTHETICPOINTERDEVICE> devices_;
  HSYNTHETICPOINTERDEVICE next_device_ = 1;
  bool touch_ready_ = false;
};

// The process's backend (see above). Throws UnavailableError saying why there
// is none.
std::shared_ptr<PointerInjection> pointer_injection();
// Puts `backend` in place for every later pointer_injection(); null makes the
// next call choose again.
void install_pointer_injection(std::shared_ptr<PointerInjection> backend);

}  // namespace corvane::platform
