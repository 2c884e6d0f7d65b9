/*
 * Plays input records against an in-memory desktop and logs them, so that a caller can read back
 * both what was asked and what came of it. send_input logs the batch and runs each record through
 * apply, which moves the cursor, updates the held buttons and keys and passes key presses on to
 * type_key or type_code_unit. Typed text stays in UTF-16 until typed_text converts it. The public
 * methods here take mu_ themselves, while the private helpers rely on their caller's lock; mu_ is
 * not recursive, so a helper must not call a public method that locks.
 */
#include "lib/platform/input_recorder.h"

#include <algorithm>
#include <cmath>

#include "lib/common/utf8.h"

namespace corvane::platform {

namespace {

// Lifts character ids above the 16-bit virtual keys: the key A is held as 0x41, the character 'A'
// as 0x10041.
constexpr std::uint32_t UNICODE_KEY = 0x10000;

}  // namespace

InputRecorder::InputRecorder() = default;

unsigned InputRecorder::send_input(const std::vector<Input>& inputs) {
  std::lock_guard<std::mutex> lock(mu_);
  // The batch is logged and applied under one lock, so a reader never sees half of it. No record
  // is refused: the count returned is the batch size.
  calls_.push_back(Call{Call::Kind::SendInput, inputs, {}});
  for (const Input& in : inputs) apply(in);
  return static_cast<unsigned>(inputs.size());
}

std::optional<CursorPoint> InputRecorder::cursor_position() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!cursor_readable_) return std::nullopt;
  return cursor_;
}

bool InputRecorder::set_cursor_position(int x, int y) {
  std::lock_guard<std::mutex> lock(mu_);
  // Logged as asked, before clamping: (-5, 2000) on a 1920 x 1080 screen stays so in the log,
  // while cursor_ ends at (0, 1079).
  calls_.push_back(Call{Call::Kind::SetCursorPos, {}, CursorPoint{x, y}});
  cursor_ = CursorPoint{x, y};
  clamp_cursor();
  return true;
}

ScreenFrame InputRecorder::screen_frame() {
  std::lock_guard<std::mutex> lock(mu_);
  return screen_;
}

void InputRecorder::clamp_cursor() {
  // std::clamp needs an upper bound not below the lower one, so a screen of width 0 gives 0 here,
  // not -1.
  int max_x = std::max(0, static_cast<int>(screen_.width) - 1);
  int max_y = std::max(0, static_cast<int>(screen_.height) - 1);
  cursor_.x = std::clamp(cursor_.x, 0, max_x);
  cursor_.y = std::clamp(cursor_.y, 0, max_y);
}

void InputRecorder::apply(const Input& in) {
  if (in.type == INPUT_MOUSE) {
    const MouseInput& m = in.mi;
    if (m.flags & MOUSEEVENTF_MOVE) {
      if (m.flags & MOUSEEVENTF_ABSOLUTE) {
        // Normalised 0..65535 over the screen, truncated to pixels.
        cursor_.x =
            static_cast<int>(std::floor(static_cast<double>(m.dx) * std::trunc(screen_.width) / 65536.0));
        cursor_.y =
            static_cast<int>(std::floor(static_cast<double>(m.dy) * std::trunc(screen_.height) / 65536.0));
      } else {
        cursor_.x += m.dx;
        cursor_.y += m.dy;
      }
      // Clamped after each record, so travel past an edge is lost: from x 1910, +50 and then -50
      // ends at 1869.
      clamp_cursor();
    }
    const char* x_button = m.mouse_data == XBUTTON1 ? "x1" : m.mouse_data == XBUTTON2 ? "x2" : nullptr;
    if (m.flags & MOUSEEVENTF_LEFTDOWN) buttons_.insert("left");
    if (m.flags & MOUSEEVENTF_LEFTUP) buttons_.erase("left");
    if (m.flags & MOUSEEVENTF_RIGHTDOWN) buttons_.insert("right");
    if (m.flags & MOUSEEVENTF_RIGHTUP) buttons_.erase("right");
    if (m.flags & MOUSEEVENTF_MIDDLEDOWN) buttons_.insert("middle");
    if (m.flags & MOUSEEVENTF_MIDDLEUP) buttons_.erase("middle");
    if ((m.flags & MOUSEEVENTF_XDOWN) && x_button) buttons_.insert(x_button);
    if ((m.flags & MOUSEEVENTF_XUP) && x_button) buttons_.erase(x_button);
    if (m.flags & MOUSEEVENTF_WHEEL) wheel_ += m.mouse_data;
    if (m.flags & MOUSEEVENTF_HWHEEL) hwheel_ += m.mouse_data;
    return;
  }
  const KeyboardInput& k = in.ki;
  bool up = (k.flags & KEYEVENTF_KEYUP) != 0;
  // A release finds its press only if it carries the same unicode flag, since the flag decides the
  // id.
  std::uint32_t id = (k.flags & KEYEVENTF_UNICODE) ? UNICODE_KEY + k.scan : k.vk;
  if (up) {
    keys_.erase(id);
    return;
  }
  keys_.insert(id);
  if (k.flags & KEYEVENTF_UNICODE) {
    type_code_unit(static_cast<char16_t>(k.scan));
  } else {
    type_key(k.vk);
  }
}

