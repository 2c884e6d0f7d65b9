// The desktop keyboard driver against the input recorder: the record of each
// key, refused keys, and typed text (ASCII and beyond).
#include "lib/drivers/windows/keyboard.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/common/errors.h"
#include "lib/drivers/mac/keyboard.h"
#include "lib/platform/input_recorder.h"

namespace corvane {
namespace {

using namespace platform;

// Each test drives the keyboard against a recorder and compares the exact input records it sends.
// A key found on the layout goes out as virtual key plus scan code, and a character that is not
// there or needs Shift goes out as UTF-16 units with the Unicode flag. Beside its list of records,
// the recorder tracks which keys are down, and the driver keeps its own set of held keys; the
// later tests check that the two agree after typing and releasing.
constexpr std::uint32_t EXT = KEYEVENTF_EXTENDEDKEY;
constexpr std::uint32_t UP = KEYEVENTF_KEYUP;
constexpr std::uint32_t UNI = KEYEVENTF_UNICODE;

// Removes the waits, so that timed operations finish at once.
class TestKeyboard : public WindowsKeyboard {
 public:
  using WindowsKeyboard::WindowsKeyboard;
  void pause(double) override {}
};

// The recorder is declared before the keyboard because the keyboard is constructed from it.
struct Fixture {
  std::shared_ptr<InputRecorder> rec = std::make_shared<InputRecorder>();
  TestKeyboard keyboard{rec};
};

// For Unicode records the virtual key is 0 and the scan field carries the UTF-16 unit, so key(0,
// 0x41, UNI) is the character "A" while key(0x41, 0x1E, 0) is the key that types "a".
Input key(std::uint16_t v, std::uint16_t scan, std::uint32_t flags) {
  return Input::keyboard(v, scan, flags);
}

// The extended flag is part of a key's identity: "alt_gr" and "alt_r" share virtual key and scan
// code and differ in this flag alone. A release repeats the record of the press with the key-up
// flag added, so a flag missing on one side would make the two disagree.
TEST(WindowsKeyboard, KeyRecords) {
  struct Case {
    const char* method;
    const char* key;
    Input expected;
  };
  const Case cases[] = {
      {"key_down", "shift", key(0xA0, 0x2A, 0)},
      {"key_up", "shift", key(0xA0, 0x2A, UP)},
      {"key_down", "shift_r", key(0xA1, 0x36, 0)},
      {"key_down", "alt_gr", key(0xA5, 0x38, 0)},
      {"key_down", "alt_r", key(0xA5, 0x38, EXT)},
      {"key_down", "ctrl", key(0x11, 0x1D, 0)},
      {"key_up", "page_up", key(0x21, 0x49, EXT | UP)},
      {"key_down", "f13", key(0x7C, 0x64, 0)},
      {"key_down", "f1", key(0x70, 0x3B, 0)},
      {"key_down", "media_volume_up", key(0xAF, 0x30, EXT)},
      {"key_down", "menu", key(0x5D, 0x5D, 0)},
      {"key_down", "a", key(0x41, 0x1E, 0)},
      {"key_down", "7", key(0x37, 0x08, 0)},
      {"key_down", " ", key(0x20, 0x39, 0)},
      {"key_down", "A", key(0, 0x41, UNI)},  // needs Shift: sent as the character
      {"key_up", "!", key(0, 0x21, UNI | UP)},
      {"key_down", "é", key(0, 0xE9, UNI)},  // not on the layout
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.key);
    // A new recorder for each case, so the list must hold exactly the one record.
    Fixture f;
    f.keyboard.bind(c.method)(Json{c.key});
    EXPECT_EQ(f.rec->inputs(), std::vector<Input>{c.expected});
  }
}

// Names are case-sensitive, and anything that is not a name must be exactly one character. "PGUP"
// belongs to the special keys and is not accepted as text, and "\xC3" is the first byte of a
// two-byte character without its second.
TEST(WindowsKeyboard, RefusesWhatIsNoKey) {
  for (const char* bad : {"Shift", "PGUP", "", "ab", "ctrl+c", "\xC3"}) {
    SCOPED_TRACE(bad);
    Fixture f;
    EXPECT_THROW(f.keyboard.key_down(Key::text(bad)), ValueError);
    EXPECT_THROW(f.keyboard.key_up(Key::text(bad)), ValueError);
    EXPECT_TRUE(f.rec->inputs().empty());
    // The name check and key_down have to agree, otherwise a mode could load and then fail when
    // its action runs.
    EXPECT_FALSE(f.keyboard.is_key_name(bad)) << "a mode naming it is refused when it loads";
  }
  for (const char* good : {"left", "space", "page_up", "f12", "w", "\xC3\xA9"}) {
    Fixture f;
    EXPECT_TRUE(f.keyboard.is_key_name(good)) << good;
    EXPECT_NO_THROW(f.keyboard.key_down(Key::text(good))) << good;
  }
  Fixture f;
  // The number 5 is not the key "5": keys are given as strings.
  EXPECT_THROW(f.keyboard.bind("key_down")(Json{5}), TypeError);
  // A special key is looked up in its own table, and an unknown one is refused before any record
  // is sent.
  EXPECT_THROW(f.keyboard.key_down(Key::special_key("hyper")), ValueError);
  EXPECT_TRUE(f.rec->inputs().empty());
}

// "PGUP" works here although key_down refuses it as text, because press_special takes it as a
// special key. Text names such as "up" come to the same kind of record.
TEST(WindowsKeyboard, BaseOperationsReachTheSpecialKeys) {
  Fixture f;
  f.keyboard.bind("press_special")(Json{"press", "PGUP"});  // the key map's special key
  f.keyboard.bind("press_special")(Json{"release", "PGUP"});
  f.keyboard.bind("hold")(Json{"up"});  // a special-key name given as text
  f.keyboard.bind("release")(Json{"up"});
  EXPECT_EQ(f.rec->inputs(), (std::vector<Input>{key(0x21, 0x49, EXT), key(0x21, 0x49, EXT | UP),
                                                 key(0x26, 0x48, EXT), key(0x26, 0x48, EXT | UP)}));
  EXPECT_TRUE(f.rec->keys_down().empty());
}

// Every character is a full stroke, down then up, and both "\n" and "\r" press Enter. In "Hi", the
// H needs Shift and goes as a character, while the i uses its key. U+1F600 splits into 0xD83D and
// 0xDE00: less 0x10000 it is 0xF600, whose upper ten bits are 0x3D and lower ten 0x200.
TEST(WindowsKeyboard, TypewriteRecords) {
  struct Case {
    const char* text;
    std::vector<Input> expected;
  };
  const Case cases[] = {
      {"Hi\n",
       {key(0, 'H', UNI), key(0, 'H', UNI | UP), key(0x49, 0x17, 0), key(0x49, 0x17, UP), key(0x0D, 0x1C, 0),
        key(0x0D, 0x1C, UP)}},
      {"a\tb",
       {key(0x41, 0x1E, 0), key(0x41, 0x1E, UP), key(0x09, 0x0F, 0), key(0x09, 0x0F, UP), key(0x42, 0x30, 0),
        key(0x42, 0x30, UP)}},
      {"\r", {key(0x0D, 0x1C, 0), key(0x0D, 0x1C, UP)}},
      {"ß", {key(0, 0xDF, UNI), key(0, 0xDF, UNI | UP)}},
      // Beyond 16 bits: both UTF-16 halves, pressed and then released.
      {"\xF0\x9F\x98\x80",
       {key(0, 0xD83D, UNI), key(0, 0xDE00, UNI), key(0, 0xD83D, UNI | UP), key(0, 0xDE00, UNI | UP)}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    f.keyboard.bind("typewrite")(Json{c.text});
    EXPECT_EQ(f.rec->inputs(), c.expected);
    // Records are sent one per call and never grouped, not even the two halves of one character.
    for (const auto& call : f.rec->calls()) EXPECT_EQ(call.inputs.size(), 1u);
  }
}

// Typing must not disturb what a command holds: Shift is down before and after, in the driver's
// set and on the desktop alike.
TEST(WindowsKeyboard, TypewriteTypesTheTextAndTouchesNoRecord) {
  const std::string text = "Grüße, Zoë! 1+1=2\tΩ €\n";
  Fixture f;
  f.keyboard.bind("hold")(Json{"shift"});
  f.keyboard.typewrite(text);
  EXPECT_EQ(f.keyboard.held(), (std::set<Key>{Key::text("shift")}));
  EXPECT_EQ(f.rec->keys_down(), (std::set<std::uint32_t>{vk::LSHIFT}));

  // With nothing held, the recorded strokes must read back as exactly the same text, whichever way
  // each character was sent.
  Fixture g;
  g.keyboard.typewrite(text);
  EXPECT_EQ(g.rec->typed_text(), text);
  EXPECT_TRUE(g.rec->keys_down().empty());
  EXPECT_TRUE(g.keyboard.held().empty());

  // The bad byte comes last, yet the valid "ok " is not typed either: the text is decoded in full
  // before the first stroke.
  EXPECT_THROW(g.keyboard.typewrite("ok \xFF"), ValueError);  // not UTF-8: nothing typed
  EXPECT_EQ(g.rec->typed_text(), text);
}

// Dictation may type a key that a command holds down (a timed press still
// running): the key goes up and down again for the stroke and stays down, so
// the text gets its key stroke, typed once, and the command's hold stays.
TEST(WindowsKeyboard, TypewriteOfAHeldKeyStrokesItAndLeavesItHeld) {
  const Input enter = key(0x0D, 0x1C, 0), enter_up = key(0x0D, 0x1C, UP);
  const Input tab = key(0x09, 0x0F, 0), tab_up = key(0x09, 0x0F, UP);
  const Input a = key(0x41, 0x1E, 0), a_up = key(0x41, 0x1E, UP);
  const Input b = key(0x42, 0x30, 0), b_up = key(0x42, 0x30, UP);
  const Input u = key(0, 0xFC, UNI), u_up = key(0, 0xFC, UNI | UP);
  const Input hi = key(0, 0xD83D, UNI), hi_up = key(0, 0xD83D, UNI | UP);
  const Input lo = key(0, 0xDE00, UNI), lo_up = key(0, 0xDE00, UNI | UP);
  const Input lo2 = key(0, 0xDE01, UNI), lo2_up = key(0, 0xDE01, UNI | UP);
  struct Case {
    const char* held;
    const char* text;
    // Units sent as characters are listed as 0x10000 plus the unit, which keeps them apart from
    // virtual keys: "ü" is 0x100FC.
    std::set<std::uint32_t> down;  // on the desktop while the command holds
    std::vector<Input> typed;      // the records of the text
  };
  // A held key is stroked in reverse order, up then down, so it ends down. In "aba" with "a" held,
  // both a's are reversed and b is an ordinary stroke. U+1F601 shares the unit 0xD83D with the
  // held U+1F600, so that unit is lifted and pressed again, while 0xDE01 is typed normally and the
  // held 0xDE00 is not touched.
  const Case cases[] = {
      {"enter", "a\nb", {vk::RETURN}, {a, a_up, enter_up, enter, b, b_up}},
      {"enter", "\r\n", {vk::RETURN}, {enter_up, enter, enter_up, enter}},
      {"tab", "\t", {vk::TAB}, {tab_up, tab}},
      {"a", "aba", {'A'}, {a_up, a, b, b_up, a_up, a}},
      {"ü", "ü", {0x10000 + 0xFC}, {u_up, u}},
      // Beyond 16 bits: both halves; a character sharing the first half lifts only that one.
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", {0x1D83D, 0x1DE00}, {hi_up, lo_up, hi, lo}},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", {0x1D83D, 0x1DE00}, {hi_up, hi, lo2, lo2_up}},
      {"b", "a", {'B'}, {a, a_up}},  // another key held: nothing of it changes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held) + " held, typing " + c.text);
    Fixture f;
    f.keyboard.bind("hold")(Json{c.held});
    // Drops the records of the hold, so that only those of the text are compared. The recorder
    // still knows the key is down, as the last case needs.
    f.rec->clear();
    f.keyboard.typewrite(c.text);
    EXPECT_EQ(f.rec->inputs(), c.typed);
    EXPECT_EQ(f.rec->keys_down(), c.down) << "the command's key is down as before";
    EXPECT_EQ(f.keyboard.held(), (std::set<Key>{Key::text(c.held)}));
    // The release sends key-up only if typing left the hold in place, so this proves that no key
    // is stranded.
    f.keyboard.bind("release")(Json{c.held});
    EXPECT_TRUE(f.rec->keys_down().empty()) << "the command's release lets the key go";
  }
}

// The Mac class sends the same records, Windows codes included, and refuses the same names; only
// its class name differs here.
TEST(MacKeyboard, IsTheDesktopKeyboardUnchanged) {
  auto rec = std::make_shared<InputRecorder>();
  MacKeyboard keyboard(rec);
  EXPECT_EQ(keyboard.class_name(), "MacKeyboard");
  keyboard.bind("key_down")(Json{"alt_r"});
  keyboard.bind("key_up")(Json{"alt_r"});
  keyboard.bind("typewrite")(Json{"Ok"});
  EXPECT_EQ(rec->inputs(),
            (std::vector<Input>{key(0xA5, 0x38, EXT), key(0xA5, 0x38, EXT | UP), key(0, 'O', UNI),
                                key(0, 'O', UNI | UP), key(0x4B, 0x25, 0), key(0x4B, 0x25, UP)}));
  EXPECT_THROW(keyboard.bind("key_down")(Json{"PGDN"}), ValueError);
}

}  // namespace
}  // namespace corvane
