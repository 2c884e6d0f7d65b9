/*
 * Turns button names, stick fractions and trigger fractions into controller reports and puts them
 * on the pad bus. A pad resolves a button to a group and a value; its device applies that through
 * the layout to a pending report guarded by a mutex, and send_report passes the report on. Making
 * a device plugs in its target and sends a first report, and destroying it removes the target. The
 * Xbox 360 pad adds raw moves that check whole numbers, edit the pending report and then call
 * update.
 */
#include "lib/drivers/windows/gamepad.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>

#include "lib/common/errors.h"
#include "lib/common/text.h"
#include "lib/drivers/base/args.h"

namespace corvane {

using namespace platform;

namespace {

// [scale v], rounded half to even, kept within [lo, hi].
long convert(double v, double scale, long lo, long hi, const char* what) {
  // NaN would pass through the clamp below unchanged, and casting it to long is undefined.
  // Infinities are refused with it rather than cut to a limit.
  if (!std::isfinite(v)) throw ValueError(std::string(what) + " must be a finite number");
  // nearbyint follows the current rounding mode, by default half to even: a trigger of 0.5 gives
  // 127.5, which becomes 128. The clamp comes before the cast, so a huge product cannot overflow
  // long.
  double r = std::nearbyint(scale * v);
  return static_cast<long>(std::clamp(r, static_cast<double>(lo), static_cast<double>(hi)));
}

// 1.0 gives 32767 and -1.0 gives -32767; the field's lowest value, -32768, is reached only by
// fractions a little beyond -1.
std::int16_t x360_axis(double v) {
  return static_cast<std::int16_t>(convert(v, 32767.0, -32768, 32767, "stick"));
}
// The centre is 128, so -1.0 gives 1, 0 gives 128 and 1.0 gives 255. A value beyond -1 is needed
// to reach 0: -1.01 scales to -128.27, which rounds to -128.
std::uint8_t ds4_axis(double v) {
  return static_cast<std::uint8_t>(std::clamp<long>(128 + convert(v, 127.0, -128, 127, "stick"), 0, 255));
}
// Negative fractions become 0 and fractions above 1 become 255.
std::uint8_t trigger(double v) { return static_cast<std::uint8_t>(convert(v, 255.0, 0, 255, "trigger")); }

void check_sent(PadBusResult result) {
  if (result != PadBusResult::None) throw RuntimeError(pad_bus_result_name(result));
}

PadTargetId plug_in(PadBus& bus, PadType type) {
  PadTargetId target = bus.add_target(type);
  if (!bus.is_attached(target)) {
    // The caller gets no id once this throws, so the target has to be taken off the bus here.
    bus.remove_target(target);
    throw RuntimeError(std::string("the virtual ") + (type == PadType::X360 ? "Xbox 360" : "DualShock 4") +
                       " controller was added to the bus but did not attach");
  }
  return target;
}

ButtonValue lookup(const std::string& pad, const std::map<std::string, ButtonValue>& mapping,
                   const ButtonName& button, long long plain_bits) {
  if (const std::string* name = std::get_if<std::string>(&button)) {
    // The name is lowered before the search, so the keys of a mapping must be lower case to be
    // found.
    auto it = mapping.find(ascii_lower(*name));
    if (it != mapping.end()) return it->second;
    throw ValueError("Invalid button for the " + pad + " pad: " + repr_text(Json(*name)));
  }
  long long n = std::get<long long>(button);
  // Bits outside plain_bits refuse the whole number. On the Xbox 360 pad 0x0800 throws, while
  // 0x3000 passes and stands for two bits at once; zero passes too and changes nothing when
  // pressed.
  if (n < 0 || (n & ~plain_bits) != 0) {
    throw ValueError("Invalid button for the " + pad + " pad: " + std::to_string(n) +
                     " is not made of the pad's button values");
  }
  // A number is put in the plain group whatever its bits, so the DualShock 4's hat directions and
  // special buttons are reached by name.
  return ButtonValue{PAD_PLAIN_BUTTON, n};
}

std::shared_ptr<PadBus> bus_or_connect(std::shared_ptr<PadBus> bus) {
  return bus ? std::move(bus) : connect_pad_bus();
}

constexpr long long X360_BUTTON_BITS = 0xF7FF;  // every bit but the unused 0x0800
constexpr long long DS4_BUTTON_BITS = 0xFFF0;   // the low four bits hold the hat

}  // namespace

// --- Report layouts --------------------------------------------------------

void X360Layout::press(Report& r, const ButtonValue& b) {
  // The group is not looked at, since this pad's values are all plain ones. Bits already set stay
  // set, so a second press changes nothing.
  r.wButtons = static_cast<std::uint16_t>(r.wButtons | b.value);
}

void X360Layout::release(Report& r, const ButtonValue& b) {
  // The complement is taken in a wider type; the cast back to 16 bits drops its upper ones.
  r.wButtons = static_cast<std::uint16_t>(r.wButtons & ~b.value);
}

void X360Layout::set_stick(Report& r, bool left, double x, double y) {
  // Both axes are converted before either is stored, so a y that is not finite throws with the old
  // x still in place.
  std::int16_t ax = x360_axis(x), ay = x360_axis(y);
  (left ? r.sThumbLX : r.sThumbRX) = ax;
  (left ? r.sThumbLY : r.sThumbRY) = ay;
}

void X360Layout::set_trigger(Report& r, bool left, double value) {
  (left ? r.bLeftTrigger : r.bRightTrigger) = trigger(value);
}

void Ds4Layout::press(Report& r, const ButtonValue& b) {
  switch (b.group) {
    case DS4_SPECIAL_BUTTON: r.bSpecial = static_cast<std::uint8_t>(r.bSpecial | b.value); break;
    case DS4_DPAD_DIRECTION:
      // The low four bits are one direction number, not four flags, so the old number is cleared
      // before the new one goes in. Pressing "right" while "up" is set leaves plain right; a
      // diagonal is a value of its own.
      r.wButtons = static_cast<std::uint16_t>((r.wButtons & ~0xF) | (b.value & 0xF));
      break;
    // The mask keeps a plain value from touching the hat bits.
    default: r.wButtons = static_cast<std::uint16_t>(r.wButtons | (b.value & DS4_BUTTON_BITS));
  }
}

void Ds4Layout::release(Report& r, const ButtonValue& b) {
  switch (b.group) {
    case DS4_SPECIAL_BUTTON: r.bSpecial = static_cast<std::uint8_t>(r.bSpecial & ~b.value); break;
    // The value is not compared with the current hat: releasing "up" while the hat points right
    // also makes it neutral.
    case DS4_DPAD_DIRECTION:
      r.wButtons = static_cast<std::uint16_t>((r.wButtons & ~0xF) | DS4_BUTTON_DPAD_NONE);
      break;
    default: r.wButtons = static_cast<std::uint16_t>(r.wButtons & ~(b.value & DS4_BUTTON_BITS));
  }
}

void Ds4Layout::set_stick(Report& r, bool left, double x, double y) {
  // As on the other layout, both conversions come first, so a refused axis leaves the stick
  // unchanged.
  std::uint8_t ax = ds4_axis(x), ay = ds4_axis(y);
  (left ? r.bThumbLX : r.bThumbRX) = ax;
  (left ? r.bThumbLY : r.bThumbRY) = ay;
}

// Sets the analogue amount alone. The "l2" and "r2" buttons are separate bits of wButtons, changed
// by press and release.
void Ds4Layout::set_trigger(Report& r, bool left, double value) {
  (left ? r.bTriggerL : r.bTriggerR) = trigger(value);
}

// --- VirtualPadDevice --------------------------------------------------------

template <class Layout>
VirtualPadDevice<Layout>::VirtualPadDevice(std::shared_ptr<PadBus> bus) : bus_(std::move(bus)) {
  target_ = plug_in(*bus_, Layout::TYPE);
  // A constructor that throws never runs its destructor, so the catch block must remove the target
  // itself. plug_in stands outside the try because it cleans up after its own failed attach.
  try {
    check_sent(bus_->update(target_, report_));
  } catch (...) {
    bus_->remove_target(target_);
    throw;
  }
}

template <class Layout>
VirtualPadDevice<Layout>::~VirtualPadDevice() {
  // Runs only for a fully made device, so the target is removed once. The shared pointer keeps the
  // bus alive until this call is done.
  bus_->remove_target(target_);
}

// Like the other setters, changes the pending report without sending it, so several buttons,
// sticks and triggers can go out together in one send_report.
template <class Layout>
void VirtualPadDevice<Layout>::set_button(const ButtonValue& button) {
  std::lock_guard lock(mu_);
  Layout::press(report_, button);
}

template <class Layout>
void VirtualPadDevice<Layout>::clear_button(const ButtonValue& button) {
  std::lock_guard lock(mu_);
  Layout::release(report_, button);
}

template <class Layout>
void VirtualPadDevice<Layout>::set_left_stick(double x, double y) {
  // If the layout refuses a value, the guard still unlocks and the pending report is as it was.
  std::lock_guard lock(mu_);
  Layout::set_stick(report_, true, x, y);
}

template <class Layout>
void VirtualPadDevice<Layout>::set_right_stick(double x, double y) {
  std::lock_guard lock(mu_);
  Layout::set_stick(report_, false, x, y);
}

template <class Layout>
void VirtualPadDevice<Layout>::set_left_trigger(double value) {
  std::lock_guard lock(mu_);
  Layout::set_trigger(report_, true, value);
}

template <class Layout>
void VirtualPadDevice<Layout>::set_right_trigger(double value) {
  std::lock_guard lock(mu_);
  Layout::set_trigger(report_, false, value);
}

template <class Layout>
void VirtualPadDevice<Layout>::send_report() {
  std::lock_guard lock(mu_);
  // The mutex stays held during the bus call, so setters on other threads wait for it and cannot
  // alter the report while the bus reads it.
  check_sent(bus_->update(target_, report_));
}

template <class Layout>
void VirtualPadDevice<Layout>::reset_report() {
  std::lock_guard lock(mu_);
  // Restores the default report that the constructor sent first. Nothing is sent here, so the
  // controller keeps its last state until the next send_report.
  report_ = Report{};
}

template <class Layout>
typename Layout::Report VirtualPadDevice<Layout>::report() const {
  std::lock_guard lock(mu_);
  // The copy is made before the guard unlocks, so the caller can read it without the lock.
  return report_;
}

template <class Layout>
void VirtualPadDevice<Layout>::edit(const std::function<void(Report&)>& change) {
  std::lock_guard lock(mu_);
  // The mutex is not recursive: `change` must not call this device's other locking methods. If it
  // throws midway, whatever it has already written stays in the report.
  change(report_);
}

// The member bodies live in this source, so the header's extern declarations need these two
// instantiations to link. A further layout needs a line in both places.
template class VirtualPadDevice<X360Layout>;
template class VirtualPadDevice<Ds4Layout>;

// --- The pads --------------------------------------------------------------

DS4Gamepad::DS4Gamepad(std::shared_ptr<PadBus> bus) : bus_(bus_or_connect(std::move(bus))) {}

const std::map<std::string, ButtonValue>& DS4Gamepad::button_mapping() {
  static const std::map<std::string, ButtonValue> mapping = [] {
    std::map<std::string, ButtonValue> m;
    // The group travels with the value because press and release choose the report field by it;
    // the number alone does not say whether it belongs to wButtons, the hat or bSpecial.
    auto add = [&m](std::initializer_list<const char*> names, int group, long long value) {
      for (const char* n : names) m[n] = ButtonValue{group, value};
    };
    const int P = PAD_PLAIN_BUTTON, S = DS4_SPECIAL_BUTTON, D = DS4_DPAD_DIRECTION;
    add({"cross", "a"}, P, DS4_BUTTON_CROSS);
    add({"circle", "b"}, P, DS4_BUTTON_CIRCLE);
    add({"triangle", "y"}, P, DS4_BUTTON_TRIANGLE);
    add({"square", "x"}, P, DS4_BUTTON_SQUARE);
    add({"up", "north"}, D, DS4_BUTTON_DPAD_NORTH);
    add({"down", "south"}, D, DS4_BUTTON_DPAD_SOUTH);
    add({"left", "west"}, D, DS4_BUTTON_DPAD_WEST);
    add({"right", "east"}, D, DS4_BUTTON_DPAD_EAST);
    // Diagonals need entries of their own, since the hat holds one direction and pressing two in
    // turn keeps just the later.
    add({"northwest", "upleft"}, D, DS4_BUTTON_DPAD_NORTHWEST);
    add({"southwest", "downleft"}, D, DS4_BUTTON_DPAD_SOUTHWEST);
    add({"southeast", "downright"}, D, DS4_BUTTON_DPAD_SOUTHEAST);
    add({"northeast", "upright"}, D, DS4_BUTTON_DPAD_NORTHEAST);
    add({"shoulder_left", "left_shoulder", "l1", "lb"}, P, DS4_BUTTON_SHOULDER_LEFT);
    add({"shoulder_right", "right_shoulder", "r1", "rb"}, P, DS4_BUTTON_SHOULDER_RIGHT);
    // These are the on/off bits of the triggers. The Xbox 360 mapping has no such names, so "l2"
    // throws ValueError there.
    add({"trigger_left", "left_trigger", "l2", "lt"}, P, DS4_BUTTON_TRIGGER_LEFT);
    add({"trigger_right", "right_trigger", "r2", "rt"}, P, DS4_BUTTON_TRIGGER_RIGHT);
    add({"thumb_left", "left_thumb", "l3", "ls", "lsb"}, P, DS4_BUTTON_THUMB_LEFT);
    add({"thumb_right", "right_thumb", "r3", "rs", "rsb"}, P, DS4_BUTTON_THUMB_RIGHT);
    add({"options", "start", "menu", "pause"}, P, DS4_BUTTON_OPTIONS);
    add({"share", "select"}, P, DS4_BUTTON_SHARE);
    add({"ps", "home", "playstation", "xbox", "guide"}, S, DS4_SPECIAL_BUTTON_PS);
    add({"touchpad", "touch"}, S, DS4_SPECIAL_BUTTON_TOUCHPAD);
    return m;
  }();
  return mapping;
}

ButtonValue DS4Gamepad::get_button(const ButtonName& button) {
  return lookup("DualShock 4", button_mapping(), button, DS4_BUTTON_BITS);
}

std::unique_ptr<GamepadDevice> DS4Gamepad::initialize_gamepad() { return std::make_unique<Ds4Device>(bus_); }

// has_device() is asked first because gamepad() would plug a controller in, which a mere query
// must not do. A device of another type gives null.
Ds4Device* DS4Gamepad::device() { return has_device() ? dynamic_cast<Ds4Device*>(&gamepad()) : nullptr; }

X360Gamepad::X360Gamepad(std::shared_ptr<PadBus> bus) : bus_(bus_or_connect(std::move(bus))) {}

const std::map<std::string, ButtonValue>& X360Gamepad::button_mapping() {
  static const std::map<std::string, ButtonValue> mapping = [] {
    std::map<std::string, ButtonValue> m;
    auto add = [&m](std::initializer_list<const char*> names, long long value) {
      for (const char* n : names) m[n] = ButtonValue{PAD_PLAIN_BUTTON, value};
    };
    add({"cross", "a"}, XUSB_GAMEPAD_A);
    add({"circle", "b"}, XUSB_GAMEPAD_B);
    add({"triangle", "y"}, XUSB_GAMEPAD_Y);
    add({"square", "x"}, XUSB_GAMEPAD_X);
    // Each direction is a separate bit here, so up and right held together make the diagonal and
    // no diagonal names are listed.
    add({"up", "north"}, XUSB_GAMEPAD_DPAD_UP);
    add({"down", "south"}, XUSB_GAMEPAD_DPAD_DOWN);
    add({"left", "west"}, XUSB_GAMEPAD_DPAD_LEFT);
    add({"right", "east"}, XUSB_GAMEPAD_DPAD_RIGHT);
    add({"shoulder_left", "left_shoulder", "l1", "lb"}, XUSB_GAMEPAD_LEFT_SHOULDER);
    add({"shoulder_right", "right_shoulder", "r1", "rb"}, XUSB_GAMEPAD_RIGHT_SHOULDER);
    add({"thumb_left", "left_thumb", "l3", "ls", "lsb"}, XUSB_GAMEPAD_LEFT_THUMB);
    add({"thumb_right", "right_thumb", "r3", "rs", "rsb"}, XUSB_GAMEPAD_RIGHT_THUMB);
    add({"options", "start", "menu", "pause"}, XUSB_GAMEPAD_START);
    add({"share", "select"}, XUSB_GAMEPAD_BACK);
    add({"ps", "home", "playstation", "xbox", "guide"}, XUSB_GAMEPAD_GUIDE);
    return m;
  }();
  return mapping;
}

ButtonValue X360Gamepad::get_button(const ButtonName& button) {
  return lookup("Xbox 360", button_mapping(), button, X360_BUTTON_BITS);
}

std::unique_ptr<GamepadDevice> X360Gamepad::initialize_gamepad() {
  return std::make_unique<X360Device>(bus_);
}

X360Device* X360Gamepad::device() { return has_device() ? dynamic_cast<X360Device*>(&gamepad()) : nullptr; }

namespace {

// A raw value checked against its report field.
long long raw_value(const char* op, const char* name, long long value, long long lo, long long hi) {
  // The check is made on the wide value, before the callers narrow it: 40000 throws here, where a
  // cast to 16 bits would turn it into -25536.
  if (value < lo || value > hi) {
    throw ValueError(std::string("X360Gamepad.") + op + "() " + name + " must be from " + std::to_string(lo) + " to " +
                     std::to_string(hi) + ", not " + std::to_string(value));
  }
  return value;
}

}  // namespace

void X360Gamepad::edit_raw(const std::function<void(platform::XusbReport&)>& change) {
  // The reference cast throws std::bad_cast for a device of another kind. edit has released the
  // device's mutex by the time update() runs; sending from inside the callback would lock it
  // twice.
  dynamic_cast<X360Device&>(gamepad()).edit(change);
  update();
}

void X360Gamepad::joystick_left_move(long long x, long long y) {
  // Both values are checked before edit_raw, so a refused call neither stores half a position nor
  // plugs in a controller.
  auto ax = static_cast<std::int16_t>(raw_value("joystick_left_move", "x", x, -32768, 32767));
  auto ay = static_cast<std::int16_t>(raw_value("joystick_left_move", "y", y, -32768, 32767));
  // x and y are written in one edit, so no report can carry the new x with the old y.
  edit_raw([&](XusbReport& r) { std::tie(r.sThumbLX, r.sThumbLY) = std::pair(ax, ay); });
}

void X360Gamepad::joystick_right_move(long long x, long long y) {
  auto ax = static_cast<std::int16_t>(raw_value("joystick_right_move", "x", x, -32768, 32767));
  auto ay = static_cast<std::int16_t>(raw_value("joystick_right_move", "y", y, -32768, 32767));
  edit_raw([&](XusbReport& r) { std::tie(r.sThumbRX, r.sThumbRY) = std::pair(ax, ay); });
}

void X360Gamepad::joystick_left_trigger(long long value) {
  // No scaling takes place: 128 is stored as 128, the same amount that set_left_trigger(0.5)
  // arrives at.
  auto v = static_cast<std::uint8_t>(raw_value("joystick_left_trigger", "value", value, 0, 255));
  edit_raw([&](XusbReport& r) { r.bLeftTrigger = v; });
}

void X360Gamepad::joystick_right_trigger(long long value) {
  auto v = static_cast<std::uint8_t>(raw_value("joystick_right_trigger", "value", value, 0, 255));
  edit_raw([&](XusbReport& r) { r.bRightTrigger = v; });
}

const OperationTable& X360Gamepad::x360_operations() {
  static const OperationTable table = [] {
    // Extends a copy, so the base's own table stays as it is for other pads.
    OperationTable t = GamepadBase::gamepad_operations();
    // The cast is unchecked: this table must be used only with drivers that are X360Gamepad
    // objects.
    auto pad = [](Driver& self) -> X360Gamepad& { return static_cast<X360Gamepad&>(self); };
    // The call goes through a pointer to a virtual member, so a derived pad's override is the one
    // that runs.
    auto stick = [pad](void (X360Gamepad::*member)(long long, long long), const char* name) {
      return [pad, member, name](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        long long x = a.integer("x");
        long long y = a.integer("y");
        a.done();
        // Arguments have been read by now and are captured by value, so a bad one fails before the
        // pad is touched. The driver is captured by reference and must outlive the closure.
        return [=, &self] {
          (pad(self).*member)(x, y);
          return Json();
        };
      };
    };
    auto trigger = [pad](void (X360Gamepad::*member)(long long), const char* name) {
      return [pad, member, name](Driver& self, const Json& args) {
        ArgReader a(self, name, args);
        long long value = a.integer("value");
        a.done();
        return [=, &self] {
          (pad(self).*member)(value);
          return Json();
        };
      };
    };
    t.def("joystick_left_move", stick(&X360Gamepad::joystick_left_move, "joystick_left_move"));
    t.def("joystick_right_move", stick(&X360Gamepad::joystick_right_move, "joystick_right_move"));
    t.def("joystick_left_trigger", trigger(&X360Gamepad::joystick_left_trigger, "joystick_left_trigger"));
    t.def("joystick_right_trigger", trigger(&X360Gamepad::joystick_right_trigger, "joystick_right_trigger"));
    return t;
  }();
  return table;
}

}  // namespace corvane