void InputRecorder::type_key(std::uint16_t key) {
  if (key == vk::RETURN) {
    typed_ += u'\n';
  } else if (key == vk::TAB) {
    typed_ += u'\t';
  } else if (key == vk::BACK) {
    if (!typed_.empty()) typed_.pop_back();
  } else {
    // Ctrl combinations type nothing, so Ctrl+C adds no "c". Enter, Tab and Backspace were handled
    // above, whatever modifiers are held.
    bool ctrl = keys_.count(vk::CONTROL) || keys_.count(vk::LCONTROL) || keys_.count(vk::RCONTROL);
    bool shift = keys_.count(vk::SHIFT) || keys_.count(vk::LSHIFT) || keys_.count(vk::RSHIFT);
    char16_t c = ctrl ? 0 : us_layout_character(key, shift);
    if (c != 0) typed_ += c;
  }
}

void InputRecorder::type_code_unit(char16_t unit) { typed_ += unit; }

std::vector<InputRecorder::Call> InputRecorder::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<Input> InputRecorder::inputs() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Input> out;
  for (const Call& c : calls_) out.insert(out.end(), c.inputs.begin(), c.inputs.end());
  return out;
}

std::vector<CursorPoint> InputRecorder::cursor_sets() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<CursorPoint> out;
  for (const Call& c : calls_)
    if (c.kind == Call::Kind::SetCursorPos) out.push_back(c.point);
  return out;
}

// Held buttons and keys, the cursor and the screen survive: a Shift pressed before the call still
// shifts what is typed after it.
void InputRecorder::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
  typed_.clear();
  wheel_ = 0;
  hwheel_ = 0;
}

std::set<std::string> InputRecorder::buttons_down() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buttons_;
}

std::set<std::uint32_t> InputRecorder::keys_down() const {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_;
}

std::string InputRecorder::typed_text() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  for (size_t i = 0; i < typed_.size(); ++i) {
    char32_t c = typed_[i];
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra
    // step skips the second half.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < typed_.size() && typed_[i + 1] >= 0xDC00 &&
        typed_[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (typed_[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

int InputRecorder::wheel_total() const {
  std::lock_guard<std::mutex> lock(mu_);
  return wheel_;
}

int InputRecorder::hwheel_total() const {
  std::lock_guard<std::mutex> lock(mu_);
  return hwheel_;
}

void InputRecorder::set_screen(double width, double height) {
  std::lock_guard<std::mutex> lock(mu_);
  screen_ = ScreenFrame{width, height};
  clamp_cursor();
}

// Moves the cursor without logging a call, so cursor_sets() does not list it.
void InputRecorder::set_cursor(int x, int y) {
  std::lock_guard<std::mutex> lock(mu_);
  cursor_ = CursorPoint{x, y};
  clamp_cursor();
}

void InputRecorder::set_cursor_readable(bool readable) {
  std::lock_guard<std::mutex> lock(mu_);
  cursor_readable_ = readable;
}

}  // namespace corvane::platform
