/*
 * Checks one JSON layer from both ends: text and files are parsed into values, and values are
 * written back in the layout of the configuration file. Most tests compare exact text, or parse,
 * write and parse again and compare with deep_equal, so reader, writer and comparison are checked
 * against one another. The file tests write their own inputs into a temporary directory and look
 * at the kind of error as well as its message. The tests share no state and can run in any order.
 */
#include "lib/common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lib/common/errors.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// The layout depends on what a container holds: a list of plain values stays on one line, while a
// list holding a container puts each element on its own line. An empty object still takes two
// lines, an empty list is just "[]", and members keep the order in which they were read.
TEST(ConfigJsonLayout, WorkedExample) {
  Json tree = parse_json(R"({"mode": "nose_tracking_facial",
    "camera": {"source": 0, "suggested_sources": [0, 1, 2]},
    "view": {"window_position": [120, 80], "transparency": 0.3, "show_fps": true, "low_light": null},
    "hands": {},
    "gaming_keys": [{"key": "w", "hold": false}, "space", []]})");
  const char* expected =
      "{\n"
      "  \"mode\": \"nose_tracking_facial\",\n"
      "  \"camera\": {\n"
      "    \"source\": 0,\n"
      "    \"suggested_sources\": [0, 1, 2]\n"
      "  },\n"
      "  \"view\": {\n"
      "    \"window_position\": [120, 80],\n"
      "    \"transparency\": 0.3,\n"
      "    \"show_fps\": true,\n"
      "    \"low_light\": null\n"
      "  },\n"
      "  \"hands\": {\n"
      "  },\n"
      "  \"gaming_keys\": [\n"
      "    {\n"
      "      \"key\": \"w\",\n"
      "      \"hold\": false\n"
      "    },\n"
      "    \"space\",\n"
      "    []\n"
      "  ]\n"
      "}";
  EXPECT_EQ(encode_config_json(tree), expected);
}

