// The operation tables: the vocabulary of mode files with its once-per-
// activation rule, alias binding, chains, argument errors and the calls that
// end a pose on its falling edge.
#include <gtest/gtest.h>

#include <algorithm>

#include "lib/drivers/base/args.h"
#include "lib/drivers/base/display.h"
#include "lib/drivers/base/driver.h"
#include "lib/drivers/base/sound_player.h"
#include "lib/drivers/base/recording_drivers.h"

namespace corvane {
namespace {

using testing::RecordingKeyboard;
using testing::RecordingMouse;
using testing::RecordingPad;

// A sound player for tests without sound files or a device: the log callback drops its messages
// and playback does nothing. Error messages for its operations still say SoundPlayer, not the name
// of this class.
class SilentSoundPlayer : public SoundPlayer {
 public:
  SilentSoundPlayer() : SoundPlayer(Options{"/nonexistent/sounds", {}, [](Level, const std::string&) {}}) {}

 protected:
  void play_audio_data(const AudioData&, int) override {}
};

// One driver of each kind. Tests that compare logs create a new set for each case, so that entries
// from one call cannot show up in the check of another.
struct Drivers {
  RecordingKeyboard keyboard;
  RecordingMouse mouse;
  RecordingPad pad;
  Display display{1920, 1080};
  SilentSoundPlayer sound;

