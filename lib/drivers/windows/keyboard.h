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
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
  // that is not valid UTF-8 fails before anything is sent. A key that is held
  // down (a timed press still running, say) is let up and pressed for its
  // stroke and left down for its holder: a press of a key already down would
  // be lost as a repeat, and a release would end the hold.
  void typewrite(const std::string& text);

  // The special key of an exact name ("shift", "page_up", "f1" to "f24", ...),
  // if it is one.
  static std::optional<SpecialKey> special_key(const std::string& name);

 private:
  void send_key(const Key& key, bool up);
  // The key-down records of a character or a special key.
  static std::vector<platform::Input> character_records(char32_t c);
  static platform::Input special_record(const SpecialKey& key);
  // Sends one record and keeps down_ up to date; the caller holds send_mu_.
  void send(const platform::Input& record);
  // Presses and releases `downs` in order; any of them already down is let up
  // first and left down after.
  void stroke(const std::vector<platform::Input>& downs);

  std::shared_ptr<platform::InputBackend> input_;
  std::mutex send_mu_;            // a stroke and a held key's press or release take turns
  std::set<std::uint32_t> down_;  // records down: a virtual key, or 0x10000 + a UTF-16 unit
};

}  // namespace corvane
