#pragma once
// A virtual touch screen and a virtual pen, each one device spanning the
// desktop in pixels (direct devices: a point lands where it is on the screen).
//
// Touch screen: multi-touch in slots, with the kernel's type B protocol.
// A contact going down gets a fresh tracking id in its slot; moving updates its
// position; lifting ends the tracking id. The single-touch axes and BTN_TOUCH
// follow the lowest contact that is down, for programs that read only those.
// Each send() is one frame (one SYN_REPORT), except that a contact put down in
// a slot that is already down is first lifted in a frame of its own, so a
// second press is a second touch.
//
// Pen: hover (in range, not touching), touch (tip down with a pressure) and
// lift (out of range), with tilt, the barrel button and the eraser end. The
// pen's tool key (BTN_TOOL_PEN or BTN_TOOL_RUBBER) says it is in range; a
// change of end while in range leaves with the old end in a frame of its own.
//
// Coordinates outside the desktop land on its edge, pressure and tilt outside
// their ranges on the range's end. Both devices are safe to use from several
// threads, and lift everything when destroyed.

#include <memory>
#include <mutex>
#include <vector>

#include "lib/platform/evdev_device.h"

namespace corvane::platform {

enum class ContactPhase { Down, Move, Up };

struct TouchContact {
  int slot = 0;  // 0 .. max_contacts - 1
  int x = 0;     // desktop pixels
  int y = 0;
  ContactPhase phase = ContactPhase::Down;
};

class VirtualTouchScreen {
 public:
  static DeviceDescription description(int width, int height, int max_contacts);

  VirtualTouchScreen(DeviceMaker& devices, int width, int height, int max_contacts);
  ~VirtualTouchScreen();

  // One frame of changes. A slot outside 0 .. max_contacts - 1 fails with
  // ValueError before anything is sent; a Move or Up for a slot that is not
  // down is skipped. RuntimeError when the device refuses the frame; the
  // contacts then stay as they were.
  void send(const std::vector<TouchContact>& contacts);
  // Lifts every contact that is down, in one frame (none when nothing is down).
  void lift_all();
  // The slots down now, ascending.
  std::vector<int> slots_down() const;

 private:
  struct Slot {
    bool down = false;
    int tracking_id = -1;
    int x = 0;
    int y = 0;
  };
  struct State {
    std::vector<Slot> slots;
    int current_slot = 0;
    int next_tracking_id = 0;
    ReportedValues pointer;  // BTN_TOUCH, ABS_X, ABS_Y
  };
  void apply(State& state, std::vector<EvdevEvent>& frame, const TouchContact& contact) const;
  void select(State& state, std::vector<EvdevEvent>& frame, int slot) const;
  void end_frame(State& state, std::vector<EvdevEvent>& frame) const;

  int width_;
  int height_;
  mutable std::mutex mu_;
  State state_;
  std::unique_ptr<EventSink> sink_;
};

enum class PenPhase { Hover, Touch, Lift };

struct PenSample {
  int x = 0;  // desktop pixels
  int y = 0;
  int pressure = 0;  // 0 .. PEN_PRESSURE_MAX; counts only while touching
  int tilt_x = 0;    // degrees, -90 .. 90, positive to the right
  int tilt_y = 0;    // degrees, -90 .. 90, positive towards the user
  bool barrel = false;
  bool eraser = false;
  PenPhase phase = PenPhase::Hover;
};

inline constexpr int PEN_PRESSURE_MAX = 1024;

class VirtualPen {
 public:
  static DeviceDescription description(int width, int height);

  VirtualPen(DeviceMaker& devices, int width, int height);
  ~VirtualPen();

  // One frame (two when the end changes while in range). A Lift when out of
  // range sends nothing. RuntimeError when the device refuses; the pen then
  // stays as it was.
  void send(const PenSample& sample);
  // Takes the pen out of range (the tip up first).
  void lift();
  bool in_range() const;
  bool touching() const;

 private:
  struct State {
    bool in_range = false;
    bool eraser = false;
    ReportedValues values;
  };
  void leave(State& state, std::vector<EvdevEvent>& frame) const;

  int width_;
  int height_;
  mutable std::mutex mu_;
  State state_;
  std::unique_ptr<EventSink> sink_;
};

}  // namespace corvane::platform