TEST(ConfigJsonLayout, ShapesOfContainers) {
  struct Case {
    const char* input;
    // With no indent there are no line breaks, and elements that would have had their own line are
    // joined by a bare comma. The colon keeps its space, as in the case with "c": null.
    std::optional<int> indent;
    const char* expected;
  };
  const Case cases[] = {
      {"{}", 2, "{\n}"},
      {R"({"a": {"b": {}}})", 2, "{\n  \"a\": {\n    \"b\": {\n    }\n  }\n}"},
      {"[[1, 2], [3]]", 2, "[\n  [1, 2],\n  [3]\n]"},
      {R"(["t", {"k": 1}])", 2, "[\n  \"t\",\n  {\n    \"k\": 1\n  }\n]"},
      {R"({"a": 1, "b": [1, {"c": null}]})", std::nullopt, "{\"a\": 1,\"b\": [1,{\"c\": null}]}"},
      {"[]", 2, "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_config_json(parse_json(c.input), c.indent), c.expected) << c.input;
}

TEST(ConfigJsonLayout, ScalarTexts) {
  struct Case {
    Json value;
    const char* expected;
  };
  const Case cases[] = {
      {Json(2.0), "2.0"},
      {Json(2), "2"},
      {Json(-7), "-7"},
      {Json(0.3), "0.3"},
      {Json(0.0001), "0.0001"},
      {Json(0.00001), "1e-05"},
      {Json(1e16), "1e+16"},
      {Json(1.5e16), "1.5e+16"},
      {Json(1e15), "1000000000000000.0"},
      {Json(-0.0), "-0.0"},
      {Json(0.0), "0.0"},
      {Json(123.456), "123.456"},
      {Json(1.0 / 3.0), "0.3333333333333333"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {Json(std::numeric_limits<double>::infinity()), "Infinity"},
      {Json(-std::numeric_limits<double>::infinity()), "-Infinity"},
      {Json(true), "true"},
      {Json(nullptr), "null"},
      {Json("a\"b\\c/d"), R"("a\"b\\c/d")"},
      {Json("\n\r\t\b\f\x01\x7f"), R"("\n\r\t\b\f\u0001\u007f")"},
      {Json("\xc3\xa9"), R"("\u00e9")"},
      {Json("\xf0\x9f\x98\x80"), R"("\ud83d\ude00")"},
      // Malformed bytes are written as replacement characters, never as what
      // an overlong form or an encoded surrogate would spell.
      {Json("a\xc0\xaf"), R"("a\ufffd\ufffd")"},
      {Json("\xed\xa0"), R"("\ufffd\ufffd")"},
      // The three bytes of a surrogate are how the reader keeps a lone "\ud800".
      {Json("\xed\xa0\x80"), R"("\ud800")"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_config_json(c.value), c.expected) << c.expected;
}

// The length of a line never forces a break; only a nested container does.
TEST(ConfigJsonLayout, LongSimpleListStaysOnOneLine) {
  Json list = Json::array();
  for (int i = 0; i < 1000; ++i) list.push_back(i);
  std::string text = encode_config_json(list);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.substr(0, 10), "[0, 1, 2, ");
}

// 1e400 is beyond the range of a double and reads as infinity instead of failing.
// 12345678901234567890 is above the signed 64-bit maximum but fits an unsigned one, so it stays an
// exact integer.
TEST(JsonReader, AcceptsNonFiniteWordsAndRoundTrips) {
  Json v = parse_json(R"({"a": NaN, "b": Infinity, "c": -Infinity, "d": 1e400, "e": 12345678901234567890})");
  EXPECT_TRUE(std::isnan(v["a"].get<double>()));
  EXPECT_EQ(v["b"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["c"].get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(v["d"].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(v["e"].is_number_unsigned());
  Json again = parse_json(encode_config_json(v));
  // This relies on deep_equal treating NaN as equal to NaN; with ordinary floating-point
  // comparison member "a" would make the check fail.
  EXPECT_TRUE(deep_equal(v, again));
  EXPECT_EQ(parse_json(R"("\u00e9\ud83d\ude00")").get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonReader, ALoadAndSaveKeepsEveryValue) {
  struct Case {
    const char* text;  // as the configuration writer writes it
  };
  // The integers sit on both sides of the 64-bit limits: the largest unsigned value, the one after
  // it, and the one below the smallest signed value. The strings hold lone surrogates beside a
  // proper pair.
  const Case cases[] = {
      {"18446744073709551615"},
      {"18446744073709551616"},
      {"-9223372036854775809"},
      {"123456789012345678901234567890123456789012345678901234567890"},
      {"[9223372036854775807, -9223372036854775808, 99999999999999999999, 2.0, 1e+16]"},
      {R"("\ud800")"},
      {R"("a\udfffb")"},
      {R"("\ud800A")"},
      {R"("\ud83d\ude00")"},
      {R"({"\ufffd": 1,"\ud800": 2,"\udc00": 3})"},
  };
  for (const auto& c : cases) {
    const Json value = parse_json(c.text);
    // Written without an indent because the object case has no line breaks and bare commas. The
    // next check goes through the indented layout, so both forms are shown to keep the value.
    EXPECT_EQ(encode_config_json(value, std::nullopt), c.text);
    EXPECT_TRUE(deep_equal(parse_json(encode_config_json(value)), value)) << c.text;
  }
  EXPECT_EQ(parse_json(R"({"\ufffd": 1, "\ud800": 2})").size(), 2u) << "no two keys merge";
  EXPECT_FALSE(deep_equal(parse_json(R"("\ud800")"), parse_json(R"("\ufffd")")));

  // A big integer is a number: it reads as the nearest double, refuses an
  // integer conversion, and equals the float that is exactly its value.
  const Json big = parse_json("18446744073709551616");
  EXPECT_TRUE(is_number(big));
  EXPECT_EQ(as_double(big), 18446744073709551616.0);
  EXPECT_THROW(as_int(big), ValueError);
  EXPECT_TRUE(deep_equal(big, Json(18446744073709551616.0)));
  // Both integers round to the same double, 2^64, so they can only be told apart by their digits.
  EXPECT_FALSE(deep_equal(big, parse_json("18446744073709551617")));
  // Four hundred nines exceed the largest double, about 1.8e308, so the nearest reading is
  // infinity.
  EXPECT_EQ(as_double(parse_json(std::string(400, '9'))), std::numeric_limits<double>::infinity());
  EXPECT_EQ(repr_text(parse_json("[-123456789012345678901]")), "[-123456789012345678901]");
  EXPECT_TRUE(truthy(big));
}

TEST(JsonReader, RejectsMalformedText) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "nul", "01", "1 2", "\"\x01\"", "\"\xff\"", "\"\xed\xa0\x80\"", "\"\xc0\xaf\"", "[1e]", "NAN", "{a: 1}"}) {
    EXPECT_THROW(parse_json(bad), JsonParseError) << bad;
  }
}

TEST(JsonReader, FileErrorsNameTheFileAndKeepTheirKind) {
  corvane::testing::TempDir dir;
  corvane::testing::write_file(dir / "ok.json", R"({"a": [1]})");
  corvane::testing::write_file(dir / "bad.json", "{oops");
  std::filesystem::create_directories(dir / "folder.json");
  EXPECT_EQ(read_json_file(dir / "ok.json"), parse_json(R"({"a": [1]})"));
  // Returns the message of the error a read throws, or "no error", which contains none of the
  // paths searched for, so a read that wrongly succeeds fails the check too.
  auto message_of = [](auto&& read) -> std::string {
    try {
      read();
    } catch (const Error& e) {
      return e.what();
    }
    return "no error";
  };
  const auto missing = dir / "missing.json";
  EXPECT_THROW(read_json_file(missing), FileNotFoundError);
  EXPECT_NE(message_of([&] { read_json_file(missing); }).find(missing.string()), std::string::npos);
  // A folder is an error of the system, never taken for an empty or malformed document.
  EXPECT_THROW(read_json_file(dir / "folder.json"), OSError);
  EXPECT_NE(message_of([&] { read_json_file(dir / "folder.json"); }).find("folder.json"), std::string::npos);
  EXPECT_THROW(read_json_file(dir / "bad.json"), JsonParseError);
  // rfind with start position 0 can only match at the beginning, so this demands that the message
  // starts with the path and a colon.
  EXPECT_EQ(message_of([&] { read_json_file(dir / "bad.json"); }).rfind((dir / "bad.json").string() + ": ", 0), 0u);
}

TEST(JsonReader, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  Json v = parse_json(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(encode_config_json(v, std::nullopt), "{\"a\": 3,\"b\": 2}");
}

// An object far larger than a hand-written one: every key in the order first
// read, each repeated key (early, late, the last one) with its last value.
TEST(JsonReader, LargeObjectKeepsOrderAndTheRepeatedKeyRule) {
  constexpr int N = 20000;
  std::string text = "{";
  for (int i = 0; i < N; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  // Steps down from 19999 by sevens, and as 19999 is 7 * 2857 it ends exactly on k0. That key
  // therefore occurs three times: with 0, with 0 again, and with "last".
  for (int i = N - 1; i >= 0; i -= 7) text += "\"k" + std::to_string(i) + "\": " + std::to_string(-i) + ", ";
  text += "\"k0\": \"last\"}";
  const Json v = parse_json(text);
  ASSERT_EQ(v.size(), size_t{N});
  int wrong = 0, i = 0;
  for (auto it = v.begin(); it != v.end(); ++it, ++i) {
    // The test for 0 has to come first, since member 0 also meets the divisibility condition but
    // was overwritten by "last". For example, k19992 is expected as -19992 and k19991 as 19991.
    const Json expected = i == 0 ? Json("last") : (N - 1 - i) % 7 == 0 ? Json(-i) : Json(i);
    if (it.key() != "k" + std::to_string(i) || it.value() != expected) {
      // Only the first three mismatches are printed, so a broken order does not flood the output
      // with thousands of lines; the total is checked after the loop.
      if (++wrong <= 3) ADD_FAILURE() << "member " << i << ": " << it.key() << " = " << it.value();
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(i, N);
}

// A byte order mark before the value is skipped, as the settings launcher
// does; anywhere else it is text, and counts in no line or column.
TEST(JsonReader, AByteOrderMarkStartsAFileAndNothingElse) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(parse_json(bom + R"({"mode": "a"})"), parse_json(R"({"mode": "a"})"));
  EXPECT_EQ(parse_json(bom + "\n [1]"), parse_json("[1]"));
  for (const std::string& bad : {bom, bom + bom + "{}", "{}" + bom, " " + bom + "{}", bom + "{\n  oops}"}) {
    EXPECT_THROW(parse_json(bad), JsonParseError) << bad;
  }
  // The loop above already requires this text to throw, so only the position is checked here.
  // Lines and columns count from 1: "oops" follows two spaces on the second line, hence column 3.
  try {
    parse_json(bom + "{\n  oops}");
  } catch (const JsonParseError& e) {
    EXPECT_EQ(e.line(), 2);
    EXPECT_EQ(e.column(), 3);
  }
  corvane::testing::TempDir dir;
  corvane::testing::write_file(dir / "bom.json", bom + R"({"a": [1]})");
  EXPECT_EQ(read_json_file(dir / "bom.json"), parse_json(R"({"a": [1]})"));
}

// A file up to the limit is read; one byte more is refused before it is
// parsed, naming the file and the limit.
TEST(JsonReader, AFileLargerThanTheLimitIsRefusedNamingIt) {
  corvane::testing::TempDir dir;
  // The two brackets and the spaces between them add up to exactly the limit. The padding is legal
  // whitespace, so the larger files are well-formed too and only their size can get them refused.
  const std::string at_limit = "[" + std::string(JSON_FILE_LIMIT - 2, ' ') + "]";
  corvane::testing::write_file(dir / "at_limit.json", at_limit);
  corvane::testing::write_file(dir / "over.json", at_limit + " ");
  corvane::testing::write_file(dir / "huge.json", "[" + std::string(5 * JSON_FILE_LIMIT, ' ') + "]");
  EXPECT_EQ(read_json_file(dir / "at_limit.json"), Json::array());
  for (const char* name : {"over.json", "huge.json"}) {
    const auto path = dir / name;
    try {
      read_json_file(path);
      ADD_FAILURE() << name << " was read";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                path.string() + ": the file is larger than 1 MiB (1048576 bytes), the most the engine reads of a "
                                "configuration, mode or recording file");
    }
  }
}

TEST(JsonValues, TruthAndEquality) {
  for (const char* f : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) EXPECT_FALSE(truthy(parse_json(f))) << f;
  // Strings and lists are judged by being empty or not, never by their content, so "0" and [0] are
  // true.
  for (const char* t : {"true", "1", "-0.5", "\"0\"", "[0]", "{\"a\": null}", "NaN"}) EXPECT_TRUE(truthy(parse_json(t))) << t;

  EXPECT_TRUE(deep_equal(parse_json(R"({"a": 1, "b": [1.0, {"c": true}]})"), parse_json(R"({"b": [1, {"c": 1}], "a": 1.0})")));
  EXPECT_FALSE(deep_equal(parse_json("[1, 2]"), parse_json("[2, 1]")));
  EXPECT_FALSE(deep_equal(parse_json(R"({"a": 1})"), parse_json(R"({"a": 1, "b": 2})")));
  EXPECT_FALSE(deep_equal(parse_json("\"1\""), parse_json("1")));
  EXPECT_FALSE(deep_equal(parse_json("null"), parse_json("0")));
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; converted, it would round to
  // 9007199254740992 and look equal. The comparison must therefore be exact.
  EXPECT_FALSE(deep_equal(Json(9007199254740993LL), Json(9007199254740992.0)));
  EXPECT_TRUE(deep_equal(parse_json("NaN"), parse_json("NaN")));
}

// Objects too large to search member by member compare in any key order.
TEST(JsonValues, LargeObjectsCompareInAnyOrder) {
  Json forward = Json::object(), backward = Json::object();
  constexpr int N = 5000;
  for (int i = 0; i < N; ++i) forward["k" + std::to_string(i)] = i;
  // Stored as doubles in reverse order, so equality has to hold across both key order and number
  // type.
  for (int i = N - 1; i >= 0; --i) backward["k" + std::to_string(i)] = static_cast<double>(i);
  EXPECT_TRUE(deep_equal(forward, backward));
  backward["k17"] = 18;
  EXPECT_FALSE(deep_equal(forward, backward));
  // Swapping the key keeps the member count and the value 17, so only the name can reveal the
  // difference.
  backward.erase("k17");
  backward["other"] = 17;
  EXPECT_FALSE(deep_equal(forward, backward));
}

// Messages use single quotes and the words True and None, unlike the JSON the writer produces.
TEST(JsonValues, MessageTextForm) {
  EXPECT_EQ(repr_text(parse_json(R"(["0", "2"])")), "['0', '2']");
  EXPECT_EQ(repr_text(parse_json(R"({"a": [true, null, 2.0]})")), "{'a': [True, None, 2.0]}");
}

}  // namespace
}  // namespace corvane
