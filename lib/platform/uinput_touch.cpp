/*
 * Keeps the state of a virtual touch screen and a virtual pen, and turns contacts and pen samples
 * into evdev events. Both send() methods work alike: under the mutex they copy state_, let helpers
 * change the copy while appending events, write the batch to the sink, and only then move the copy
 * into state_. A write that throws thus leaves state_ as it was. The helpers that take a State
 * lock nothing themselves and rely on the caller holding the mutex.
 */
#include "lib/platform/uinput_touch.h"

#include <linux/input.h>

#include <algorithm>
#include <string>

#include "lib/common/errors.h"

namespace corvane::platform {

namespace {

// Desktop pixels per millimetre that the devices claim (about 100 dots per
// inch): programs read a touch screen's or tablet's size from it.
constexpr int PIXELS_PER_MM = 4;
// Tilt in degrees; the kernel wants its resolution in units per radian.
constexpr int DEGREES_PER_RADIAN = 57;
// Ids run from 0 to this value and then start over; -1 is not an id but the protocol's mark for a
// lifted contact.
constexpr int MAX_TRACKING_ID = 65535;

// The last pixel is size - 1: a width of 1920 gives 0 to 1919 and claims 480 mm. A size of 0 or
// less counts as 1, giving the range 0 to 0.
AbsAxis screen_axis(std::uint16_t code, int size) {
  return AbsAxis{code, 0, std::max(1, size) - 1, 0, 0, PIXELS_PER_MM, 0};
}

// Uses the same upper bound as screen_axis(), so a sent coordinate stays within the declared
// range: for size 1920, 2000 becomes 1919 and -5 becomes 0. The max also keeps the upper bound
// from dropping below 0, which std::clamp does not allow.
int clamp_to(int v, int size) { return std::clamp(v, 0, std::max(1, size) - 1); }

// INPUT_PROP_DIRECT tells readers that positions map straight onto the screen, rather than moving
// a pointer as a touchpad does.
DeviceDescription virtual_device(const char* name) {
  DeviceDescription d;
  d.name = name;
  d.bus = BUS_VIRTUAL;
  d.version = 1;
  d.properties = {INPUT_PROP_DIRECT};
  return d;
}

}  // namespace

// --- Touch screen ----------------------------------------------------------

DeviceDescription VirtualTouchScreen::description(int width, int height, int max_contacts) {
  DeviceDescription d = virtual_device("Corvane virtual touch screen");
  d.keys = {BTN_TOUCH};
  d.absolute = {screen_axis(ABS_X, width),
                screen_axis(ABS_Y, height),
                AbsAxis{ABS_MT_SLOT, 0, std::max(1, max_contacts) - 1},
                AbsAxis{ABS_MT_TRACKING_ID, 0, MAX_TRACKING_ID},
                screen_axis(ABS_MT_POSITION_X, width),
                screen_axis(ABS_MT_POSITION_Y, height)};
  return d;
}

VirtualTouchScreen::VirtualTouchScreen(DeviceMaker& devices, int width, int height, int max_contacts)
    : width_(width), height_(height) {
  DeviceDescription d = description(width, height, max_contacts);
  // Sized by the same rule as the ABS_MT_SLOT range, so a valid index here is a slot the device
  // declared. A max_contacts of 0 still gives one slot.
  state_.slots.resize(static_cast<size_t>(std::max(1, max_contacts)));
  state_.pointer = ReportedValues(d);
  // If this throws, the constructor fails and the destructor does not run, so lift_all() never
  // meets a null sink.
  sink_ = devices.create(d);
}

// An exception leaving a destructor would end the process, so a refused last frame is dropped.
VirtualTouchScreen::~VirtualTouchScreen() {
  try {
    lift_all();
  } catch (const std::exception&) {
    // The device goes away with its sink, and the kernel ends its contacts.
  }
}

// Multi-touch events apply to the slot named last, even across frames, so the slot is sent only
// when it differs. It must come before the contact's own events.
void VirtualTouchScreen::select(State& s, std::vector<EvdevEvent>& frame, int slot) const {
  if (s.current_slot == slot) return;
  s.current_slot = slot;
  frame.push_back(EvdevEvent{EV_ABS, ABS_MT_SLOT, slot});
}

// Indexes slots without a check; callers must pass a slot already known to be in range.
void VirtualTouchScreen::apply(State& s, std::vector<EvdevEvent>& frame, const TouchContact& c) const {
  Slot& slot = s.slots[static_cast<size_t>(c.slot)];
  int x = clamp_to(c.x, width_);
  int y = clamp_to(c.y, height_);
  switch (c.phase) {
    case ContactPhase::Down:
      select(s, frame, c.slot);
      slot = Slot{true, s.next_tracking_id, x, y};
      s.next_tracking_id = s.next_tracking_id == MAX_TRACKING_ID ? 0 : s.next_tracking_id + 1;
      frame.push_back(EvdevEvent{EV_ABS, ABS_MT_TRACKING_ID, slot.tracking_id});
      // A new contact states both coordinates even if the slot held the same ones before; a Move
      // sends only those that differ.
      frame.push_back(EvdevEvent{EV_ABS, ABS_MT_POSITION_X, x});
      frame.push_back(EvdevEvent{EV_ABS, ABS_MT_POSITION_Y, y});
      break;
    case ContactPhase::Move:
      // Leaves before select(), so a skipped Move adds no stray slot event.
      if (!slot.down || (slot.x == x && slot.y == y)) break;
      select(s, frame, c.slot);
      if (slot.x != x) frame.push_back(EvdevEvent{EV_ABS, ABS_MT_POSITION_X, x});
      if (slot.y != y) frame.push_back(EvdevEvent{EV_ABS, ABS_MT_POSITION_Y, y});
      slot.x = x;
      slot.y = y;
      break;
    case ContactPhase::Up:
      // Adds nothing for a slot that is up, which lets lift_all() try every slot. The contact's
      // coordinates are not used here, so callers pass 0, 0.
      if (!slot.down) break;
      select(s, frame, c.slot);
      frame.push_back(EvdevEvent{EV_ABS, ABS_MT_TRACKING_ID, -1});
      slot.down = false;
      slot.tracking_id = -1;
      break;
  }
}

// When the lowest contact lifts while another is down, BTN_TOUCH stays 1 and the single-touch
// position moves to the next lowest. With none down, the position keeps its last value.
void VirtualTouchScreen::end_frame(State& s, std::vector<EvdevEvent>& frame) const {
  auto first = std::find_if(s.slots.begin(), s.slots.end(), [](const Slot& slot) { return slot.down; });
  s.pointer.change(frame, EV_KEY, BTN_TOUCH, first != s.slots.end());
  if (first != s.slots.end()) {
    s.pointer.change(frame, EV_ABS, ABS_X, first->x);
    s.pointer.change(frame, EV_ABS, ABS_Y, first->y);
  }
  frame.push_back(SYN_FRAME_END);
}

void VirtualTouchScreen::send(const std::vector<TouchContact>& contacts) {
  std::lock_guard lock(mu_);
  const int slots = static_cast<int>(state_.slots.size());
  // Checks the whole list first, because apply() would index past the slots.
  for (const TouchContact& c : contacts) {
    if (c.slot < 0 || c.slot >= slots) {
      throw ValueError("Touch slot " + std::to_string(c.slot) + " is outside 0 .. " + std::to_string(slots - 1));
    }
  }
  State next = state_;
  std::vector<EvdevEvent> events;
  for (const TouchContact& c : contacts) {
    if (c.phase == ContactPhase::Down && next.slots[static_cast<size_t>(c.slot)].down)
      apply(next, events, TouchContact{c.slot, 0, 0, ContactPhase::Up});
  }
  // Without this frame end, the lift and the new press would merge into one frame. For a lone
  // contact with id 7 pressed again, readers see id -1 and BTN_TOUCH 0, a SYN_REPORT, then id 8
  // and BTN_TOUCH 1.
  if (!events.empty()) end_frame(next, events);
  for (const TouchContact& c : contacts) apply(next, events, c);
  end_frame(next, events);
  sink_->write(events);
  state_ = std::move(next);
}

void VirtualTouchScreen::lift_all() {
  std::lock_guard lock(mu_);
  State next = state_;
  std::vector<EvdevEvent> events;
  for (size_t i = 0; i < next.slots.size(); ++i)
    apply(next, events, TouchContact{static_cast<int>(i), 0, 0, ContactPhase::Up});
  // Tested before end_frame(), which would add a SYN_REPORT and make the list non-empty.
  if (events.empty()) return;
  end_frame(next, events);
  sink_->write(events);
  state_ = std::move(next);
}

std::vector<int> VirtualTouchScreen::slots_down() const {
  std::lock_guard lock(mu_);
  std::vector<int> out;
  for (size_t i = 0; i < state_.slots.size(); ++i)
    if (state_.slots[i].down) out.push_back(static_cast<int>(i));
  return out;
}

// --- Pen -------------------------------------------------------------------

DeviceDescription VirtualPen::description(int width, int height) {
  DeviceDescription d = virtual_device("Corvane virtual pen");
  d.keys = {BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOUCH, BTN_STYLUS};
  d.absolute = {screen_axis(ABS_X, width), screen_axis(ABS_Y, height),
                AbsAxis{ABS_PRESSURE, 0, PEN_PRESSURE_MAX},
                AbsAxis{ABS_TILT_X, -90, 90, 0, 0, DEGREES_PER_RADIAN},
                AbsAxis{ABS_TILT_Y, -90, 90, 0, 0, DEGREES_PER_RADIAN}};
  return d;
}

VirtualPen::VirtualPen(DeviceMaker& devices, int width, int height) : width_(width), height_(height) {
  DeviceDescription d = description(width, height);
  state_.values = ReportedValues(d);
  sink_ = devices.create(d);
}

VirtualPen::~VirtualPen() {
  try {
    lift();
  } catch (const std::exception&) {
    // The device goes away with its sink.
  }
}

// Releases the tool named by s.eraser, so send() must call it before storing the new end.
void VirtualPen::leave(State& s, std::vector<EvdevEvent>& frame) const {
  s.values.change(frame, EV_KEY, BTN_TOUCH, 0);
  s.values.change(frame, EV_ABS, ABS_PRESSURE, 0);
  s.values.change(frame, EV_KEY, BTN_STYLUS, 0);
  s.values.change(frame, EV_KEY, s.eraser ? BTN_TOOL_RUBBER : BTN_TOOL_PEN, 0);
  frame.push_back(SYN_FRAME_END);
  s.in_range = false;
}

void VirtualPen::send(const PenSample& p) {
  std::lock_guard lock(mu_);
  State next = state_;
  std::vector<EvdevEvent> events;
  // Going from pen to eraser while touching thus gives two frames: tip and BTN_TOOL_PEN released,
  // then BTN_TOOL_RUBBER pressed with the new position.
  if (next.in_range && (p.phase == PenPhase::Lift || next.eraser != p.eraser)) leave(next, events);
  if (p.phase != PenPhase::Lift) {
    bool touching = p.phase == PenPhase::Touch;
    next.eraser = p.eraser;
    next.in_range = true;
    ReportedValues& v = next.values;
    v.change(events, EV_KEY, p.eraser ? BTN_TOOL_RUBBER : BTN_TOOL_PEN, 1);
    v.change(events, EV_ABS, ABS_X, clamp_to(p.x, width_));
    v.change(events, EV_ABS, ABS_Y, clamp_to(p.y, height_));
    v.change(events, EV_ABS, ABS_TILT_X, std::clamp(p.tilt_x, -90, 90));
    v.change(events, EV_ABS, ABS_TILT_Y, std::clamp(p.tilt_y, -90, 90));
    // A hovering sample reports 0 whatever pressure it carries; while touching, 5000 becomes 1024.
    v.change(events, EV_ABS, ABS_PRESSURE, touching ? std::clamp(p.pressure, 0, PEN_PRESSURE_MAX) : 0);
    v.change(events, EV_KEY, BTN_STYLUS, p.barrel);
    v.change(events, EV_KEY, BTN_TOUCH, touching);
    events.push_back(SYN_FRAME_END);
  }
  // Only a Lift while out of range gets here with no events; other samples end with at least a
  // SYN_REPORT.
  if (events.empty()) return;
  sink_->write(events);
  state_ = std::move(next);
}

// Takes no lock, since send() does and the mutex is not recursive. The sample's default eraser
// value does not matter: leave() uses the stored end.
void VirtualPen::lift() { send(PenSample{.phase = PenPhase::Lift}); }

bool VirtualPen::in_range() const {
  std::lock_guard lock(mu_);
  return state_.in_range;
}

// Reads the tip from the values last accepted by the device, so there is no second flag to keep in
// step.
bool VirtualPen::touching() const {
  std::lock_guard lock(mu_);
  return state_.values.value(EV_KEY, BTN_TOUCH) != 0;
}

}  // namespace corvane::platform
