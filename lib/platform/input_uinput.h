#pragma once
// The uinput input backend: carries mouse and keyboard records to three
// virtual devices of the kernel, which reach every program on X11, on
// Wayland and on the console alike.
//
// - Keyboard: a virtual key presses its evdev key (the extended flag picks the
//   right-hand Ctrl and Alt and the keypad's Enter). A character sent as such
//   is typed through the US layout, Shift pressed around it where the layout
//   needs it; a character that has no key there (anything beyond ASCII) is
//   not typed at all, never something else in its place. Such characters are
//   reported once per typed text (begin_text/end_text), or once per
//   send_input call outside a text.
// - Mouse: relative moves as REL_X/REL_Y, the five buttons (X buttons 1 and 2
//   as BTN_SIDE and BTN_EXTRA), the wheels as REL_WHEEL/REL_HWHEEL (whole
//   notches, remainders carried over) with REL_WHEEL_HI_RES/REL_HWHEEL_HI_RES
//   (120 a notch, as the records count).
// - Pointer: an absolute device spanning the desktop; absolute moves and
//   cursor placements go there, so the pointer lands on the exact pixel.
//
// The system does not tell a uinput client where the pointer is, so the
// backend keeps its own cursor: where it last placed it, moved by the relative
// moves it sent since (which the desktop may accelerate), starting in the
// middle of the desktop. A record a device refuses ends the call; the first
// such failure is reported. All calls are safe from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "lib/platform/evdev_device.h"
#include "lib/platform/input.h"

namespace corvane::platform {

class UinputInputBackend : public InputBackend {
 public:
  // Receives the backend's notes (characters not typed, a refused record).
  using Reporter = std::function<void(const std::string&)>;

  // Makes the three devices; the pointer spans `desktop`. `report` defaults to
  // standard error.
  UinputInputBackend(std::shared_ptr<DeviceMaker> devices, ScreenFrame desktop, Reporter report = nullptr);
  // Lets go of every key and button it holds.
  ~UinputInputBackend() override;

  static DeviceDescription keyboard_description();
  static DeviceDescription mouse_description();
  static DeviceDescription pointer_description(ScreenFrame desktop);

  std::string name() const override { return "uinput"; }
  unsigned send_input(const std::vector<Input>& inputs) override;
  using InputBackend::send_input;
  std::optional<CursorPoint> cursor_position() override;
  bool set_cursor_position(int x, int y) override;
  ScreenFrame screen_frame() override;
  void begin_text() override;
  void end_text() override;

 private:
  struct TextKey {
    std::uint16_t code;
    bool with_shift;  // Shift was pressed for it and goes up with it
  };
  bool keyboard(const KeyboardInput& k);
  void text(char16_t unit, bool up);
  // Reports the characters not typed since the last report.
  void report_untypeable();
  void mouse(const MouseInput& m);
  void key(std::uint16_t code, bool down);
  void button(std::uint16_t code, bool down);
  void wheel(std::int32_t& rest, std::int32_t amount, std::uint16_t notches, std::uint16_t hi_res);
  void place(int x, int y);
  void release_all();

  std::shared_ptr<DeviceMaker> devices_;
  ScreenFrame desktop_;
  Reporter report_;
  std::mutex mu_;
  std::unique_ptr<EventSink> keyboard_;
  std::unique_ptr<EventSink> mouse_;
  std::unique_ptr<EventSink> pointer_;
  std::set<std::uint16_t> keys_down_;
  std::map<char16_t, TextKey> text_down_;
  std::set<std::uint16_t> buttons_down_;
  CursorPoint cursor_;
  std::int32_t wheel_rest_ = 0;
  std::int32_t hwheel_rest_ = 0;
  char16_t pending_high_ = 0;  // first half of a surrogate pair
  int texts_open_ = 0;
  std::u32string untypeable_;  // characters not typed, each once, in order
  bool failure_reported_ = false;
};

// The evdev key that a virtual key presses; 0 for none.
std::uint16_t evdev_key_of_vk(std::uint16_t key, bool extended);

}  // namespace corvane::platform
