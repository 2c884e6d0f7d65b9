// Reading a mode entry's own keys: defaults, types and ranges, with messages
// that name the pose, the key and the range.

#include "lib/gestures/base/entry_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <tuple>

#include "lib/common/errors.h"
#include "support/pose_fixture.h"

namespace corvane {
namespace {

// Checks how a JSON entry becomes typed values, or an exception whose full text is compared. In
// the number and integer tests, most rows pass from a table into check(), which parses the entry,
// runs the given read and compares the result. Reads that give sides, texts, actions or paths are
// compared directly, with their own loops over refused input. The settings below are shared by
// several tests, so changing a default or range also changes the expected values and messages.
constexpr NumberSetting SIZE{"size", 0.5, Range::above_up_to(0, 1)};
// Closed at both ends: 0.1 itself is accepted and 0.05 refused, whereas SIZE leaves out its lower
// end.
constexpr NumberSetting LEVEL{"level", 0.4, Range::closed(0.1, 1)};
constexpr NumberSetting SPEED{"speed", 2, Range::at_least(0)};
constexpr IntegerSetting FRAMES{"frames", 5, Range::closed(1, 30)};
// No upper bound, so only the integer type itself can refuse a large value.
constexpr IntegerSetting COUNT{"count", 0, Range::at_least(0)};

// A type_error is a value of the wrong kind; a value_error is one out of range or a required key
// that is absent.
enum class Outcome { value, type_error, value_error };

// The value is compared only when the read returns, and the message only when it throws, so the
// other field is just a filler.
struct Case {
  const char* entry;
  Outcome outcome;
  double value;         // the value read, when no error
  const char* message;  // the error's text
};

// Read must return something convertible to double, which lets number and integer reads share this
// function. An exception of another type is not caught here and fails the test.
template <class Read>
void check(const Case& c, Read read) {
  const Json entry = parse_json(c.entry);
  // The name given here is the one that appears in the messages, as in: The test pose "size" must
  // be a number.
  const EntryReader reader(entry, "test pose");
  try {
    const double got = read(reader);
    EXPECT_EQ(c.outcome, Outcome::value) << c.entry;
    // Exact equality is sound here, because the JSON text and the C++ literal, such as 0.1, give
    // the same nearest double.
    EXPECT_EQ(got, c.value) << c.entry;
  } catch (const TypeError& e) {
    EXPECT_EQ(c.outcome, Outcome::type_error) << c.entry;
    EXPECT_STREQ(e.what(), c.message) << c.entry;
  } catch (const ValueError& e) {
    EXPECT_EQ(c.outcome, Outcome::value_error) << c.entry;
    EXPECT_STREQ(e.what(), c.message) << c.entry;
  }
}

TEST(EntryReader, NumbersHaveTheirDefaultTypeAndRange) {
  // Each row pairs a setting with an entry using that setting's key. A key that is present but
  // null is a type error and does not fall back to the default; true is not taken as 1.
  const std::pair<NumberSetting, Case> cases[] = {
      {SIZE, {"{}", Outcome::value, 0.5, ""}},
      {SIZE, {R"({"size": 1})", Outcome::value, 1.0, ""}},
      {SIZE, {R"({"size": 0.25})", Outcome::value, 0.25, ""}},
      {SIZE, {R"({"size": 0})", Outcome::value_error, 0,
              "The test pose \"size\" must be greater than 0 and at most 1, not 0"}},
      {SIZE, {R"({"size": 1e308})", Outcome::value_error, 0,
              "The test pose \"size\" must be greater than 0 and at most 1, not 1e+308"}},
      {SIZE, {R"({"size": "big"})", Outcome::type_error, 0, "The test pose \"size\" must be a number, not 'big'"}},
      {SIZE, {R"({"size": true})", Outcome::type_error, 0, "The test pose \"size\" must be a number, not True"}},
      {SIZE, {R"({"size": null})", Outcome::type_error, 0, "The test pose \"size\" must be a number, not None"}},
      {LEVEL, {R"({"level": 0.05})", Outcome::value_error, 0, "The test pose \"level\" must be from 0.1 to 1, not 0.05"}},
      {LEVEL, {R"({"level": 0.1})", Outcome::value, 0.1, ""}},
      {SPEED, {R"({"speed": -1})", Outcome::value_error, 0, "The test pose \"speed\" must be at least 0, not -1"}},
      {SPEED, {R"({"speed": 1e300})", Outcome::value, 1e300, ""}},
  };
  for (const auto& [setting, c] : cases) check(c, [&](const EntryReader& r) { return r.number(setting); });
}

TEST(EntryReader, IntegersAreCheckedBeforeTheyAreConverted) {
  // 12.0 counts as whole and 12.5 does not. 1e19 is beyond a signed 64-bit integer (about
  // 9.22e18), so it has to be refused while still a double: converting it first would be undefined
  // behaviour.
  const Case cases[] = {
      {"{}", Outcome::value, 5, ""},
      {R"({"frames": 30})", Outcome::value, 30, ""},
      {R"({"frames": 12.0})", Outcome::value, 12, ""},
      {R"({"frames": 12.5})", Outcome::type_error, 0, "The test pose \"frames\" must be a whole number, not 12.5"},
      {R"({"frames": 31})", Outcome::value_error, 0, "The test pose \"frames\" must be from 1 to 30, not 31"},
      {R"({"frames": 1e19})", Outcome::value_error, 0, "The test pose \"frames\" must be from 1 to 30, not 1e+19"},
      {R"({"frames": "5"})", Outcome::type_error, 0, "The test pose \"frames\" must be a number, not '5'"},
  };
  for (const Case& c : cases) check(c, [](const EntryReader& r) { return static_cast<double>(r.integer(FRAMES)); });
  // Without an upper bound of its own, the range of the integer type still holds.
  check({R"({"count": 1e19})", Outcome::value_error, 0, "The test pose \"count\" is out of the integer range: 1e+19"},
        [](const EntryReader& r) { return static_cast<double>(r.integer(COUNT)); });
  // This number is 2^53 + 1, which a double cannot hold: it would round to 9007199254740992. The
  // test therefore compares integers directly instead of going through check(), which works in
  // doubles.
  const Json big = parse_json(R"({"count": 9007199254740993})");
  EXPECT_EQ(EntryReader(big, "p").integer(COUNT), 9007199254740993LL) << "an integer keeps every digit";
}

TEST(EntryReader, RequiredKeysAreNamedWithWhatTheyMustBe) {
  // Absent and null differ: the first is a ValueError saying what is needed, the second a
  // TypeError about the value found.
  const Case numbers[] = {
      {R"({"size": 0.5})", Outcome::value, 0.5, ""},
      {"{}", Outcome::value_error, 0, "The test pose needs \"size\": a number greater than 0 and at most 1"},
      {R"({"size": null})", Outcome::type_error, 0, "The test pose \"size\" must be a number, not None"},
  };
  // Only the range of SIZE is passed, not its default, so the empty entry has nothing to fall back
  // on.
  for (const Case& c : numbers) check(c, [](const EntryReader& r) { return r.required_number("size", SIZE.range); });
  // Without a range the message ends after the kind of value.
  check({"{}", Outcome::value_error, 0, "The test pose needs \"gap\": a number"},
        [](const EntryReader& r) { return r.required_number("gap"); });
  const Case integers[] = {
      {R"({"frames": 3})", Outcome::value, 3, ""},
      {"{}", Outcome::value_error, 0, "The test pose needs \"frames\": a whole number from 1 to 30"},
      {R"({"frames": 2.5})", Outcome::type_error, 0, "The test pose \"frames\" must be a whole number, not 2.5"},
  };
  for (const Case& c : integers) {
    check(c, [](const EntryReader& r) { return static_cast<double>(r.required_integer("frames", FRAMES.range)); });
  }
}

TEST(RequiredSetting, AMissingOrNonNumericSettingNamesTheKeyAndTheFile) {
  // Held in a named variable so that it lives until the end of the test; a temporary would be
  // destroyed at the end of this statement.
  testing::ScopedConfig settings(parse_json(R"({"a": {"b": 2.5, "c": "x", "d": null}})"));
  EXPECT_EQ(required_setting_number("a/b"), 2.5);
  const std::string file = " in the configuration file '" + config().path() + "'";
  // Unlike an entry's keys, a null setting is reported as missing, and a text in place of a number
  // is a ValueError. With a default Range the message mentions no bounds.
  const std::tuple<const char*, Range, std::string> refused[] = {
      {"a/missing", Range{}, "The setting \"a/missing\" is missing" + file},
      {"a/d", Range{}, "The setting \"a/d\" is missing" + file},
      {"a/c", Range{}, "The setting \"a/c\" must be a number, not 'x'" + file},
      {"a/c", Range::closed(0, 1), "The setting \"a/c\" must be a number from 0 to 1, not 'x'" + file},
      {"a/b", Range::closed(0, 1), "The setting \"a/b\" must be a number from 0 to 1, not 2.5" + file},
  };
  for (const auto& [key, range, message] : refused) {
    try {
      required_setting_number(key, range);
      // Records the failure and goes on, so the remaining rows are still tried.
      ADD_FAILURE() << key;
    } catch (const ValueError& e) {
      // The message is a std::string, so this compares the text and not pointers.
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(EntryReader, SidesInAnyLetterCaseAndNothingElse) {
  const Json entry = parse_json(R"({"a": "Left", "b": "RIGHT", "c": "up", "d": 1, "e": "", "f": null})");
  const EntryReader r(entry, "test pose");
  EXPECT_EQ(r.side("a"), Side::LEFT);
  EXPECT_EQ(r.required_side("b"), Side::RIGHT);
  EXPECT_EQ(r.side("e"), std::nullopt);
  EXPECT_EQ(r.side("absent"), std::nullopt);
  // Every refusal here is a ValueError, even for the number 1 and for null, and an absent key is
  // described as missing.
  const std::pair<const char*, const char*> refused[] = {
      {"c", "The test pose \"c\" must be \"left\" or \"right\", not 'up'"},
      {"d", "The test pose \"d\" must be \"left\" or \"right\", not 1"},
      {"f", "The test pose \"f\" must be \"left\" or \"right\", not None"},
      {"absent", "The test pose \"absent\" must be \"left\" or \"right\", not missing"},
  };
  for (const auto& [key, message] : refused) {
    try {
      r.required_side(key);
      ADD_FAILURE() << key;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// GoogleTest requires all tests of one suite to share a fixture class, so the tests that need the
// keyboard get a suite name apart from the plain EntryReader tests.
struct EntryReaderActions : testing::PoseFixture {};

TEST_F(EntryReaderActions, TextsFlagsAndActionsReadAsTheirOwnKinds) {
  const Json entry = parse_json(R"({"flag": "go", "empty": "", "none": null, "number": 5, "on": 1, "off": [],
                                    "act": {"class": "keyboard", "method": "hold", "args": ["a"]}, "no_act": {}})");
  const EntryReader r(entry, "test pose");
  EXPECT_EQ(r.text("flag"), "go");
  EXPECT_EQ(r.text("empty"), std::nullopt);
  EXPECT_EQ(r.text("none"), std::nullopt);
  EXPECT_EQ(r.text("absent"), std::nullopt);
  try {
    r.text("number");
    // Leaves the test at once, as opposed to ADD_FAILURE in the loops.
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "The test pose \"number\" must be a text, not 5");
  }
  // Each default is the opposite of the expected result, so a flag that ignored its key would be
  // noticed: 1 reads as true and an empty list as false.
  EXPECT_TRUE(r.flag("on", false));
  EXPECT_FALSE(r.flag("off", true));
  EXPECT_TRUE(r.flag("absent", true));
  // The pair holds the bound method and its arguments; for an empty or absent action the first
  // part tests as false.
  EXPECT_EQ(r.action("act"), std::make_pair(keyboard->bind("hold"), parse_json(R"(["a"])")));
  EXPECT_FALSE(r.action("no_act").first);
  EXPECT_FALSE(r.action("absent").first);
}

TEST_F(EntryReaderActions, KeyNamesAndPicturesAreCheckedWhenTheModeLoads) {
  const Json entry = parse_json(R"({"empty": "", "key": "left",
                                    "char": "é", "word": "left_joystick", "number": 3, "skin": "common/x.png",
                                    "up": "../x.png", "root": "/etc/x.png"})");
  const EntryReader r(entry, "test pose");
  EXPECT_EQ(r.key_name("key", "w", *keyboard), "left");
  // One character is not one byte: é takes two bytes in UTF-8 and must still pass as a single key.
  EXPECT_EQ(r.key_name("char", "w", *keyboard), "é");
  EXPECT_EQ(r.key_name("absent", "w", *keyboard), "w");
  EXPECT_EQ(r.asset("skin", "common/y.png"), "common/x.png");
  EXPECT_EQ(r.asset("empty", "common/y.png"), "common/y.png");
  // The reads are stored as functions because they differ in method and arguments. They capture
  // the reader by reference, so they must run while it is alive, as the loop below does.
  const std::pair<std::function<void()>, const char*> refusals[] = {
      {[&] { r.key_name("word", "w", *keyboard); },
       "The test pose \"word\" must name a key (one character, or a key name such as \"left\" or \"space\"), "
       "not 'left_joystick'"},
      {[&] { r.key_name("absent", "left_joystick", *keyboard); },  // a default is checked as well
       "The test pose \"absent\" must name a key (one character, or a key name such as \"left\" or \"space\"), "
       "not 'left_joystick'"},
      {[&] { r.asset("up", "x.png"); },
       "The test pose \"up\" must be a picture below data/assets: Invalid asset path '../x.png': '..' is not allowed"},
      {[&] { r.asset("root", "x.png"); },
       "The test pose \"root\" must be a picture below data/assets: Invalid asset path '/etc/x.png': absolute paths "
       "are not allowed"},
  };
  for (const auto& [read, message] : refusals) {
    try {
      read();
      // The stored function has no printable name, so the expected message identifies the row.
      ADD_FAILURE() << "accepted; expected: " << message;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  // A number is the wrong kind of value and gives a TypeError, which the loop above would not
  // catch, so it is checked apart.
  EXPECT_THROW(r.key_name("number", "w", *keyboard), TypeError);
}

}  // namespace
}  // namespace corvane
