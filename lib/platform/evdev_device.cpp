/*
 * Keeps track of what virtual input devices have reported and records their events in memory.
 * ReportedValues holds the last value for each type and code, and change() adds to a frame only
 * what differs. DeviceRecorder hands out a Sink per device; both share the Device record, so it
 * remains readable after the sink is destroyed. The recorder's mutex guards all records and both
 * refusal switches, and a sink refers back to its recorder, which must therefore outlive it.
 */
#include "lib/platform/evdev_device.h"

#include <libevdev/libevdev.h>

#include <ostream>

#include "lib/common/errors.h"

namespace corvane::platform {

std::string EvdevEvent::repr() const {
  // libevdev returns null for a type or code it has no name for; the number is printed instead.
  const char* type_name = libevdev_event_type_get_name(type);
  const char* code_name = libevdev_event_code_get_name(type, code);
  return (type_name ? std::string(type_name) : std::to_string(type)) + " " +
         (code_name ? std::string(code_name) : std::to_string(code)) + " " + std::to_string(value);
}

std::ostream& operator<<(std::ostream& out, const EvdevEvent& event) { return out << event.repr(); }

// --- ReportedValues ----------------------------------------------------------

ReportedValues::ReportedValues(const DeviceDescription& description) {
  for (const AbsAxis& axis : description.absolute) values_[{EV_ABS, axis.code}] = axis.value;
}

void ReportedValues::change(std::vector<EvdevEvent>& frame, std::uint16_t type, std::uint16_t code,
                            std::int32_t value) {
  // A code seen for the first time is entered as 0. So a key's first 1 is reported, a repeated 1
  // is not, and the following 0 is; a first 0 adds nothing to the frame. An axis described as
  // starting at 128 already has an entry, so moving it to 0 is reported.
  auto [it, added] = values_.try_emplace({type, code}, 0);
  if (!added && it->second == value) return;
  if (added && value == 0) return;  // keys start up, axes start at their described value
  it->second = value;
  frame.push_back(EvdevEvent{type, code, value});
}

std::int32_t ReportedValues::value(std::uint16_t type, std::uint16_t code) const {
  auto it = values_.find({type, code});
  return it == values_.end() ? 0 : it->second;
}

// --- DeviceRecorder ------------------------------------------------------------

class DeviceRecorder::Sink : public EventSink {
 public:
  Sink(DeviceRecorder& owner, std::shared_ptr<Device> device) : owner_(owner), device_(std::move(device)) {}
  ~Sink() override {
    std::lock_guard lock(owner_.mu_);
    device_->destroyed = true;
  }
  void write(const std::vector<EvdevEvent>& events) override {
    std::lock_guard lock(owner_.mu_);
    // Checked on each write, before anything is stored: sinks made earlier are refused too, and a
    // refused call leaves no events behind.
    if (owner_.refuse_writes_) throw RuntimeError("the recorder refuses writes to " + device_->description.name);
    for (const EvdevEvent& e : events) {
      device_->events.push_back(e);
      // Multi-touch codes, from ABS_MT_SLOT up, repeat for each slot, and a single value per code
      // would mix the fingers. They stay in the event list only.
      if (e.type == EV_KEY || (e.type == EV_ABS && e.code < ABS_MT_SLOT)) {
        // Only the state matters here; the frame that change() fills is thrown away.
        std::vector<EvdevEvent> ignored;
        device_->state.change(ignored, e.type, e.code, e.value);
      }
    }
  }

 private:
  DeviceRecorder& owner_;
  std::shared_ptr<Device> device_;
};

std::unique_ptr<EventSink> DeviceRecorder::create(const DeviceDescription& description) {
  std::lock_guard lock(mu_);
  if (refuse_creation_) throw RuntimeError("the recorder refuses to create " + description.name);
  auto device = std::make_shared<Device>();
  device->description = description;
  device->state = ReportedValues(description);
  devices_.push_back(device);
  return std::make_unique<Sink>(*this, device);
}

std::vector<DeviceRecorder::Device> DeviceRecorder::devices() const {
  std::lock_guard lock(mu_);
  std::vector<Device> out;
  for (const auto& d : devices_) out.push_back(*d);
  return out;
}

std::shared_ptr<DeviceRecorder::Device> DeviceRecorder::find(const std::string& name) const {
  // The caller must hold mu_, which is not recursive and so is not locked here. Searching from the
  // back makes the newest device win when a name was used again.
  for (auto it = devices_.rbegin(); it != devices_.rend(); ++it)
    if ((*it)->description.name == name) return *it;
  throw RuntimeError("no recorded device is named " + name);
}

DeviceRecorder::Device DeviceRecorder::device(const std::string& name) const {
  std::lock_guard lock(mu_);
  return *find(name);
}

std::vector<EvdevEvent> DeviceRecorder::events(const std::string& name) const {
  std::lock_guard lock(mu_);
  return find(name)->events;
}

void DeviceRecorder::clear_events() {
  std::lock_guard lock(mu_);
  // The state and the destroyed mark are kept, so values can still be checked after clearing.
  for (auto& d : devices_) d->events.clear();
}

void DeviceRecorder::refuse_creation(bool refuse) {
  std::lock_guard lock(mu_);
  refuse_creation_ = refuse;
}

void DeviceRecorder::refuse_writes(bool refuse) {
  std::lock_guard lock(mu_);
  refuse_writes_ = refuse;
}

}  // namespace corvane::platform
