/*
 * Turns keys and text into keyboard records and sends them through the input backend. key_down and
 * key_up try a name as a special key first and otherwise take it as a single character, while
 * typewrite strokes the characters of a text in turn. Both paths end in send, which tracks the
 * records now down so that typing can work around a held key. send_mu_ guards that set and keeps a
 * stroke whole.
 */
#include "lib/drivers/windows/keyboard.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lib/common/errors.h"
#include "lib/common/utf8.h"
#include "lib/drivers/base/args.h"

namespace corvane {

using namespace platform;

namespace {

// The flag asks for KEYEVENTF_EXTENDEDKEY, by which Windows tells keys such as the arrows from the
// numeric pad keys that share their virtual keys. The function keys are added in special_key.
constexpr std::pair<const char*, SpecialKey> SPECIAL_KEYS[] = {
    {"alt", {vk::MENU, false}},
    {"alt_l", {vk::LMENU, false}},
    {"alt_r", {vk::RMENU, true}},
    {"alt_gr", {vk::RMENU, false}},
    {"backspace", {vk::BACK, false}},
    {"caps_lock", {vk::CAPITAL, false}},
    {"cmd", {vk::LWIN, false}},
    {"cmd_l", {vk::LWIN, false}},
    {"cmd_r", {vk::RWIN, false}},
    {"ctrl", {vk::CONTROL, false}},
    {"ctrl_l", {vk::LCONTROL, false}},
    {"ctrl_r", {vk::RCONTROL, true}},
    {"delete", {vk::DELETE_KEY, true}},
    {"down", {vk::DOWN, true}},
    {"end", {vk::END, true}},
    {"enter", {vk::RETURN, false}},
    {"esc", {vk::ESCAPE, false}},
    {"home", {vk::HOME, true}},
    {"left", {vk::LEFT, true}},
    {"page_down", {vk::NEXT, true}},
    {"page_up", {vk::PRIOR, true}},
    {"right", {vk::RIGHT, true}},
    {"shift", {vk::LSHIFT, false}},
    {"shift_l", {vk::LSHIFT, false}},
    {"shift_r", {vk::RSHIFT, false}},
    {"space", {vk::SPACE, false}},
    {"tab", {vk::TAB, false}},
    {"up", {vk::UP, true}},
    {"media_play_pause", {vk::MEDIA_PLAY_PAUSE, true}},
    {"media_volume_mute", {vk::VOLUME_MUTE, true}},
    {"media_volume_down", {vk::VOLUME_DOWN, true}},
    {"media_volume_up", {vk::VOLUME_UP, true}},
    {"media_previous", {vk::MEDIA_PREV_TRACK, true}},
    {"media_next", {vk::MEDIA_NEXT_TRACK, true}},
    {"insert", {vk::INSERT, true}},
    {"menu", {vk::APPS, false}},
    {"num_lock", {vk::NUMLOCK, true}},
    {"pause", {vk::PAUSE, false}},
    {"print_screen", {vk::SNAPSHOT, true}},
    {"scroll_lock", {vk::SCROLL, false}},
};

}  // namespace

WindowsKeyboard::WindowsKeyboard(std::shared_ptr<platform::InputBackend> input)
    : input_(input ? std::move(input) : input_backend()) {}

// The scroll thread presses keys through input_: it must end first.
WindowsKeyboard::~WindowsKeyboard() { stop_scroll(); }

std::optional<SpecialKey> WindowsKeyboard::special_key(const std::string& name) {
  static const std::map<std::string, SpecialKey> table = [] {
    std::map<std::string, SpecialKey> t;
    for (const auto& [n, k] : SPECIAL_KEYS) t.emplace(n, k);
    // F1 is virtual key 0x70, so the sum runs from 0x70 to 0x87 for F24.
    for (int i = 1; i <= 24; ++i)
      t.emplace("f" + std::to_string(i), SpecialKey{static_cast<std::uint16_t>(0x6F + i), false});
    return t;
  }();
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

namespace {

// Works on a copy and keeps the key, scan code and other flags, so a release matches its press.
Input lifted(Input record) {
  record.ki.flags |= KEYEVENTF_KEYUP;
  return record;
}

// Unicode records share virtual key 0, so they are told apart by their UTF-16 unit, moved above
// the 16-bit keys: the character "A" gives 0x10041, the A key 0x41. The key-up flag plays no part,
// so a press and its release have one id.
std::uint32_t record_id(const Input& record) {
  return (record.ki.flags & KEYEVENTF_UNICODE) ? 0x10000u + record.ki.scan : record.ki.vk;
}

}  // namespace

Input WindowsKeyboard::special_record(const SpecialKey& key) {
  return Input::keyboard(key.vk, map_virtual_key_to_scan(key.vk), key.extended ? KEYEVENTF_EXTENDEDKEY : 0);
}

std::vector<Input> WindowsKeyboard::character_records(char32_t c) {
  if (c < 0x10000) {
    std::int16_t scan = vk_key_scan(static_cast<char16_t>(c));
    // The low byte is the virtual key and the high byte the modifiers; -1 means the layout has no
    // key for it. 0x0041 goes out as key 0x41, but 0x0141 needs Shift and falls through to the
    // Unicode record.
    if (scan != -1 && (scan >> 8) == 0) {
      auto key = static_cast<std::uint16_t>(scan & 0xFF);
      return {Input::keyboard(key, map_virtual_key_to_scan(key), 0)};
    }
    return {Input::keyboard(0, static_cast<std::uint16_t>(c), KEYEVENTF_UNICODE)};
  }
  // Beyond 16 bits: the two UTF-16 halves, in order.
  char32_t v = c - 0x10000;
  // For U+1F600, v is 0xF600, which gives 0xD83D and 0xDE00.
  auto high = static_cast<std::uint16_t>(0xD800 + (v >> 10));
  auto low = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
  return {Input::keyboard(0, high, KEYEVENTF_UNICODE), Input::keyboard(0, low, KEYEVENTF_UNICODE)};
}

// down_ is a set, so repeated presses of a key count once and a single release clears them.
void WindowsKeyboard::send(const Input& record) {
  if (record.ki.flags & KEYEVENTF_KEYUP) {
    down_.erase(record_id(record));
  } else {
    down_.insert(record_id(record));
  }
  input_->send_input(record);
}

void WindowsKeyboard::stroke(const std::vector<Input>& downs) {
  std::lock_guard lock(send_mu_);
  // The held keys are collected before anything is sent, because the sends below change down_.
  std::vector<Input> held;
  for (const Input& d : downs)
    if (down_.count(record_id(d))) held.push_back(d);
  // With "a" held, typing "a" sends up then down and leaves it down; with "a" free it sends down
  // then up.
  for (const Input& h : held) send(lifted(h));
  for (const Input& d : downs) send(d);
  // A held key stays down after its stroke, still the command's to release:
  // pressing it once more would type the character a second time.
  for (const Input& d : downs)
    if (std::find(held.begin(), held.end(), d) == held.end()) send(lifted(d));
}

void WindowsKeyboard::send_key(const Key& key, bool up) {
  std::vector<Input> records;
  if (std::optional<SpecialKey> special = special_key(key.name)) {
    records = {special_record(*special)};
  } else {
    // A key marked special is not read as a character, even when its name is a single one.
    if (key.special) throw ValueError("Invalid key: " + key.repr() + " is no special key");
    std::optional<std::u32string> chars = decode_utf8(key.name);
    if (!chars || chars->size() != 1) refuse_unknown_key(key);
    records = character_records((*chars)[0]);
  }
  // The records are complete before the lock is taken, so a refused key sends nothing. Both halves
  // of a character beyond 16 bits go out under one lock.
  std::lock_guard lock(send_mu_);
  for (const Input& r : records) send(up ? lifted(r) : r);
}

bool WindowsKeyboard::is_key_name(const std::string& name) const {
  std::optional<std::u32string> chars = decode_utf8(name);
  return special_key(name).has_value() || (chars && chars->size() == 1);
}

void WindowsKeyboard::key_down(const Key& key) { send_key(key, false); }
void WindowsKeyboard::key_up(const Key& key) { send_key(key, true); }

void WindowsKeyboard::typewrite(const std::string& text) {
  std::optional<std::u32string> chars = decode_utf8(text);
  if (!chars) throw ValueError("WindowsKeyboard.typewrite(): the text is not valid UTF-8");
  // Enter and Tab are built on first use and then kept, scan codes included, for the life of the
  // process.
  static const Input enter = special_record(*special_key("enter"));
  static const Input tab = special_record(*special_key("tab"));
  TextScope one_text(*input_);
  for (char32_t c : *chars) {
    // Each control character gets its own stroke, so "\r\n" presses Enter twice.
    if (c == U'\n' || c == U'\r' || c == U'\t') {
      stroke({c == U'\t' ? tab : enter});
    } else {
      // The lock is taken per stroke: a key event from another thread can fall between two
      // characters but not inside one.
      stroke(character_records(c));
    }
  }
}

const OperationTable& WindowsKeyboard::windows_keyboard_operations() {
  static const OperationTable table = [] {
    OperationTable t = Keyboard::keyboard_operations();
    t.def("typewrite", [](Driver& self, const Json& args) {
      ArgReader a(self, "typewrite", args);
      std::string text = a.text("text");
      a.done();
      // The text is captured by value, so it outlives the arguments; the driver is held by
      // reference.
      return [=, &self] {
        static_cast<WindowsKeyboard&>(self).typewrite(text);
        return Json();
      };
    });
    return t;
  }();
  return table;
}

}  // namespace corvane