  Driver& get(const std::string& kind) {
    if (kind == "keyboard") return keyboard;
    if (kind == "mouse") return mouse;
    if (kind == "pad") return pad;
    if (kind == "display") return display;
    // Every kind not matched above ends here, not just "sound", so a mistyped kind in a table row
    // would be tried on the sound player.
    return sound;
  }
};

// One name a mode file may use: the name as written, the name of the operation it is bound to, and
// whether that operation runs once per activation. For example, the keyboard's "click" is bound to
// "press" and runs once.
struct VocabularyRow {
  const char* driver;
  const char* method;
  const char* defined;
  bool once;
};

// Two tests read this table, one to check each row and one to check that no name is left out, so a
// new operation or alias needs a row here. The direction of an alias depends on the driver:
// "click" leads to "press" on the keyboard, but "press" leads to "click" on the mouse. Holds,
// presses and chains run once; combos, toggles and releases do not.
const VocabularyRow kVocabulary[] = {
    {"keyboard", "key_down", "key_down", false},
    {"keyboard", "key_up", "key_up", false},
    {"keyboard", "toggle", "toggle", false},
    {"keyboard", "hold", "hold", true},
    {"keyboard", "single_hold", "single_hold", true},
    {"keyboard", "release", "release", false},
    {"keyboard", "start_scroll", "start_scroll", false},
    {"keyboard", "stop_scroll", "stop_scroll", false},
    {"keyboard", "press", "press", true},
    {"keyboard", "click", "press", true},
    {"keyboard", "press_special", "press_special", true},
    {"keyboard", "press_two_keys", "press_two_keys", true},
    {"keyboard", "press_two_keys_v2", "press_two_keys_v2", true},
    {"keyboard", "combo", "combo", false},
    {"keyboard", "combo_click", "combo", false},
    {"keyboard", "combo_press", "combo", false},
    {"keyboard", "sleep", "sleep", false},
    {"keyboard", "chain", "chain", true},
    {"mouse", "move", "move", false},
    {"mouse", "move_to", "move_to", false},
    {"mouse", "scroll", "scroll", false},
    {"mouse", "mouse_down", "mouse_down", false},
    {"mouse", "mouse_up", "mouse_up", false},
    {"mouse", "zoom", "zoom", false},
    {"mouse", "hold", "hold", true},
    {"mouse", "release", "release", false},
    {"mouse", "toggle", "toggle", false},
    {"mouse", "click", "click", true},
    {"mouse", "press", "click", true},
    {"mouse", "combo", "combo", false},
    {"mouse", "combo_click", "combo", false},
    {"mouse", "combo_press", "combo", false},
    {"mouse", "double_click", "double_click", true},
    {"mouse", "sleep", "sleep", false},
    {"mouse", "chain", "chain", true},
    {"pad", "button_down", "button_down", false},
    {"pad", "buttons_down", "button_down", false},
    {"pad", "button_up", "button_up", false},
    {"pad", "release", "button_up", false},
    {"pad", "release_buttons", "button_up", false},
    {"pad", "buttons_up", "button_up", false},
    {"pad", "hold_button", "hold_button", true},
    {"pad", "hold", "hold_button", true},
    {"pad", "hold_buttons", "hold_button", true},
    {"pad", "press_button", "press_button", true},
    {"pad", "press", "press_button", true},
    {"pad", "click", "press_button", true},
    {"pad", "press_buttons", "press_button", true},
    {"pad", "combo", "combo", false},
    {"pad", "combo_click", "combo", false},
    {"pad", "combo_press", "combo", false},
    {"pad", "toggle_button", "toggle_button", false},
    {"pad", "toggle", "toggle_button", false},
    {"pad", "toggle_buttons", "toggle_button", false},
    {"pad", "left_joystick", "left_joystick", false},
    {"pad", "right_joystick", "right_joystick", false},
    {"pad", "left_trigger", "left_trigger", false},
    {"pad", "right_trigger", "right_trigger", false},
    {"pad", "update", "update", false},
    {"pad", "reset", "reset", false},
    {"pad", "sleep", "sleep", false},
    {"pad", "chain", "chain", true},
    {"display", "sleep", "sleep", false},
    {"display", "chain", "chain", true},
    {"sound", "play_sound", "play_sound", false},
    {"sound", "sleep", "sleep", false},
    {"sound", "chain", "chain", true},
};

TEST(DriverVocabulary, EveryNameHasItsDefinedNameAndOnceRule) {
  Drivers d;
  for (const auto& row : kVocabulary) {
    SCOPED_TRACE(std::string(row.driver) + "." + row.method);
    // bind() only looks the name up. Nothing is pressed until the result is called with arguments,
    // so all rows can share one set of drivers.
    BoundOperation op = d.get(row.driver).bind(row.method);
    EXPECT_EQ(op.name(), row.defined);
    EXPECT_EQ(op.once_per_activation(), row.once);
    // Only chain carries the mark; the others are once-only by their name.
    EXPECT_EQ(op.single_action(), std::string(row.method) == "chain");
  }
}

// The opposite direction to the test above: an operation that a driver offers without a row here
// fails. Lists are compared and not sets, so a name held twice fails as well.
TEST(DriverVocabulary, TablesHoldExactlyTheVocabulary) {
  Drivers d;
  for (const char* kind : {"keyboard", "mouse", "pad", "display", "sound"}) {
    SCOPED_TRACE(kind);
    std::vector<std::string> expected;
    for (const auto& row : kVocabulary)
      if (std::string(row.driver) == kind) expected.push_back(row.method);
    std::vector<std::string> names = d.get(kind).operations().names();
    // Both sides are sorted because the order of the table carries no meaning.
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }
}

TEST(DriverVocabulary, UnknownOperationNamesTheClass) {
  RecordingKeyboard kb;
  try {
    // The lookup itself throws, before there are any arguments. The message names the concrete
    // class, RecordingKeyboard, and not the base class that holds the table.
    kb.bind("type_text");
    FAIL();
  } catch (const MissingMemberError& e) {
    EXPECT_EQ(e.member(), "type_text");
    EXPECT_STREQ(e.what(), "'RecordingKeyboard' object has no attribute 'type_text'");
  }
}

// ------------------------------------------------------------------ aliases

class OverridingKeyboard : public RecordingKeyboard {
 public:
  // Writes a line of its own and presses nothing, so the log shows whether a name reached this
  // override or the base operation.
  void press(const std::vector<Key>& keys, double) override { log.add("own press " + keys.at(0).name); }
  void combo(const Key& key, long long, double) override { log.add("own combo " + key.name); }
};

class OverridingPad : public RecordingPad {
 public:
  // Leaves the pad's state alone; only the log line tells that the call came through here.
  void button_down(const std::vector<ButtonName>&) override { log.add("own button_down"); }
};

TEST(DriverAliases, KeyboardAndMouseAliasesStayOnTheBaseOperation) {
  OverridingKeyboard kb;
  kb.bind("press")(Json{"a"});
  kb.bind("click")(Json{"a"});
  // "combo" reaches the override, which logs one line. "combo_click" runs the base combo, but that
  // one presses through the virtual press(), so with a count of 1 it logs "own press a". An alias
  // passes over the override of its own operation, not the overrides which that operation calls.
  kb.bind("combo")(Json{"a", 1});
  kb.bind("combo_click")(Json{"a", 1});
  EXPECT_EQ(kb.log.entries(), (std::vector<std::string>{"own press a", "down a", "wait 0.1", "up a",
                                                        "own combo a", "own press a"}));

  testing::NativeClickMouse mouse;
  mouse.bind("click")(Json{"left"});
  mouse.bind("press")(Json{"left"});
  mouse.bind("double_click")(Json{"left"});  // the base double click clicks with the driver's own click
  // The first line is "click" through the driver's own version. The next three are "press", the
  // base click with its wait of 0.1. The last three are the double click: two native clicks with
  // one wait between them.
  EXPECT_EQ(mouse.log.entries(), (std::vector<std::string>{"native click left", "down left", "wait 0.1", "up left",
                                                           "native click left", "wait 0.1", "native click left"}));
}

TEST(DriverAliases, GamepadAliasesFollowOverrides) {
  OverridingPad pad;
  pad.bind("buttons_down")(Json{"a"});
  pad.bind("hold")(Json{"a"});  // hold_button presses through the override too
  EXPECT_EQ(pad.log.entries(), (std::vector<std::string>{"own button_down", "own button_down"}));
  // Bound operations can be compared: an alias and the defined name on the same driver give equal
  // results.
  EXPECT_EQ(pad.bind("hold"), pad.bind("hold_button"));
  EXPECT_EQ(pad.bind("release"), pad.bind("button_up"));
}

// -------------------------------------------------------------------- chain

TEST(DriverChain, PausesBetweenActionsOnly) {
  struct Case {
    const char* name;
    Json actions;
    double interval;
    std::vector<std::string> log;
  };
  // Three actions give two pauses. An interval of 0 or less logs no wait at all, not a wait of 0.
  // Whether a pause follows an entry depends on its action: in the row with several entries both
  // entries of the first action are followed by 0.1, while "down b" and "up b" in the last action
  // have nothing between them.
  const Case cases[] = {
      {"no actions", Json::array(), 0.2, {}},
      {"one action never pauses", Json::parse(R"([{"key_down": ["a"]}])"), 0.2, {"down a"}},
      {"three actions", Json::parse(R"([{"key_down": ["a"]}, {"key_down": ["b"]}, {"key_up": ["a"]}])"), 0.2,
       {"down a", "wait 0.2", "down b", "wait 0.2", "up a"}},
      {"interval 0", Json::parse(R"([{"key_down": ["a"]}, {"key_up": ["a"]}])"), 0.0, {"down a", "up a"}},
      {"negative interval", Json::parse(R"([{"key_down": ["a"]}, {"key_up": ["a"]}])"), -1.0, {"down a", "up a"}},
      {"empty action adds no pause", Json::parse(R"([{}, {"key_down": ["a"]}])"), 0.0, {"down a"}},
      {"several entries pause after each unless last",
       Json::parse(R"([{"key_down": ["a"], "key_up": ["a"]}, {"key_down": ["b"], "key_up": ["b"]}])"), 0.1,
       {"down a", "wait 0.1", "up a", "wait 0.1", "down b", "up b"}},
      {"sleep step", Json::parse(R"([{"key_down": ["a"]}, {"sleep": [0.5]}, {"key_up": ["a"]}])"), 0.0,
       {"down a", "wait 0.5", "up a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingKeyboard kb;
    // chain() is called directly here because the interval is a parameter of the method; the next
    // test goes through the operation table.
    kb.chain(c.actions, c.interval);
    EXPECT_EQ(kb.log.entries(), c.log);
  }
}

TEST(DriverChain, ModeFileChainRunsWithoutInterval) {
  RecordingKeyboard kb;
  // The argument list of the bound operation is itself the list of steps. There is no interval in
  // it, so the one wait in the log comes from the sleep step.
  kb.bind("chain")(Json::parse(R"([{"hold": ["a"]}, {"sleep": [0.5]}, {"release": ["a"]}])"));
  EXPECT_EQ(kb.log.entries(), (std::vector<std::string>{"down a", "wait 0.5", "up a"}));
}

TEST(DriverChain, BadStepRunsNothing) {
  struct Case {
    const char* name;
    const char* actions;
    const char* message;
  };
  // The second step is the bad one in each row, and the message counts steps from 1. Types are
  // named in the manner of Python, so a JSON string is 'str'.
  const Case cases[] = {
      {"missing operation", R"([{"hold": ["a"]}, {"jump": []}, {"release": ["a"]}])",
       "RecordingKeyboard.chain() step 2: 'RecordingKeyboard' object has no attribute 'jump'"},
      {"step not an object", R"([{"hold": ["a"]}, "release"])",
       "RecordingKeyboard.chain() step 2 must be an object of operation name to argument list, not 'str'"},
      {"arguments not a list", R"([{"hold": ["a"]}, {"release": "a"}])",
       "RecordingKeyboard.chain() step 2: the arguments of 'release' must be a list, not 'str'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingKeyboard kb;
    try {
      kb.bind("chain")(Json::parse(c.actions));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(kb.log.entries().empty());
    // The valid first step would hold "a". An empty log shows that no call was made, and this
    // shows that the driver does not count the key as held either.
    EXPECT_TRUE(kb.held().empty());
  }
}

TEST(DriverChain, FailingStepStopsTheChain) {
  // A step the device refuses while it runs (a known key) ends the chain there.
  RecordingKeyboard kb;
  // "b" is a valid key name, so the check before the chain lets it pass, and the failure comes
  // only when the device is asked to press it.
  kb.unplugged_key = "b";
  EXPECT_THROW(kb.bind("chain")(Json::parse(R"([{"key_down": ["a"]}, {"key_down": ["b"]}, {"key_up": ["a"]}])")),
               OSError);
  // The first step stays done and the third does not run: "a" has gone down, and the chain itself
  // does not raise it again.
  EXPECT_EQ(kb.log.entries(), (std::vector<std::string>{"down a"}));
}

// ---------------------------------------------------------------- arguments

// A driver call from a mode file that must fail with `message` before any
// key, button or pad state changes.
struct RefusedCall {
  // args is the JSON text of the argument list as a mode file would hold it, and message is the
  // complete text of the error, not a part of it.
  const char* driver;
  const char* method;
  const char* args;
  const char* message;
};

// The size is deduced from the array, so a caller names only the error type. Inside, Error is that
// type and not the base class: an error of an unrelated type passes the catch and fails the test.
// That is why calls with different error types stand in separate tables.
template <class Error, size_t N>
void expect_refused_before_anything_happens(const RefusedCall (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + "." + c.method + " " + c.args);
    Drivers d;
    try {
      // Looking up, checking and running all happen in this line, so the error may come from any
      // of them.
      d.get(c.driver).bind(c.method)(parse_json(c.args));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    // All three logs are checked whichever driver was called. A call refused too late would leave
    // at least one entry, such as a key already down.
    EXPECT_TRUE(d.keyboard.log.entries().empty());
    EXPECT_TRUE(d.mouse.log.entries().empty());
    EXPECT_TRUE(d.pad.log.entries().empty());
  }
}

TEST(DriverArguments, WrongCountOrTypeNamesTheOperation) {
  // The first two rows show both ends of a count check: too many arguments and too few. An
  // operation with optional arguments states its range, as in "from 1 to 3". JSON true is 'bool'
  // and not accepted as a number, and a count of 1.5 is refused rather than rounded.
  const RefusedCall cases[] = {
      {"mouse", "release", R"(["left", 1])", "RecordingMouse.release() takes 1 positional argument but 2 were given"},
      {"mouse", "hold", R"([])", "RecordingMouse.hold() missing required positional argument: 'button'"},
      {"mouse", "hold", R"(["left", "long"])", "RecordingMouse.hold() argument 'duration' must be a number, not 'str'"},
      {"mouse", "combo", R"(["left", 1, 0.1, 2])",
       "RecordingMouse.combo() takes from 1 to 3 positional arguments but 4 were given"},
      {"mouse", "move", R"([1, true])", "RecordingMouse.move() argument 'dy' must be a number, not 'bool'"},
      {"mouse", "click", R"([{"b": 1}])", "RecordingMouse.click() argument 'button' must be str, not 'dict'"},
      {"keyboard", "hold", R"(["w", 1])", "RecordingKeyboard.hold() argument 2 ('keys') must be str, not 'int'"},
      {"keyboard", "combo", R"(["a"])", "RecordingKeyboard.combo() missing required positional argument: 'times'"},
      {"keyboard", "combo", R"(["a", 1.5])", "RecordingKeyboard.combo() argument 'times' must be int, not 'float'"},
      {"keyboard", "stop_scroll", R"([1])", "RecordingKeyboard.stop_scroll() takes 0 positional arguments but 1 was given"},
      {"keyboard", "press", R"("a")", "RecordingKeyboard.press() arguments must be a list, not 'str'"},
      {"keyboard", "sleep", R"(["1"])", "RecordingKeyboard.sleep() argument 'seconds' must be a number, not 'str'"},
      {"pad", "button_down", R"(["a", 1.5])", "RecordingPad.button_down() argument 'buttons' must be str or int, not 'float'"},
      {"pad", "combo", R"(["a"])", "RecordingPad.combo() missing required positional argument: 'times'"},
      {"sound", "play_sound", R"([1])", "SoundPlayer.play_sound() argument 'sound_name' must be str, not 'int'"},
  };
  expect_refused_before_anything_happens<TypeError>(cases);
}

// A wait or a count from a mode file is refused before anything is pressed or
// waited: a huge one would hold a key or an action worker for days, a
// non-finite one cannot be converted at all.
TEST(DriverArguments, WaitsCountsAndNumbersOutOfRangeAreRefusedBeforeAnythingHappens) {
  // Waits end at 3600 seconds and counts at 1000; 3600.5 and 1001 lie just beyond. NaN is refused
  // by the same upper bound, although it compares as neither greater nor smaller than anything.
  // Distances and stick positions only have to be finite. The count of twenty digits is refused
  // for its size and quoted in full.
  const RefusedCall cases[] = {
      {"keyboard", "sleep", R"([1e308])", "RecordingKeyboard.sleep() argument 'seconds' must be at most 3600, not 1e+308"},
      {"keyboard", "sleep", R"([Infinity])", "RecordingKeyboard.sleep() argument 'seconds' must be at most 3600, not inf"},
      {"mouse", "hold", R"(["left", 3600.5])", "RecordingMouse.hold() argument 'duration' must be at most 3600, not 3600.5"},
      {"mouse", "combo", R"(["left", 1e18])", "RecordingMouse.combo() argument 'times' must be at most 1000, not 1e+18"},
      {"mouse", "combo", R"(["left", 2, NaN])", "RecordingMouse.combo() argument 'interval' must be at most 3600, not nan"},
      {"mouse", "move", R"([NaN, 0])", "RecordingMouse.move() argument 'dx' must be a finite number, not nan"},
      {"mouse", "scroll", R"([0, -Infinity])", "RecordingMouse.scroll() argument 'dy' must be a finite number, not -inf"},
      {"keyboard", "single_hold", R"(["a", 86400])",
       "RecordingKeyboard.single_hold() argument 'duration' must be at most 3600, not 86400"},
      {"keyboard", "combo", R"(["a", 1001])", "RecordingKeyboard.combo() argument 'times' must be at most 1000, not 1001"},
      {"keyboard", "combo", R"(["a", 2, 1e9])", "RecordingKeyboard.combo() argument 'interval' must be at most 3600, not 1000000000.0"},
      {"pad", "combo", R"(["a", 99999999999999999999])",
       "RecordingPad.combo() argument 'times' must be at most 1000, not 99999999999999999999"},
      {"pad", "hold_button", R"(["a", 1e300])", "RecordingPad.hold_button() duration must be at most 3600, not 1e+300"},
      {"pad", "press_button", R"(["a", 1e300])", "RecordingPad.press_button() count must be at most 1000, not 1e+300"},
      {"pad", "left_joystick", R"([Infinity, 0])", "RecordingPad.left_joystick() argument 'x' must be a finite number, not inf"},
      {"sound", "play_sound", R"(["beep", 1e300])", "SoundPlayer.play_sound() argument 'wait' must be at most 3600, not 1e+300"},
  };
  expect_refused_before_anything_happens<ValueError>(cases);
  // The bounds themselves are taken, and 0 or less still means no wait or no repeat.
  Drivers d;
  // 1000 is the largest count taken. The interval of 0 keeps waits out of it, and it is enough
  // here that the call does not throw.
  d.mouse.bind("combo")(parse_json(R"(["left", 1000, 0])"));
  // The recording keyboard logs the wait instead of sleeping, so an hour costs the test no time.
  d.keyboard.bind("sleep")(parse_json(R"([3600])"));
  EXPECT_EQ(d.keyboard.log.entries(), std::vector<std::string>{"wait 3600.0"});
  Drivers none;
  // There is no lower bound: -5 repeats mean none, and even -1e300 is accepted and presses
  // nothing.
  none.keyboard.bind("combo")(parse_json(R"(["a", -5, -1e300])"));
  none.pad.bind("press_button")(parse_json(R"(["a", -1e300])"));
  EXPECT_TRUE(none.keyboard.log.entries().empty());
  EXPECT_TRUE(none.pad.log.entries().empty());
}

// A chain checks every step's arguments before its first step runs: a bad
// later step must not leave a key or button held by an earlier one.
TEST(DriverArguments, AChainWithABadStepIsRefusedBeforeItsFirstStep) {
  // The chain puts its own name and the step's number before the step's message; a chain inside a
  // chain does so twice, outermost first. In the row with ["b", 1.5, 2] the last number is taken
  // as the duration, so 1.5 stands where a button is expected and is refused.
  const RefusedCall type_errors[] = {
      {"keyboard", "chain", R"([{"hold": ["a"]}, {"key_down": [1]}, {"release": ["a"]}])",
       "RecordingKeyboard.chain() step 2: RecordingKeyboard.key_down() argument 'key' must be str, not 'int'"},
      {"keyboard", "chain", R"([{"hold": ["a"]}, {"sleep": [0.1]}, {"stop_scroll": [1]}])",
       "RecordingKeyboard.chain() step 3: RecordingKeyboard.stop_scroll() takes 0 positional arguments but 1 was given"},
      {"mouse", "chain", R"([{"hold": ["left"]}, {"move": [1, "far"]}])",
       "RecordingMouse.chain() step 2: RecordingMouse.move() argument 'dy' must be a number, not 'str'"},
      {"pad", "chain", R"([{"hold_button": ["a"]}, {"combo": ["b", 1.5]}])",
       "RecordingPad.chain() step 2: RecordingPad.combo() argument 'times' must be int, not 'float'"},
      {"pad", "chain", R"([{"hold_button": ["a"]}, {"hold_button": ["b", 1.5, 2]}])",
       "RecordingPad.chain() step 2: RecordingPad.hold_button() button must be str or int, not 1.5 (only the last "
       "argument may be a duration or count)"},
      // A chain inside a chain is checked whole as well.
      {"keyboard", "chain", R"([{"hold": ["a"]}, {"chain": [{"key_down": ["b"]}, {"sleep": ["x"]}]}])",
       "RecordingKeyboard.chain() step 2: RecordingKeyboard.chain() step 2: RecordingKeyboard.sleep() argument "
       "'seconds' must be a number, not 'str'"},
  };
  expect_refused_before_anything_happens<TypeError>(type_errors);
  // The first three rows repeat the limits on waits and counts, the others test key names. Names
  // are case-sensitive: "ctrl" is accepted and "Ctrl" is not. "ab" and "tab" fail because a name
  // of more than one character has to be in the list of special keys.
  const RefusedCall value_errors[] = {
      {"keyboard", "chain", R"([{"hold": ["a"]}, {"sleep": [0.1]}, {"single_hold": ["b", 1e308]}])",
       "RecordingKeyboard.chain() step 3: RecordingKeyboard.single_hold() argument 'duration' must be at most 3600, "
       "not 1e+308"},
      {"mouse", "chain", R"([{"mouse_down": ["left"]}, {"combo": ["left", 1e18]}])",
       "RecordingMouse.chain() step 2: RecordingMouse.combo() argument 'times' must be at most 1000, not 1e+18"},
      {"pad", "chain", R"([{"hold_button": ["a"]}, {"press_button": ["b", 1e300]}])",
       "RecordingPad.chain() step 2: RecordingPad.press_button() count must be at most 1000, not 1e+300"},
      // Key names are checked too, also those a call translates ("PGUP") and
      // those a press of a recorded key or pair names.
      {"keyboard", "chain", R"([{"key_down": ["shift"]}, {"press": ["nokey"]}])",
       "RecordingKeyboard.chain() step 2: Invalid key: 'nokey' is neither a special-key name nor one character"},
      {"keyboard", "chain", R"([{"hold": ["a"]}, {"sleep": [0.1]}, {"hold": ["b", "ctrl", "Ctrl"]}])",
       "RecordingKeyboard.chain() step 3: Invalid key: 'Ctrl' is neither a special-key name nor one character"},
      {"keyboard", "chain", R"([{"press_special": ["press", "PGUP"]}, {"press_two_keys": ["press", "a", "PGUPS"]}])",
       "RecordingKeyboard.chain() step 2: Invalid key: 'PGUPS' is neither a special-key name nor one character"},
      {"keyboard", "chain", R"([{"key_down": ["a"]}, {"press_two_keys_v2": ["", "b"]}])",
       "RecordingKeyboard.chain() step 2: Invalid key: '' is neither a special-key name nor one character"},
      {"keyboard", "chain", R"([{"toggle": ["a"]}, {"single_hold": ["ab", 1]}])",
       "RecordingKeyboard.chain() step 2: Invalid key: 'ab' is neither a special-key name nor one character"},
      {"keyboard", "chain", R"([{"hold": ["a"]}, {"chain": [{"key_up": ["a"]}, {"combo": ["tab", 2]}]}])",
       "RecordingKeyboard.chain() step 2: RecordingKeyboard.chain() step 2: Invalid key: 'tab' is neither a "
       "special-key name nor one character"},
  };
  expect_refused_before_anything_happens<ValueError>(value_errors);
  // An unknown button is reported by its quoted name alone, after the step's prefix. Case counts
  // here as well: "Left" is not "left". A scroll direction is looked up in its own short list,
  // which the message spells out.
  const RefusedCall key_errors[] = {
      {"mouse", "chain", R"([{"mouse_down": ["left"]}, {"click": ["nobutton"]}])",
       "RecordingMouse.chain() step 2: 'nobutton'"},
      {"mouse", "chain", R"([{"hold": ["left"]}, {"move": [1, 1]}, {"combo": ["Left", 2]}])",
       "RecordingMouse.chain() step 3: 'Left'"},
      {"mouse", "chain", R"([{"toggle": ["right"]}, {"press": [""]}])", "RecordingMouse.chain() step 2: ''"},
      {"keyboard", "chain", R"([{"hold": ["a"]}, {"start_scroll": ["pagedown"]}])",
       "RecordingKeyboard.chain() step 2: RecordingKeyboard.start_scroll(): unknown direction 'pagedown' (one of "
       "right, left, up, down, PGUP, PGDN, shift)"},
  };
  expect_refused_before_anything_happens<KeyError>(key_errors);
}

// A single action naming an unknown key or button is refused with the message
// it always had, pressing nothing; a release of one does nothing, as before.
TEST(DriverArguments, UnknownKeyOrButtonNamesAreRefusedAndReleasesOfThemDoNothing) {
  // In the first row "a" is a valid key, yet the log stays empty: all names of a hold are checked
  // before the first key goes down. A call outside a chain has no step prefix.
  const RefusedCall keys[] = {
      {"keyboard", "hold", R"(["a", "nokey"])", "Invalid key: 'nokey' is neither a special-key name nor one character"},
      {"keyboard", "key_up", R"(["nokey"])", "Invalid key: 'nokey' is neither a special-key name nor one character"},
      {"keyboard", "press_special", R"(["press", "PGDNX"])",
       "Invalid key: 'PGDNX' is neither a special-key name nor one character"},
  };
  expect_refused_before_anything_happens<ValueError>(keys);
  // mouse_up throws for a name it does not know, just as key_up does above, while release ignores
  // it.
  const RefusedCall buttons[] = {
      {"mouse", "mouse_up", R"(["nobutton"])", "'nobutton'"},
      {"mouse", "double_click", R"(["nobutton"])", "'nobutton'"},
  };
  expect_refused_before_anything_happens<KeyError>(buttons);
  Drivers d;
  // These three releases name nothing that exists and must neither throw nor leave an entry in the
  // logs compared at the end.
  d.keyboard.bind("release")(parse_json(R"(["nokey"])"));
  d.keyboard.bind("press_special")(parse_json(R"(["release", "nokey"])"));
  d.mouse.bind("release")(parse_json(R"(["nobutton"])"));
  // PGUP is translated on the way and logged as <page_up>. The "press" of press_special only sends
  // the key down; raising it takes a second call with "release".
  d.keyboard.bind("press_special")(parse_json(R"(["press", "PGUP"])"));
  d.mouse.bind("click")(parse_json(R"(["x2"])"));
  EXPECT_EQ(d.keyboard.log.entries(), std::vector<std::string>{"down <page_up>"});
  EXPECT_EQ(d.mouse.log.entries(), (std::vector<std::string>{"down x2", "wait 0.1", "up x2"}));
}

// ------------------------------------------------------------- falling edge

TEST(DriverFallingEdge, StripsTrailingNumber) {
  // Braces build a JSON list here even around one value, so Json{2} is the list [2]. A number is
  // dropped only from the end and only if something stands before it; "2" in quotes is text and
  // stays.
  EXPECT_EQ(strip_trailing_number(Json{"a", 2}), (Json{"a"}));
  EXPECT_EQ(strip_trailing_number(Json{"a", 0.5}), (Json{"a"}));
  EXPECT_EQ(strip_trailing_number(Json{"a", "2"}), (Json{"a", "2"}));
  EXPECT_EQ(strip_trailing_number(Json{2}), (Json{2}));  // a lone number is a button, not a duration
  EXPECT_EQ(strip_trailing_number(Json::array()), Json::array());
}

// falling_edge() names the call that undoes an operation when its pose ends. It only returns that
// call, so this test compares it without running it.
TEST(DriverFallingEdge, WhatEachBoundOperationUndoes) {
  struct Case {
    const char* driver;
    const char* method;
    Json args;
    bool toggle;
    const char* release;  // "" for nothing
    Json release_args;
  };
  // A hold is undone by a release of the same names, without a trailing duration: ["left", 0.5]
  // gives ["left"]. Keyboard and mouse presses end by themselves and need nothing, but a press or
  // a stick movement on the pad leads to a reset without arguments. The pad's toggle keeps its
  // state past the end of the pose.
  const Case cases[] = {
      {"keyboard", "hold", Json{"a", "b"}, false, "release", Json{"a", "b"}},
      {"keyboard", "hold", Json{"a"}, true, "release", Json{"a"}},
      {"keyboard", "press", Json{"a"}, false, "", Json()},
      {"keyboard", "single_hold", Json{"a"}, false, "", Json()},
      {"mouse", "hold", Json{"left", 0.5}, false, "release", Json{"left"}},
      {"mouse", "click", Json{"left"}, false, "", Json()},
      {"pad", "hold", Json{"a", 2}, false, "button_up", Json{"a"}},
      {"pad", "hold_buttons", Json{"a", "b"}, true, "button_up", Json{"a", "b"}},
      {"pad", "press", Json{"a"}, false, "reset", Json::array()},
      {"pad", "left_joystick", Json{0.5, 0.5}, false, "reset", Json::array()},
      {"pad", "toggle", Json{"a"}, true, "", Json()},
      {"display", "sleep", Json{1}, false, "", Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + "." + c.method);
    Drivers d;
    Driver& driver = d.get(c.driver);
    BoundOperation op = driver.bind(c.method);
    // The operation is passed as its table entry together with the arguments from the mode file,
    // which still contain the duration.
    auto call = driver.falling_edge(*op.op, c.args, c.toggle);
    if (std::string(c.release).empty()) {
      EXPECT_FALSE(call.has_value());
      continue;
    }
    // ASSERT and not EXPECT, because the next lines read the optional and must not be reached when
    // it is empty.
    ASSERT_TRUE(call.has_value());
    // The expected name is bound on the same driver, so an equal result means the same operation
    // as well as the same target.
    EXPECT_EQ(call->op, driver.bind(c.release));
    EXPECT_EQ(call->args, c.release_args);
  }
}

TEST(DriverFallingEdge, PadHoldWithDurationNeverReleasesTheNumberAsAButton) {
  RecordingPad pad;
  BoundOperation hold = pad.bind("hold");
  // Number 2 is a real button here as well as the duration in the hold below, so a release that
  // kept the number would raise this button.
  pad.button_down({ButtonName{2LL}});  // button 2 held by something else
  // Clearing the log removes the press just made and leaves only what the release does.
  pad.log.clear();
  Json args = Json{"a", 2};
  auto release = pad.falling_edge(*hold.op, args, false);
  ASSERT_TRUE(release);
  (*release)();
  // Button "a" is logged as 1, followed by a single send. A second clear, for button 2, would mean
  // that the duration was taken for a button.
  EXPECT_EQ(pad.log.entries(), (std::vector<std::string>{"clear 1", "send"}));
}

}  // namespace
}  // namespace corvane
