#pragma once
// The virtual game controllers: a DualShock 4 pad and an Xbox 360 pad on the
// controller bus of lib/platform/virtual_pad.h.
//
// Each pad plugs in its virtual controller on first use. The DualShock 4
// report keeps three kinds of button apart (plain buttons, the special PS
// and touchpad buttons, and the d-pad's one hat value); its device presses
// and releases each by its kind, so every operation of the interface,
// toggles included, treats them alike. On the Xbox 360 pad every button,
// d-pad directions included, is a bit of the button word.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/drivers/base/gamepad.h"
#include "lib/platform/virtual_pad.h"

namespace corvane {

// Kinds of pad button (ButtonValue::group).
inline constexpr int PAD_PLAIN_BUTTON = 0;
inline constexpr int DS4_SPECIAL_BUTTON = 1;
inline constexpr int DS4_DPAD_DIRECTION = 2;

// The report layout of the Xbox 360 pad: every button a bit of the button
// word; stick fractions map to [32767 v] (signed), triggers to [255 v], each
// rounded half to even and kept within the field's range.
struct X360Layout {
  using Report = platform::XusbReport;
  static constexpr platform::PadType TYPE = platform::PadType::X360;
  static void press(Report& report, const ButtonValue& button);
  static void release(Report& report, const ButtonValue& button);
  static void set_stick(Report& report, bool left, double x, double y);
  static void set_trigger(Report& report, bool left, double value);
};

// The report layout of the DualShock 4 pad, by kind of button: a plain
// button sets its bits in wButtons, a special button its bit in bSpecial, a
// d-pad direction becomes the hat value, and releasing any direction makes
// the hat neutral. Sticks map to 128 + [127 v], triggers to [255 v].
struct Ds4Layout {
  using Report = platform::Ds4Report;
  static constexpr platform::PadType TYPE = platform::PadType::DS4;
  static void press(Report& report, const ButtonValue& button);
  static void release(Report& report, const ButtonValue& button);
  static void set_stick(Report& report, bool left, double x, double y);
  static void set_trigger(Report& report, bool left, double value);
};

// A virtual controller on the bus: plugged in when made (the target must
// attach, and the initial report is sent), unplugged when destroyed. It holds
// the pending report; changes and sends are serialised, so reports leave in
// the order they were made. A send the bus refuses throws RuntimeError named
// after the bus's result; the changed report stays for the next send.
template <class Layout>
class VirtualPadDevice : public GamepadDevice {
 public:
  using Report = typename Layout::Report;

  explicit VirtualPadDevice(std::shared_ptr<platform::PadBus> bus);
  ~VirtualPadDevice() override;

  void set_button(const ButtonValue& button) override;
  void clear_button(const ButtonValue& button) override;
  void set_left_stick(double x, double y) override;
  void set_right_stick(double x, double y) override;
  void set_left_trigger(double value) override;
  void set_right_trigger(double value) override;
  void send_report() override;
  void reset_report() override;

  Report report() const;
  // Changes the pending report in place, under the report's lock.
  void edit(const std::function<void(Report&)>& change);
  platform::PadTargetId target() const { return target_; }

 private:
  std::shared_ptr<platform::PadBus> bus_;
  platform::PadTargetId target_ = 0;
  mutable std::mutex mu_;
  Report report_;
};

extern template class VirtualPadDevice<X360Layout>;
extern template class VirtualPadDevice<Ds4Layout>;
using X360Device = VirtualPadDevice<X360Layout>;
using Ds4Device = VirtualPadDevice<Ds4Layout>;

// The pads connect to the bus when made; without a bus they throw
// UnavailableError "VIGEM_ERROR_BUS_NOT_FOUND" and the engine goes without
// pads. `bus` null means the process's connection.
class DS4Gamepad : public GamepadBase {
 public:
  explicit DS4Gamepad(std::shared_ptr<platform::PadBus> bus = nullptr);
  std::string class_name() const override { return "DS4Gamepad"; }

  // A name (any case) of BUTTON_MAPPING, or a whole number made only of
  // plain-button bits; anything else fails with ValueError.
  ButtonValue get_button(const ButtonName& button) override;
  static const std::map<std::string, ButtonValue>& button_mapping();

  // The controller, once plugged in (null before).
  Ds4Device* device();

 protected:
  std::unique_ptr<GamepadDevice> initialize_gamepad() override;

 private:
  std::shared_ptr<platform::PadBus> bus_;
};

class X360Gamepad : public GamepadBase {
 public:
  explicit X360Gamepad(std::shared_ptr<platform::PadBus> bus = nullptr);
  std::string class_name() const override { return "X360Gamepad"; }
  // The base's operations and the four raw ones below.
  const OperationTable& operations() const override { return x360_operations(); }
  static const OperationTable& x360_operations();

  // Raw report units, stored unchanged, then update: a stick's x and y in
  // -32768..32767 (y up), a trigger in 0..255. A value outside its field is a
  // ValueError and changes nothing.
  virtual void joystick_left_move(long long x, long long y);
  virtual void joystick_right_move(long long x, long long y);
  virtual void joystick_left_trigger(long long value);
  virtual void joystick_right_trigger(long long value);

  ButtonValue get_button(const ButtonName& button) override;
  static const std::map<std::string, ButtonValue>& button_mapping();

  X360Device* device();

 protected:
  std::unique_ptr<GamepadDevice> initialize_gamepad() override;

 private:
  // Changes the pending report (plugging the controller in first), then update.
  void edit_raw(const std::function<void(platform::XusbReport&)>& change);

  std::shared_ptr<platform::PadBus> bus_;
};

}  // namespace corvane
