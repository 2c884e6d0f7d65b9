#pragma once
// Virtual input devices in the kernel's event terms: a device is described by
// its identity and the event codes it has, and takes frames of events, each
// frame ending with SYN_REPORT. The devices of uinput.h carry the frames to
// the kernel; DeviceRecorder keeps them in memory for tests.
//
// The event type and code numbers are those of <linux/input-event-codes.h>.

#include <linux/input-event-codes.h>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvane::platform {

struct EvdevEvent {
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::int32_t value = 0;
  bool operator==(const EvdevEvent&) const = default;
  // "EV_KEY BTN_SOUTH 1", with the kernel's names.
  std::string repr() const;
};
std::ostream& operator<<(std::ostream& out, const EvdevEvent& event);

inline constexpr EvdevEvent SYN_FRAME_END{EV_SYN, SYN_REPORT, 0};

// One absolute axis: its range, the kernel's noise filter (fuzz) and dead
// zone (flat), resolution (units per millimetre, or per radian for tilt) and
// the value the device starts with.
struct AbsAxis {
  std::uint16_t code = 0;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t fuzz = 0;
  std::int32_t flat = 0;
  std::int32_t resolution = 0;
  std::int32_t value = 0;
};

struct DeviceDescription {
  std::string name;
  std::uint16_t bus = 0;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint16_t version = 0;
  std::vector<std::uint16_t> properties;  // INPUT_PROP_*
  std::vector<std::uint16_t> keys;        // EV_KEY codes
  std::vector<std::uint16_t> relative;    // EV_REL codes
  std::vector<AbsAxis> absolute;          // EV_ABS axes
};

// One created device. write() takes one or more whole frames; it throws
// RuntimeError when the device refuses them.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void write(const std::vector<EvdevEvent>& events) = 0;
  // The device's node under /dev/input, where the system tells it.
  virtual std::string device_node() const { return {}; }
};

// Creates devices. create() throws RuntimeError when the system refuses one;
// destroying the sink removes the device.
class DeviceMaker {
 public:
  virtual ~DeviceMaker() = default;
  virtual std::unique_ptr<EventSink> create(const DeviceDescription& description) = 0;
};

// The values a device has reported last, so that a frame carries only what
// changed. Starts from the description's axis values, every key up.
class ReportedValues {
 public:
  ReportedValues() = default;
  explicit ReportedValues(const DeviceDescription& description);
  // Appends (type, code, value) to `frame` when it differs from the value
  // last set, and keeps it.
  void change(std::vector<EvdevEvent>& frame, std::uint16_t type, std::uint16_t code, std::int32_t value);
  std::int32_t value(std::uint16_t type, std::uint16_t code) const;

 private:
  std::map<std::pair<std::uint16_t, std::uint16_t>, std::int32_t> values_;
};

// The recording device maker: keeps every device it made, with every event
// written to it, in order. Tests can make it refuse creations or writes.
class DeviceRecorder : public DeviceMaker {
 public:
  struct Device {
    DeviceDescription description;
    std::vector<EvdevEvent> events;  // since the last clear_events()
    ReportedValues state;            // after every event written (multi-touch slots aside)
    bool destroyed = false;
  };

  std::unique_ptr<EventSink> create(const DeviceDescription& description) override;

  // Every device made so far, in order (destroyed ones included).
  std::vector<Device> devices() const;
  // The last device made with this name; RuntimeError when there is none.
  Device device(const std::string& name) const;
  // The events written to the named device since the last clear_events().
  std::vector<EvdevEvent> events(const std::string& name) const;
  void clear_events();


  void refuse_creation(bool refuse);
  void refuse_writes(bool refuse);

 private:
  class Sink;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Device>> devices_;
  bool refuse_creation_ = false;
  bool refuse_writes_ = false;

  std::shared_ptr<Device> find(const std::string& name) const;
};

}  // namespace corvane::platform
