#pragma once
// The desktop keyboard driver, over the input-injection layer of
// lib/platform: every key event is one keyboard input record.
//
// A key is a special-key name of SPECIAL_KEYS (exact, lower case), a special
// key as the base's key map hands it over, or one character. A character
// that the layout types without modifiers goes out as its virtual key (a game
// sees it); any other character (capitals, "!", letters the layout lacks)
// goes out as the character itself.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/drivers/base/keyboard.h"
#include "lib/platform/input.h"

namespace corvane {

// The virtual key a special key sends, and whether it is an extended key.
struct SpecialKey {
  std::uint16_t vk;
  bool extended;
};

class WindowsKeyboard : public Keyboard {
 public:
  explicit WindowsKeyboard(std::shared_ptr<platform::InputBackend> input = nullptr);
  ~WindowsKeyboard() override;

  std::string class_name() const override { return "WindowsKeyboard"; }
  const OperationTable& operations() const override { return windows_keyboard_operations(); }
  static const OperationTable& windows_keyboard_operations();

  // One press / release event. A text that is neither a special-key name nor
  // one character fails with ValueError naming it; nothing is sent.
  void key_down(const Key& key) override;
  void key_up(const Key& key) override;
  // A special-key name of SPECIAL_KEYS or one character.
  bool is_key_name(const std::string& name) const override;

  // Types `text` (UTF-8) character by character, each pressed and released at
  // once; "\n" and "\r" are Enter, "\t" is Tab. Touches no held record. Text
  // that is not valid UTF-8 fails before anything is sent.
  void typewrite(const std::string& text);

  // The special key of an exact name ("shift", "page_up", "f1" to "f24", ...),
  // if it is one.
  static std::optional<SpecialKey> special_key(const std::string& name);

 private:
  void send_key(const Key& key, bool up);
  void send_character(char32_t c, bool up);
  void send_special(const SpecialKey& key, bool up);

  std::shared_ptr<platform::InputBackend> input_;
};

}  // namespace corvane
